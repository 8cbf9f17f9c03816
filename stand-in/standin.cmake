# tarnel_standin_devices: the stand-in device layer of the POSIX feeder (devices from a file, a
# clock thread per started device, loopback / pattern / silence audio), serving the feeder side
# of the device access API.
add_library(tarnel_standin_devices STATIC
  ${CMAKE_CURRENT_LIST_DIR}/standin_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_device_desc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_file_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_settings.cpp)
target_include_directories(tarnel_standin_devices PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_standin_devices PUBLIC tarnel_devapi tarnel_runtime tarnel_lgr nlohmann_json::nlohmann_json Threads::Threads)
tarnel_warnings(tarnel_standin_devices)
