# tarnel_io_data: the shared memory of the Tarnel IO device (layout, name, the opening view and
# the driver's host side); the plug-in links it too.
add_library(tarnel_io_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shm_fault_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vl_tarnel_io_host.cpp)
target_include_directories(tarnel_io_data PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_io_data PUBLIC tarnel_runtime Threads::Threads)
target_compile_options(tarnel_io_data PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
set_target_properties(tarnel_io_data PROPERTIES POSITION_INDEPENDENT_CODE ON)
tarnel_warnings(tarnel_io_data)
