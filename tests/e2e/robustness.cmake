# A monitor fed random and malformed datagrams, end to end.
add_executable(kvx_robustness_test ${CMAKE_CURRENT_LIST_DIR}/robustness_test.cpp)
target_link_libraries(kvx_robustness_test PRIVATE kvx_e2e_main)
add_dependencies(kvx_robustness_test Kvxc)
kvx_add_isolated_gtest(kvx_robustness_test TIMEOUT 300)
