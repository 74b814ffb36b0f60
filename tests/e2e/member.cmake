# The member build end to end: real Kvxm monitors on peer hosts
# (tests/harness/kvx-peer-host), following a real Kvxc with the simulated
# ASCII UPS (tests/upssim) or a fake controller; and a group under attack
# from a peer host that knows no code and forges the others' addresses.
# Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the
# test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
foreach(_kvx_test member group_attack)
  add_executable(kvx_${_kvx_test}_e2e ${CMAKE_CURRENT_LIST_DIR}/${_kvx_test}_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/member_host.cpp)
  target_link_libraries(kvx_${_kvx_test}_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
  target_compile_definitions(kvx_${_kvx_test}_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
  add_dependencies(kvx_${_kvx_test}_e2e Kvxc Kvxm)
  kvx_add_isolated_gtest(kvx_${_kvx_test}_e2e TIMEOUT 240 LABELS multihost)
endforeach()
