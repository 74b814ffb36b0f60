# The power event log, the battery-management log and the daily data log,
# end to end: a real Kvxc in kvx-isolate with TZ=UTC and its clock moved
# through the test build's clock-offset file. Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
add_executable(kvx_logs_test ${CMAKE_CURRENT_LIST_DIR}/logs_test.cpp)
target_link_libraries(kvx_logs_test PRIVATE kvx_e2e_main)
add_dependencies(kvx_logs_test Kvxc)
kvx_add_isolated_gtest(kvx_logs_test TIMEOUT 180)
