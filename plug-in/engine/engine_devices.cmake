# The engine's device logic in plain C++ (choices, change masks, latency figure and measurement,
# the state chunk's framing), and the processor's device, latency and state sources for both
# variants, which also link the feeder client and the FIFO/resampler. The feeder executable goes
# into each bundle beside the plug-in's library, where the client launches it.

add_library(tarnel_engine_devices STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latency_measure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_chunk.cpp)
target_include_directories(tarnel_engine_devices PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_engine_devices PUBLIC tarnel_dsp nlohmann_json::nlohmann_json)
tarnel_warnings(tarnel_engine_devices)

if(TARNEL_WITH_JUCE)
  foreach(tarnel_pd_target IN ITEMS tarnel_vst3 tarnel_midi_vst3)
    target_sources(${tarnel_pd_target} PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/plugin_processor.devices.cpp
      ${CMAKE_CURRENT_LIST_DIR}/plugin_processor.state.cpp)
    target_link_libraries(${tarnel_pd_target} PUBLIC tarnel_engine_devices tarnel_adc)
  endforeach()
  # Runs on every build, so a rebuilt feeder reaches the bundles even when their libraries did not
  # change.
  add_custom_target(tarnel_feeder_in_bundles ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnel-feeder> $<TARGET_FILE_DIR:tarnel_vst3_VST3>/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnel-feeder> $<TARGET_FILE_DIR:tarnel_midi_vst3_VST3>/
    VERBATIM)
  add_dependencies(tarnel_feeder_in_bundles tarnel-feeder tarnel_vst3_VST3 tarnel_midi_vst3_VST3)
endif()
