# builds for: posix windows
# tarnel_wav_fit: fitting a WAV header to the frames its file holds; plain C++, also under the
# sanitizers.
add_library(tarnel_wav_fit STATIC ${CMAKE_CURRENT_LIST_DIR}/wav_fit.cpp)
target_include_directories(tarnel_wav_fit PUBLIC ${PROJECT_SOURCE_DIR})
tarnel_warnings(tarnel_wav_fit)

# tarnel_audio_file_scan: the header-and-chunk check of audio files from outside; plain C++, also
# under the sanitizers and in the test server's application.
add_library(tarnel_audio_file_scan STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_file_scan.cpp)
target_include_directories(tarnel_audio_file_scan PUBLIC ${PROJECT_SOURCE_DIR})
tarnel_warnings(tarnel_audio_file_scan)

# The recorder, the player and the waveform summary: JUCE classes of the engine.
if(TARNEL_WITH_JUCE)
  # The one way in for audio files from outside, over JUCE's readers: the player and tarnel-host.
  add_library(tarnel_audio_file_check STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_file_check.cpp)
  target_include_directories(tarnel_audio_file_check PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_audio_file_check PUBLIC tarnel_juce tarnel_audio_file_scan)
  tarnel_warnings(tarnel_audio_file_check)

  add_library(tarnel_media STATIC
    ${CMAKE_CURRENT_LIST_DIR}/record_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_take.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_thumbnail.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_player.cpp)
  if(TARNEL_WINDOWS)
    set(tarnel_wm ${CMAKE_CURRENT_LIST_DIR}/windows_media_format.win32.cpp)
    target_sources(tarnel_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/player_formats.win32.cpp ${tarnel_wm}
      ${CMAKE_CURRENT_LIST_DIR}/record_file_stream.win32.cpp)
    # JUCE's own source: not ours to warn about; it needs the COM helpers before JUCE's headers.
    set_source_files_properties(${tarnel_wm} PROPERTIES COMPILE_OPTIONS -w SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_sources(tarnel_media PRIVATE ${CMAKE_CURRENT_LIST_DIR}/player_formats.posix.cpp
      ${CMAKE_CURRENT_LIST_DIR}/record_file_stream.posix.cpp)
  endif()
  target_include_directories(tarnel_media PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_media PUBLIC tarnel_juce tarnel_audio_file_check tarnel_lgr tarnel_wav_fit Threads::Threads)
  tarnel_warnings(tarnel_media)
endif()
