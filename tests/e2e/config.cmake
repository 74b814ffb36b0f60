# Configuration and settings requests end to end (a real Kvxc). Included
# from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test
# support library). The host name has a domain part, so the short host
# name request has something to cut.
add_executable(kvx_config_test ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp)
target_link_libraries(kvx_config_test PRIVATE kvx_e2e_main)
kvx_link_monitor(kvx_config_test controller)
add_dependencies(kvx_config_test Kvxc)
kvx_add_isolated_gtest(kvx_config_test TIMEOUT 180 ISOLATE_ARGS --hostname alpha.lab.example)
