# A user's flow through the loaded bundle's editor on a private X server, driven with xdotool.
if(TARNEL_WITH_JUCE)
  add_executable(e2e_gui_flow_test ${CMAKE_CURRENT_LIST_DIR}/gui_flow_test.cpp ${PROJECT_SOURCE_DIR}/plug-in/host/host_analysis.cpp
    ${PROJECT_SOURCE_DIR}/plug-in/host/host_state.cpp)
  target_link_libraries(e2e_gui_flow_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads tarnel_juce tarnel_runtime
    nlohmann_json::nlohmann_json X11 tarnel_stall_witness)
  target_include_directories(e2e_gui_flow_test PRIVATE "${PROJECT_SOURCE_DIR}")
  # The machine-stall check's header sits beside the plain variant's processor declaration.
  target_compile_definitions(e2e_gui_flow_test PRIVATE TARNEL_MIDI_VARIANT=0)
  tarnel_warnings(e2e_gui_flow_test)
  add_dependencies(e2e_gui_flow_test tarnel_vst3_VST3 tarnel_feeder_in_bundles)
  add_test(NAME e2e_gui_flow_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:e2e_gui_flow_test>)
  # Checks left out for a stall of the machine itself make the run a skip, as in the host runs.
  set_tests_properties(e2e_gui_flow_test PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ENVIRONMENT "TARNEL_VST3_PLAIN=$<TARGET_FILE:tarnel_vst3_VST3>")
  # The same flow with the host's audio thread asleep 100 ms in one block: a block of ours, so the
  # flow must fail on it, never skip.
  add_test(NAME e2e_gui_flow_judges_a_blocked_stall COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:e2e_gui_flow_test>)
  set_tests_properties(e2e_gui_flow_judges_a_blocked_stall PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
    PASS_REGULAR_EXPRESSION "Which is: [1-9][0-9]*\n  0\n[0-9]+ late blocks? of [0-9]+ \\([1-9][0-9]* ours\\): block 400 [^;]*: ours"
    ENVIRONMENT "TARNEL_VST3_PLAIN=$<TARGET_FILE:tarnel_vst3_VST3>;TARNEL_HOST_HOLD_BLOCK=400:100")
endif()
