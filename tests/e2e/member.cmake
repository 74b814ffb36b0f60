# The member build end to end: real Kvxm monitors on peer hosts
# (tests/harness/kvx-peer-host), following a real Kvxc with the simulated
# ASCII UPS (tests/upssim) or a fake controller. Included from
# tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the test support
# library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_member_e2e ${CMAKE_CURRENT_LIST_DIR}/member_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_host.cpp)
target_link_libraries(kvx_member_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_member_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_member_e2e Kvxc Kvxm)
kvx_add_isolated_gtest(kvx_member_e2e TIMEOUT 180)

# A group under attack: a real Kvxc and Kvxm, and a peer host that knows no
# code and forges the others' addresses.
add_executable(kvx_group_attack_e2e ${CMAKE_CURRENT_LIST_DIR}/group_attack_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_host.cpp)
target_link_libraries(kvx_group_attack_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_group_attack_e2e PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_group_attack_e2e Kvxc Kvxm)
kvx_add_isolated_gtest(kvx_group_attack_e2e TIMEOUT 240)
