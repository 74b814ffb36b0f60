# Request intake against a hostile network, end to end: forged senders,
# nameless local senders and floods, against a real Kvxc in kvx-isolate (one
# test with the simulated ASCII UPS). Included from tests/e2e/CMakeLists.txt
# (needs KvxIsolate.cmake and the test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_intake_e2e ${CMAKE_CURRENT_LIST_DIR}/intake_test.cpp)
target_link_libraries(kvx_intake_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_intake_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_intake_e2e Kvxc kvx_text_console)
# The power-failure flood waits out a real one-minute countdown.
kvx_add_isolated_gtest(kvx_intake_e2e TIMEOUT 180
  TEST_FILTER "-NetworkForgery.ConsoleLogsInWhileItsAddressIsForged")
# A console and a forger on the peer host beta.
kvx_add_isolated_test(NAME NetworkForgery.ConsoleLogsInWhileItsAddressIsForged
  COMMAND kvx_intake_e2e --gtest_filter=NetworkForgery.ConsoleLogsInWhileItsAddressIsForged
  TIMEOUT 120 LABELS multihost)
