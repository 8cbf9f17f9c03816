if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_audio_recorder LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_recorder_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_audio_player LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_player_test.cpp
    LIBS tarnel_media)
endif()

# The same through the processor's road.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_processor_media LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_media_test.cpp
    LIBS tarnel_vst3)
endif()
