# tarnel_juce_fuzz: the JUCE modules that the audio-file readers need (core, audio basics, audio
# formats: no codecs of their own, nothing of the GUI), compiled by the fuzz preset's clang with the
# fuzzer's coverage and the sanitizers, so that the fuzzer sees into the readers. Only the fuzz
# targets of the audio-file gate link it.
if(TARGET tarnel_juce_fuzz)
  return()
endif()
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(tarnel_juce_fuzz STATIC)
target_link_libraries(tarnel_juce_fuzz PRIVATE juce::juce_audio_formats)
target_compile_definitions(tarnel_juce_fuzz
  PUBLIC
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
# JUCE's own sources are not ours to warn about.
target_compile_options(tarnel_juce_fuzz PRIVATE -w -fsanitize=fuzzer-no-link,address,undefined)
target_include_directories(tarnel_juce_fuzz INTERFACE $<TARGET_PROPERTY:tarnel_juce_fuzz,INCLUDE_DIRECTORIES>)
target_compile_definitions(tarnel_juce_fuzz INTERFACE $<TARGET_PROPERTY:tarnel_juce_fuzz,COMPILE_DEFINITIONS>)
