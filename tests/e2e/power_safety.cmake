# Power failures that must end in a clean shutdown: a real Kvxc with the
# simulated ASCII UPS (tests/upssim) on its port. Included from
# tests/e2e/CMakeLists.txt after ascii.cmake (which brings the simulator).
add_executable(kvx_power_safety_e2e ${CMAKE_CURRENT_LIST_DIR}/power_safety_test.cpp)
target_link_libraries(kvx_power_safety_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_power_safety_e2e Kvxc Kvxs)
kvx_add_isolated_gtest(kvx_power_safety_e2e TIMEOUT 150)
