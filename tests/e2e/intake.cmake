# Request intake against a hostile network, end to end: forged senders,
# nameless local senders and floods, against a real Kvxc in kvx-isolate (one
# test with the simulated ASCII UPS). Included from tests/e2e/CMakeLists.txt
# (needs KvxIsolate.cmake and the test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_intake_e2e ${CMAKE_CURRENT_LIST_DIR}/intake_test.cpp)
target_link_libraries(kvx_intake_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_intake_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_intake_e2e Kvxc)
# The power-failure flood waits out a real one-minute countdown.
kvx_add_isolated_gtest(kvx_intake_e2e TIMEOUT 180)
