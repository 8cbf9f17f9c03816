# tarnel_driver_fw: the audio-server driver framework (object model, plug-in, box, device,
# streams, controls, the driver core and the interface table). Static and position independent:
# it is linked into the driver module and into in-process tests. Built hidden and without unique
# symbols, so that a module linking it exports nothing but its factory and unloads cleanly.
file(GLOB tarnel_driver_fw_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(tarnel_driver_fw STATIC ${tarnel_driver_fw_sources})
target_include_directories(tarnel_driver_fw PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/stand-in)
target_link_libraries(tarnel_driver_fw PUBLIC tarnel_as_standin tarnel_runtime)
target_compile_options(tarnel_driver_fw PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
set_target_properties(tarnel_driver_fw PROPERTIES POSITION_INDEPENDENT_CODE ON)
tarnel_warnings(tarnel_driver_fw)
