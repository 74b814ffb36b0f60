# The UPS link end to end: a real Kvxc whose UPS port is a pseudo-terminal
# of the test (tests/upssim), with the modem lines driven through the test
# build's seam. Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake
# and the test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/upssim.cmake)
add_executable(kvx_upslink_e2e ${CMAKE_CURRENT_LIST_DIR}/dry_contact_test.cpp)
target_link_libraries(kvx_upslink_e2e PRIVATE kvx_e2e_main kvx_upssim)
add_dependencies(kvx_upslink_e2e Kvxc)
kvx_add_isolated_gtest(kvx_upslink_e2e TIMEOUT 120)
