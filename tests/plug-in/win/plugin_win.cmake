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
  LIBS tarnel_plugin_win tarnel_vdev_client
  ENV "GTEST_FILTER=-wasapi_wine_no_sound_device.*")
# The same program without the .asoundrc: wine's audio driver finds no device at all.
add_test(NAME wasapi_wine_smoke_test_no_sound_device COMMAND wasapi_wine_smoke_test)
set_tests_properties(wasapi_wine_smoke_test_no_sound_device PROPERTIES LABELS "runtime;wine" TIMEOUT 300
  ENVIRONMENT "GTEST_FILTER=wasapi_wine_no_sound_device.*;TARNEL_WINE_NO_SOUND_DEVICE=1;GTEST_BRIEF=1")
tarnel_add_test(NAME wasapi_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/wasapi_stream_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME wasapi_notify_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_notify_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME wasapi_lifetime_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_lifetime_test.cpp
  LIBS tarnel_plugin_win)
tarnel_add_test(NAME tarnel_io_win_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_win_test.cpp
  LIBS tarnel_vdev_client)
