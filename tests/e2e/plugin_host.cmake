# Both bundles loaded by JUCE's VST3 hosting, each in a child process of its own.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME e2e_plugin_host_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_host_test.cpp
    LIBS tarnel_juce
    ENV "TARNEL_VST3_PLAIN=$<TARGET_FILE:tarnel_vst3_VST3>" "TARNEL_VST3_MIDI=$<TARGET_FILE:tarnel_midi_vst3_VST3>")
  add_dependencies(e2e_plugin_host_test tarnel_vst3_VST3 tarnel_midi_vst3_VST3)
endif()
