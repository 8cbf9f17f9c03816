# builds for: windows
# The Windows plug-in's processBlock with both paths on the test driver through the real feeder,
# against a bare copy of the same buffers.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
tarnel_add_bench(NAME plugin_win_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_win_bench.cpp ${PROJECT_SOURCE_DIR}/plug-in/host/host_analysis.cpp
    ${PROJECT_SOURCE_DIR}/plug-in/host/host_state.cpp
  LIBS tarnel_juce tarnel_asio_feeder_peer nlohmann_json::nlohmann_json)
if(TARGET plugin_win_bench)
  add_dependencies(plugin_win_bench tarnel_vst3_VST3 tarnel-feeder tarnel_test_asio)
endif()
