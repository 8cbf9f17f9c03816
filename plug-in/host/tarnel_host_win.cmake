# builds for: windows
# tarnel-host-win: the Windows host of the Tarnel modules on JUCE's VST3 hosting and on their bare
# entry points, run under wine by vst3_win_host_test. It links the JUCE modules through tarnel_juce
# only, so they are compiled once.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
add_executable(tarnel-host-win
  ${CMAKE_CURRENT_LIST_DIR}/tarnel_host_win.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_bare_vst3.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_losses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_state.cpp)
target_include_directories(tarnel-host-win PRIVATE ${PROJECT_SOURCE_DIR})
# The VST3 interfaces of JUCE's own tree; their identifiers are defined inside tarnel_juce.
target_include_directories(tarnel-host-win SYSTEM PRIVATE
  ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
target_link_libraries(tarnel-host-win PRIVATE tarnel_juce tarnel_runtime nlohmann_json::nlohmann_json)
tarnel_warnings(tarnel-host-win)
set_target_properties(tarnel-host-win PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
add_dependencies(tarnel-host-win tarnel_vst3_VST3 tarnel_midi_vst3_VST3)
