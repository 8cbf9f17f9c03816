# The recorder's portable cores, also under the sanitizers: fitting a WAV header, and the hand-over
# of the open file between the audio thread and the control side; the check of audio files from
# outside.
tarnel_add_test(NAME engine_wav_fit_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wav_fit_test.cpp
  LIBS tarnel_wav_fit)
tarnel_add_test(NAME engine_audio_file_scan_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_file_scan_test.cpp
  LIBS tarnel_audio_file_scan)
tarnel_add_test(NAME engine_take_slot_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/take_slot_test.cpp)

# The recorder and the player on their own.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_audio_recorder_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_recorder_test.cpp
    LIBS tarnel_media)
  # Mounts tmpfs over the recordings folder: root only, else it skips.
  tarnel_add_test(NAME engine_audio_recorder_disk_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_recorder_disk_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_audio_player_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_player_test.cpp
    LIBS tarnel_media)
  tarnel_add_test(NAME engine_malformed_files_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/malformed_files_test.cpp
    LIBS tarnel_media)
endif()
