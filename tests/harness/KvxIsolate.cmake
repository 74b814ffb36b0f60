# Registering tests that run inside kvx-isolate (a private test host: own
# PID, mount, network and UTS namespaces, private /tmp, fixture /etc files,
# shutdown commands replaced by a recorder).
#
#   kvx_add_isolated_test(NAME <name> COMMAND <program> [args...]
#                         [ISOLATE_ARGS <kvx-isolate options>...]
#                         [TIMEOUT <seconds>] [LABELS <label>...]
#                         [ENVIRONMENT <NAME=value>...] [WORKING_DIRECTORY <dir>])
#       One CTest test that runs the command through kvx-isolate. A target
#       name as <program> stands for its file.
#
#   kvx_add_isolated_gtest(<target> [ISOLATE_ARGS <kvx-isolate options>...]
#                          [TIMEOUT <seconds>] [TEST_FILTER <gtest filter>]
#                          [LABELS <label>...] [PROPERTIES <name> <value>...])
#       Every test of the GoogleTest program <target> becomes a CTest test
#       of its own, and each one runs in a kvx-isolate of its own (the
#       runner is set as the target's CROSSCOMPILING_EMULATOR, which
#       gtest_discover_tests puts in front of the discovery run and of every
#       test). Discovery runs at test time (PRE_TEST), so building needs no
#       namespaces. TEST_FILTER leaves out the tests that are registered
#       on their own with other runner options.
#
# Both label their tests "isolated" and pass the build tree with --bind, so
# that a checkout or build tree under /tmp stays visible in the private
# /tmp. kvx-isolate needs root or unprivileged user namespaces. The default
# time-out is 300 s: a bound for a hung test, not for a slow machine.
#
# Long tests carry a label saying why: "xvfb" (a graphical console on
# Xvfb), "multihost" (monitors on peer hosts), "demo". They are started
# first on a build tree that has no timings yet (COST). The demos count as
# two of ctest's parallel jobs (PROCESSORS 2), so a run with -j N never
# starts more than N/2 of them together. The others wait on the programs'
# timers for most of their time (a graphical console's test keeps a fifth
# of a core busy, a group's a tenth; a flood a third for its seconds) and
# take one job each, as the tests that only wait on timers do, so -j may
# well exceed the cores (scripts/test.sh).
include_guard(GLOBAL)
include(GoogleTest)

# Cached so that every directory sees them, whichever included this first.
set(KVX_ISOLATE_RUNNER "${CMAKE_CURRENT_LIST_DIR}/kvx-isolate" CACHE INTERNAL "")
find_program(KVX_BASH bash REQUIRED)

function(kvx_add_isolated_test)
  cmake_parse_arguments(PARSE_ARGV 0 KVX "" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;ISOLATE_ARGS;LABELS;ENVIRONMENT")
  if(NOT KVX_NAME OR NOT KVX_COMMAND)
    message(FATAL_ERROR "kvx_add_isolated_test needs NAME and COMMAND")
  endif()
  list(POP_FRONT KVX_COMMAND _program)
  if(TARGET ${_program})
    set(_program "$<TARGET_FILE:${_program}>")
  endif()
  set(_wd "")
  if(KVX_WORKING_DIRECTORY)
    set(_wd WORKING_DIRECTORY "${KVX_WORKING_DIRECTORY}")
  endif()
  add_test(NAME ${KVX_NAME}
           COMMAND "${KVX_BASH}" "${KVX_ISOLATE_RUNNER}" --bind "${CMAKE_BINARY_DIR}"
                   ${KVX_ISOLATE_ARGS} -- "${_program}" ${KVX_COMMAND}
           ${_wd})
  if(NOT KVX_TIMEOUT)
    set(KVX_TIMEOUT 300)
  endif()
  set_tests_properties(${KVX_NAME} PROPERTIES TIMEOUT ${KVX_TIMEOUT})
  set_property(TEST ${KVX_NAME} APPEND PROPERTY LABELS isolated ${KVX_LABELS})
  _kvx_heavy_properties(_heavy ${KVX_LABELS})
  if(_heavy)
    set_tests_properties(${KVX_NAME} PROPERTIES ${_heavy})
  endif()
  if(KVX_ENVIRONMENT)
    set_property(TEST ${KVX_NAME} APPEND PROPERTY ENVIRONMENT ${KVX_ENVIRONMENT})
  endif()
endfunction()

# The properties of a test with `labels`: cost (and for a demo, weight)
# when one of them marks it long, else nothing.
function(_kvx_heavy_properties out)
  set(_props "")
  foreach(_label IN LISTS ARGN)
    if(_label STREQUAL "demo")
      set(_props PROCESSORS 2 COST 100)
    elseif(_label MATCHES "^(xvfb|multihost)$" AND NOT _props)
      set(_props COST 100)
    endif()
  endforeach()
  set(${out} "${_props}" PARENT_SCOPE)
endfunction()

function(kvx_add_isolated_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 KVX "" "TIMEOUT;TEST_FILTER"
                        "ISOLATE_ARGS;LABELS;PROPERTIES")
  if(NOT KVX_TIMEOUT)
    set(KVX_TIMEOUT 300)
  endif()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
               "${KVX_BASH}" "${KVX_ISOLATE_RUNNER}" --bind "${CMAKE_BINARY_DIR}"
               ${KVX_ISOLATE_ARGS} --)
  set(_filter "")
  if(KVX_TEST_FILTER)
    set(_filter TEST_FILTER "${KVX_TEST_FILTER}")
  endif()
  gtest_discover_tests(${target}
    ${_filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS isolated TIMEOUT ${KVX_TIMEOUT} ${KVX_PROPERTIES})
  if(KVX_LABELS)
    # Discovered tests take a list-valued property only through a script
    # that ctest reads after the discovery, with the names it found.
    _kvx_heavy_properties(_heavy ${KVX_LABELS})
    string(REPLACE ";" " " _heavy "${_heavy}")
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${_script}"
         "if(${target}_TESTS)\n"
         "  set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
         "                      LABELS \"isolated;${KVX_LABELS}\" ${_heavy})\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
  endif()
endfunction()
