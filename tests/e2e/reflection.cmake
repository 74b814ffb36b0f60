# One forged datagram against monitors on peer hosts, end to end: no
# exchange that keeps itself going, a few answers a second to a broadcast
# flood. Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and
# the test support library).
add_executable(kvx_reflection_e2e ${CMAKE_CURRENT_LIST_DIR}/reflection_test.cpp)
target_link_libraries(kvx_reflection_e2e PRIVATE kvx_e2e_main)
target_compile_definitions(kvx_reflection_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_reflection_e2e Kvxc)
kvx_add_isolated_gtest(kvx_reflection_e2e TIMEOUT 120 LABELS multihost)
