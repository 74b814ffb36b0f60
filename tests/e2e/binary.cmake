# The binary-protocol UPS end to end: a real Kvxc whose UPS port is a
# pseudo-terminal with the simulated binary UPS (tests/upssim) behind it,
# the modem lines through the test build's seam. Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/binary_sim.cmake)
add_executable(kvx_binary_e2e ${CMAKE_CURRENT_LIST_DIR}/binary_test.cpp)
target_link_libraries(kvx_binary_e2e PRIVATE kvx_e2e_main kvx_binary_sim)
target_compile_definitions(kvx_binary_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_binary_e2e Kvxc Kvxs)
kvx_add_isolated_gtest(kvx_binary_e2e TIMEOUT 240)
