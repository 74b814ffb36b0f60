# The controller's side of a UPS group end to end: a real Kvxc with the
# simulated ASCII UPS (tests/upssim), and fake members on a peer host
# (tests/harness/kvx-peer-host). Included from tests/e2e/CMakeLists.txt
# (needs KvxIsolate.cmake and the test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_group_e2e ${CMAKE_CURRENT_LIST_DIR}/group_test.cpp)
target_link_libraries(kvx_group_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_group_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_group_e2e Kvxc)
kvx_add_isolated_gtest(kvx_group_e2e TIMEOUT 120 LABELS multihost)
