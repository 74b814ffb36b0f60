# A monitor run faster than real time (KVX_TIME_SCALE) still takes the
# main road's steps in order and at their intervals of its own clock.
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_time_scale_e2e ${CMAKE_CURRENT_LIST_DIR}/time_scale_test.cpp)
target_link_libraries(kvx_time_scale_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_time_scale_e2e Kvxc)
kvx_add_isolated_gtest(kvx_time_scale_e2e TIMEOUT 300)
