# builds for: windows
# tarnel_plugin_win: the plug-in's Windows layer: the dispatch worker of the system back-ends and the
# WASAPI back-end with its system seam.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_plugin_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/adm_dispatch.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.props.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.wasapi.wave.cpp)
target_include_directories(tarnel_plugin_win PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_plugin_win PUBLIC tarnel_win tarnel_runtime tarnel_lgr ole32 propsys winmm avrt ksuser uuid)
tarnel_warnings(tarnel_plugin_win)
