# The monitor as a whole end to end: start-up failures, unload, the sender
# gate and the request queue, with a real Kvxc in kvx-isolate.
add_executable(kvx_monitor_test ${CMAKE_CURRENT_LIST_DIR}/monitor_test.cpp)
target_link_libraries(kvx_monitor_test PRIVATE kvx_e2e_main)
add_dependencies(kvx_monitor_test Kvxc)
kvx_add_isolated_gtest(kvx_monitor_test TIMEOUT 180)
