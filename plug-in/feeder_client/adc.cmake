# tarnel_adc: the feeder client, the plug-in's implementation of the device access API (no JUCE).
add_library(tarnel_adc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/adc.deliver_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.subprocess.posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.pipe.posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.pipe.stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.revive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adc.stream_accept.posix.cpp)
target_include_directories(tarnel_adc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_adc PUBLIC tarnel_devapi tarnel_ipc_json tarnel_runtime tarnel_lgr ${CMAKE_DL_LIBS})
tarnel_warnings(tarnel_adc)
