# The simulated UPS line shared by the UPS driver tests (unit and end to end).
if(NOT TARGET kvx_upssim)
  find_package(Threads REQUIRED)
  add_library(kvx_upssim STATIC ${CMAKE_SOURCE_DIR}/tests/upssim/ups_sim.cpp)
  target_link_libraries(kvx_upssim PUBLIC Threads::Threads kvx_common kvx_wire
                        kvx_ups_documentation)
endif()
