# The processor driven directly (fake play head), once per variant, and the audio thread's
# allocation count. HOME and XDG_CONFIG_HOME point at a temporary folder made by each program.
if(TARNEL_WITH_JUCE)
  foreach(tarnel_pt_variant IN ITEMS tarnel_vst3 tarnel_midi_vst3)
    tarnel_add_test(NAME engine_processor_${tarnel_pt_variant}_test LABEL engine
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_test.cpp
      LIBS ${tarnel_pt_variant})
  endforeach()
  tarnel_add_test(NAME engine_processor_alloc_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/alloc_test.cpp
    LIBS tarnel_vst3)
endif()

# The recorder and the player through the processor's road.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_processor_media_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_media_test.cpp
    LIBS tarnel_vst3)
endif()
