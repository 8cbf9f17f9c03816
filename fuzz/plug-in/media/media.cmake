# The audio-file gate before JUCE's WAV and AIFF readers (fuzz preset only). The gate's sources are
# compiled into the target and JUCE into tarnel_juce_fuzz, so that the fuzzer's coverage sees both.
if(NOT TARNEL_WITH_FUZZ)
  return()
endif()
include(tarnel_juce_fuzz)
tarnel_add_fuzz(NAME fuzz_audio_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_audio_file.cpp
    ${PROJECT_SOURCE_DIR}/plug-in/media/audio_file_check.cpp
    ${PROJECT_SOURCE_DIR}/plug-in/media/audio_file_scan.cpp
  LIBS tarnel_juce_fuzz)
