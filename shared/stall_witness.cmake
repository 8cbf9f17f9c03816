# tarnel_stall_witness: the stall witness and the judge of a paced loop's late blocks, for the
# tests and the test hosts (never linked into the plug-in or the feeder).
if(NOT TARNEL_WINDOWS)
  add_library(tarnel_stall_witness STATIC
    ${CMAKE_CURRENT_LIST_DIR}/stall_witness.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stall_judge.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stall_road.posix.cpp)
  target_include_directories(tarnel_stall_witness PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_stall_witness PUBLIC Threads::Threads)
  tarnel_warnings(tarnel_stall_witness)
endif()
