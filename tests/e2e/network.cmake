# The monitor's network side, end to end: a real Kvxc in kvx-isolate.
# Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the
# test support library).
add_executable(kvx_network_test ${CMAKE_CURRENT_LIST_DIR}/network_test.cpp)
target_link_libraries(kvx_network_test PRIVATE kvx_e2e_main)
add_dependencies(kvx_network_test Kvxc Kvxm)
# The two-interface tests run only on a host that has the second interface.
kvx_add_isolated_gtest(kvx_network_test TIMEOUT 180
  TEST_FILTER "-NetworkTwoInterfaces.*:NetworkTwoNetworks.*")
# Discovery and own-datagram tests on a host with a second interface.
kvx_add_isolated_test(NAME NetworkTwoInterfaces.WithSecondInterface
  COMMAND kvx_network_test --gtest_filter=NetworkTwoInterfaces.*
  ISOLATE_ARGS --extra-addr 10.77.1.1/24)
# A host name of 60 characters: NodeName is cut to 49.
kvx_add_isolated_test(NAME NetworkIntake.LongHostName
  COMMAND kvx_network_test --gtest_filter=NetworkIntake.AnswersSystemInfoOnEveryWay
  ISOLATE_ARGS --hostname node-with-a-long-name-for-the-tests.power.lab.example.intern)
# A host on two networks with a console on the peer host beta: answers
# leave from the address asked, for the controller and the member build.
kvx_add_isolated_test(NAME NetworkTwoNetworks.AnswersLeaveFromTheAddressAsked
  COMMAND kvx_network_test --gtest_filter=NetworkTwoNetworks.*
  TIMEOUT 120 LABELS multihost)
