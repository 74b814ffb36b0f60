# The main loop end to end: answers between passes, timers and the queue
# under a flood, one UPS read for consoles asking together, UPS notices.
# Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the
# test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_loop_e2e ${CMAKE_CURRENT_LIST_DIR}/loop_test.cpp)
target_link_libraries(kvx_loop_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_loop_e2e Kvxc)
kvx_add_isolated_gtest(kvx_loop_e2e TIMEOUT 120)
