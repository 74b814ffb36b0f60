# The power event log, the battery-management log and the daily data log,
# end to end: a real Kvxc in kvx-isolate with TZ=UTC and its clock moved
# through the test build's clock-offset file. Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
add_executable(kvx_logs_test ${CMAKE_CURRENT_LIST_DIR}/logs_test.cpp)
target_link_libraries(kvx_logs_test PRIVATE kvx_e2e_main)
add_dependencies(kvx_logs_test Kvxc)
kvx_add_isolated_gtest(kvx_logs_test TIMEOUT 180)
# Both record logs on a small tmpfs of their own, filled up: a real Kvxc
# with the simulated ASCII UPS through a power failure to the shutdown.
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_full_disk_test ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp)
target_link_libraries(kvx_full_disk_test PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_full_disk_test Kvxc)
kvx_add_isolated_gtest(kvx_full_disk_test TIMEOUT 180)
