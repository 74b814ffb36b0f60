# The system shutdown's runner, run in the test process with the test
# build's recorder commands (they must run on the private test host).
# Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the
# test support library).
add_executable(kvx_system_shutdown_test ${CMAKE_CURRENT_LIST_DIR}/system_shutdown_test.cpp)
target_link_libraries(kvx_system_shutdown_test PRIVATE kvx_e2e_main)
kvx_link_monitor(kvx_system_shutdown_test controller)
target_compile_definitions(kvx_system_shutdown_test PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
kvx_add_isolated_gtest(kvx_system_shutdown_test TIMEOUT 120)
