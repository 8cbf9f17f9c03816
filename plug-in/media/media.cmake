# builds for: posix windows
# The recorder, the player and the waveform summary: JUCE classes of the engine.
if(TARNEL_WITH_JUCE)
  add_library(tarnel_media STATIC
    ${CMAKE_CURRENT_LIST_DIR}/record_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_file_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_thumbnail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_player.cpp)
  target_include_directories(tarnel_media PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_media PUBLIC tarnel_juce tarnel_lgr Threads::Threads)
  tarnel_warnings(tarnel_media)
endif()

