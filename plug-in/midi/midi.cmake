# builds for: posix windows
# The MIDI clock generator and the host timeline of forwarded MIDI (portable, also in the sanitizer
# builds), the processor's MIDI output over a port interface (portable), and its JUCE back-end.
add_library(tarnel_midi_clock STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mc_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mc_time.posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midi_timeline.cpp)
target_include_directories(tarnel_midi_clock PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_midi_clock PUBLIC Threads::Threads tarnel_lgr tarnel_runtime)
tarnel_warnings(tarnel_midi_clock)

add_library(tarnel_midi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/processor_midi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midi_device_watcher.cpp)
target_link_libraries(tarnel_midi PUBLIC tarnel_midi_clock)
tarnel_warnings(tarnel_midi)

if(TARNEL_WITH_JUCE)
  add_library(tarnel_midi_juce STATIC ${CMAKE_CURRENT_LIST_DIR}/midi_port.juce.cpp)
  target_link_libraries(tarnel_midi_juce PUBLIC tarnel_midi tarnel_juce)
  tarnel_warnings(tarnel_midi_juce)
endif()
