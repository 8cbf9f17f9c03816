# The recorder and the player on their own.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_audio_recorder_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_recorder_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_audio_player_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_player_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_malformed_files_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/malformed_files_test.cpp
    LIBS tarnel_media)
endif()
