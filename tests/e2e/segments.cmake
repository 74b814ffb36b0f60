# Load segments and weekly schedules end to end: a real Kvxc without a UPS
# link and with the simulated ASCII UPS (tests/upssim). Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_segments_e2e ${CMAKE_CURRENT_LIST_DIR}/segments_test.cpp)
target_link_libraries(kvx_segments_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_segments_e2e Kvxc)
kvx_add_isolated_gtest(kvx_segments_e2e TIMEOUT 180)
