# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME adm_dispatch_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adm_dispatch_test.cpp
  LIBS tarnel_plugin_win)
# wine's own audio objects over the build's ALSA null sink (scripts/wine-run writes the .asoundrc).
tarnel_add_test(NAME wasapi_system_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_system_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME wasapi_wine_smoke_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_wine_smoke_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME wasapi_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME tarnel_io_win_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_win_test.cpp
  LIBS tarnel_vdev_client)
