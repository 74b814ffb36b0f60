# Alerts end to end: the alert command at start, the consoles' tests of
# command, e-mail, broadcast and pager (a pseudo-terminal as the modem),
# edit, commit, restart and restore, the user list, and the countdown's end
# driven in-process. Each test runs in kvx-isolate; the default alert files
# come from the build tree (monitor/alerts/).
add_executable(kvx_alerts_test ${CMAKE_CURRENT_LIST_DIR}/alerts_test.cpp)
target_link_libraries(kvx_alerts_test PRIVATE kvx_e2e_main)
kvx_link_monitor(kvx_alerts_test controller)
target_compile_definitions(kvx_alerts_test PRIVATE KVX_SOURCE_DIR="${_kvx_repo_root}")
add_dependencies(kvx_alerts_test Kvxc kvx_alert_files)
kvx_add_isolated_gtest(kvx_alerts_test TIMEOUT 300)
