# builds for: windows
# tarnel_devices_win: the Windows plug-in's device access API, the composite manager over the
# feeder client (asio) and the WASAPI back-end.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_devices_win STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_devices.win.comp.cpp)
target_include_directories(tarnel_devices_win PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_devices_win PUBLIC tarnel_devapi tarnel_adc_win tarnel_plugin_win tarnel_lgr)
tarnel_warnings(tarnel_devices_win)
