# builds for: posix windows
# tarnel_engine_devices: the engine's device logic in plain C++ (choices, change masks, latency
# figure and measurement, the external paths' transfers, the state chunk's framing and the checks of what it may set). The bundles
# (plug-in/plugin.cmake) add the processor's device and state sources.
add_library(tarnel_engine_devices STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latency_measure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_chunk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_settings.cpp)
target_include_directories(tarnel_engine_devices PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_engine_devices PUBLIC tarnel_dsp tarnel_runtime nlohmann_json::nlohmann_json)
tarnel_warnings(tarnel_engine_devices)
