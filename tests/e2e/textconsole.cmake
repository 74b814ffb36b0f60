# The text console kvxcon end to end: the program on a pseudo-terminal
# against a real Kvxc or Kvxs with the simulated ASCII UPS (tests/upssim).
# Included from tests/e2e/CMakeLists.txt (needs KvxIsolate.cmake and the
# test support library).
include(${CMAKE_CURRENT_LIST_DIR}/../upssim/ascii_sim.cmake)
add_executable(kvx_textconsole_e2e ${CMAKE_CURRENT_LIST_DIR}/textconsole_test.cpp)
target_link_libraries(kvx_textconsole_e2e PRIVATE kvx_e2e_main kvx_ascii_sim)
target_compile_definitions(kvx_textconsole_e2e PRIVATE
  KVX_INSTALL_FILES_DIR="${KVX_INSTALL_FILES_DIR}"
  KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_textconsole_e2e kvx_text_console kvx_install_files Kvxc Kvxs Kvxm)
kvx_add_isolated_gtest(kvx_textconsole_e2e TIMEOUT 120)
