# builds for: windows
# The Windows modules in tarnel-host-win.exe under wine, with the test ASIO driver registered.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
tarnel_add_test(NAME vst3_win_host_test LABEL e2e WINE_REGISTRY TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vst3_win_host_test.cpp
  LIBS tarnel_asio_feeder_peer shell32)
add_dependencies(vst3_win_host_test tarnel-host-win tarnel-feeder tarnel_test_asio)
