# tarnel-host: the main job's host of the Tarnel bundle on JUCE's VST3 hosting (scripts/run).
if(TARNEL_WITH_JUCE)
  add_executable(tarnel-host
    ${CMAKE_CURRENT_LIST_DIR}/tarnel_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_analysis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_losses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_stall.cpp)
  target_include_directories(tarnel-host PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel-host PRIVATE tarnel_juce tarnel_audio_file_check tarnel_runtime tarnel_io_data tarnel_stall_witness nlohmann_json::nlohmann_json)
  tarnel_warnings(tarnel-host)
  # Beside build/<preset>/VST3/, where it finds the bundle.
  set_target_properties(tarnel-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
  add_dependencies(tarnel-host tarnel_vst3_VST3 tarnel_feeder_in_bundles)
endif()
