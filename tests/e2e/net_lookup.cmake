# Service ports and the local address list against fixture /etc files.
add_executable(kvx_net_lookup_test ${CMAKE_CURRENT_LIST_DIR}/net_lookup_test.cpp)
target_link_libraries(kvx_net_lookup_test PRIVATE kvx_common GTest::gtest_main)
set(_fx ${CMAKE_CURRENT_LIST_DIR}/fixtures)
kvx_add_isolated_test(NAME ServicePorts.FromTheServicesDatabase
  COMMAND kvx_net_lookup_test --gtest_filter=ServicePorts.FromTheServicesDatabase)
kvx_add_isolated_test(NAME ServicePorts.MissingEntriesKeepTheDefaults
  COMMAND kvx_net_lookup_test --gtest_filter=ServicePorts.MissingEntriesKeepTheDefaults
  ISOLATE_ARGS --services ${_fx}/services-none)
kvx_add_isolated_test(NAME ServicePorts.AnEntryMovesThePort
  COMMAND kvx_net_lookup_test --gtest_filter=ServicePorts.AnEntryMovesThePort
  ISOLATE_ARGS --services ${_fx}/services-kvx4000)
kvx_add_isolated_test(NAME LocalAddresses.ThreeAddressesInResolverOrderThenTheWildcard
  COMMAND kvx_net_lookup_test --gtest_filter=LocalAddresses.ThreeAddressesInResolverOrderThenTheWildcard
  ISOLATE_ARGS --host-entry "10.77.5.5 alpha" --host-entry "10.77.6.6 alpha")
kvx_add_isolated_test(NAME LocalAddresses.UnresolvableNameGivesLoopbackAndWildcard
  COMMAND kvx_net_lookup_test --gtest_filter=LocalAddresses.UnresolvableNameGivesLoopbackAndWildcard
  ISOLATE_ARGS --hosts ${_fx}/hosts-unresolvable)
