# A refused config.json in a host whose JUCE has no display: the real bundle through JUCE's VST3
# hosting, each case a child process of its own.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME e2e_host_config_test LABEL e2e TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_config_test.cpp
    LIBS tarnel_juce
    ENV "TARNEL_VST3_PLAIN=$<TARGET_FILE:tarnel_vst3_VST3>")
  add_dependencies(e2e_host_config_test tarnel_vst3_VST3)
endif()
