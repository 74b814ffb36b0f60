# The simulated ASCII-protocol UPS (a model on the rig's line) and the
# stand-alone simulator program the demo runs.
include(${CMAKE_CURRENT_LIST_DIR}/upssim.cmake)
if(NOT TARGET kvx_ascii_sim)
  add_library(kvx_ascii_sim STATIC ${CMAKE_SOURCE_DIR}/tests/upssim/ascii_sim.cpp)
  target_link_libraries(kvx_ascii_sim PUBLIC kvx_upssim)
  add_executable(ascii_ups_sim ${CMAKE_SOURCE_DIR}/tests/upssim/ascii_ups_sim_main.cpp)
  target_link_libraries(ascii_ups_sim PRIVATE kvx_ascii_sim)
  # Whichever directory includes this first, the program is
  # <build>/tests/upssim/ascii_ups_sim, as the README names it.
  set_target_properties(ascii_ups_sim PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/upssim)
endif()
