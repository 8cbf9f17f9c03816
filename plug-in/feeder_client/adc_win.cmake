# builds for: windows
# tarnel_adc_win: the Windows feeder client: the portable client over the launch of tarnel-feeder.exe,
# the shared manager, the device stream's accept.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_adc_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/adc.deliver_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.pipe.stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.revive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.win.extras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.stream_accept.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.subprocess.win32.cpp)
target_include_directories(tarnel_adc_win PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_adc_win PUBLIC tarnel_devapi tarnel_lgr tarnel_runtime tarnel_ipc_json shell32 shlwapi)
tarnel_warnings(tarnel_adc_win)
