# builds for: windows
# The Windows modules in tarnel-host-win.exe under wine, with the test ASIO driver registered.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
# The witness beside it follows the road's threads: the host's audio thread, the plug-in's stream
# thread and the feeder (under wine its name is cut to "tarnel-feeder.e").
tarnel_add_test(NAME vst3_win_host_test LABEL e2e WINE_REGISTRY TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vst3_win_host_test.cpp
  LIBS tarnel_asio_feeder_peer shell32
  ENV "TARNEL_STALL_WATCH=tarnel-host-win:tarnel-audio tarnel-host-win:ad_event_sink tarnel-feeder.")
add_dependencies(vst3_win_host_test tarnel-host-win tarnel-feeder tarnel_test_asio tarnel_stall_watch)
# The Tarnel module loaded and unloaded twice in the test's own process through its bare entry
# points, the editor open once; the VST3 interfaces' identifiers come from the SDK's headers alone.
tarnel_add_test(NAME vst3_unload_test LABEL e2e WINE_REGISTRY TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vst3_unload_test.cpp
  LIBS tarnel_asio_feeder_peer tarnel_win psapi shell32)
target_include_directories(vst3_unload_test SYSTEM PRIVATE
  ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
add_dependencies(vst3_unload_test tarnel_vst3_VST3 tarnel-feeder tarnel_test_asio)
