tarnel_add_test(NAME midi_clock_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mc_generator_test.cpp ${CMAKE_CURRENT_LIST_DIR}/midi_timeline_test.cpp
  LIBS tarnel_midi_clock)
tarnel_add_test(NAME midi_output_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_midi_test.cpp
  LIBS tarnel_midi)
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME midi_juce_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_juce_test.cpp
    LIBS tarnel_midi_juce)
  tarnel_add_test(NAME midi_processor_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_processor_test.cpp
    LIBS tarnel_midi_vst3)
endif()
