# Both bundles' editors in a host window on a private X server, against the headless render.
if(TARNEL_WITH_JUCE)
  add_executable(e2e_editor_window_test ${CMAKE_CURRENT_LIST_DIR}/editor_window_test.cpp)
  target_link_libraries(e2e_editor_window_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads tarnel_juce X11)
  target_include_directories(e2e_editor_window_test PRIVATE "${PROJECT_SOURCE_DIR}")
  tarnel_warnings(e2e_editor_window_test)
  add_dependencies(e2e_editor_window_test tarnel_vst3_VST3 tarnel_midi_vst3_VST3 editor_shot_midi editor_shot_plain)
  add_test(NAME e2e_editor_window_test
    COMMAND bash -c "d=$(mktemp -d) && WITH_X_FBDIR=$d ${PROJECT_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:e2e_editor_window_test>; rc=$?; rm -rf $d; exit $rc")
  set_tests_properties(e2e_editor_window_test PROPERTIES LABELS e2e TIMEOUT 300
    ENVIRONMENT "TARNEL_VST3_PLAIN=$<TARGET_FILE:tarnel_vst3_VST3>;TARNEL_VST3_MIDI=$<TARGET_FILE:tarnel_midi_vst3_VST3>;TARNEL_RENDER_MIDI=$<TARGET_FILE:editor_shot_midi>;TARNEL_RENDER_PLAIN=$<TARGET_FILE:editor_shot_plain>")
endif()
