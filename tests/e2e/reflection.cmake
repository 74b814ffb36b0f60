# One forged datagram against monitors on peer hosts, end to end: no
# exchange that keeps itself going, a few answers a second to a broadcast
# flood from any number of forged sources, one answer to a discovery on a
# host with four addresses. Included from tests/e2e/CMakeLists.txt (needs
# KvxIsolate.cmake and the test support library).
add_executable(kvx_reflection_e2e ${CMAKE_CURRENT_LIST_DIR}/reflection_test.cpp)
target_link_libraries(kvx_reflection_e2e PRIVATE kvx_e2e_main)
target_compile_definitions(kvx_reflection_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_reflection_e2e Kvxc)
kvx_add_isolated_gtest(kvx_reflection_e2e TIMEOUT 120 LABELS multihost
  TEST_FILTER "-Reflection.FourAddressControllerAnswersEachDiscoveryOnce")
# A controller on a host with four addresses.
kvx_add_isolated_test(NAME Reflection.FourAddressControllerAnswersEachDiscoveryOnce
  COMMAND kvx_reflection_e2e --gtest_filter=Reflection.FourAddressControllerAnswersEachDiscoveryOnce
  ISOLATE_ARGS --extra-addr 10.77.1.1/24 --extra-addr 10.77.2.1/24 --extra-addr 10.77.3.1/24
  TIMEOUT 120 LABELS multihost)
