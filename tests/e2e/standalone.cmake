# The stand-alone build end to end: a real Kvxs, without a UPS link or with
# the simulated ASCII UPS (tests/upssim), on a host with two interfaces so
# that discovery is answered per interface. Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_standalone_e2e ${CMAKE_CURRENT_LIST_DIR}/standalone_test.cpp)
target_link_libraries(kvx_standalone_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
add_dependencies(kvx_standalone_e2e Kvxs)
kvx_add_isolated_gtest(kvx_standalone_e2e TIMEOUT 180 ISOLATE_ARGS --extra-addr 10.77.1.1/24)
