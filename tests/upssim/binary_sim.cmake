# The simulated binary-protocol UPS (a model on the rig's line).
include(${CMAKE_CURRENT_LIST_DIR}/upssim.cmake)
if(NOT TARGET kvx_binary_sim)
  add_library(kvx_binary_sim STATIC ${CMAKE_SOURCE_DIR}/tests/upssim/binary_sim.cpp)
  target_link_libraries(kvx_binary_sim PUBLIC kvx_upssim)
endif()
