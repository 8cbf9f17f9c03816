if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_audio_recorder LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_recorder_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_audio_player LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_player_test.cpp
    LIBS tarnel_media)
endif()
