# builds for: posix windows
# tarnel_feeder_sink: the feeder's portable command sink (handlers, started devices, device
# events), written against the device access API and its feeder-side extension; each feeder
# links it with its device layer. tarnel-feeder: the POSIX feeder over the stand-in devices.
add_library(tarnel_feeder_sink STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_device_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/started_devices.cpp)
target_include_directories(tarnel_feeder_sink PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_feeder_sink PUBLIC tarnel_ipc_json tarnel_runtime tarnel_devapi tarnel_lgr)
tarnel_warnings(tarnel_feeder_sink)

if(TARNEL_WINDOWS)
  # The Windows feeder: a GUI-subsystem program whose control loop runs on the main thread, over
  # the ASIO device layer.
  add_executable(tarnel-feeder ${CMAKE_CURRENT_LIST_DIR}/feeder_main.win32.cpp)
  target_link_libraries(tarnel-feeder PRIVATE tarnel_feeder_sink tarnel_asio_devices)
  target_link_options(tarnel-feeder PRIVATE -mwindows)
else()
  add_executable(tarnel-feeder ${CMAKE_CURRENT_LIST_DIR}/feeder_main.posix.cpp)
  target_link_libraries(tarnel-feeder PRIVATE tarnel_feeder_sink tarnel_standin_devices)
endif()
tarnel_warnings(tarnel-feeder)
