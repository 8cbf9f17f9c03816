# run_paced and its verdicts against a fake processor: a block of ours that blocks fails the case,
# the machine's stall (a thread above the witness on the loop's CPU) skips it.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_paced_run_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/paced_run_test.cpp
    LIBS tarnel_juce tarnel_runtime tarnel_stall_witness
    TIMEOUT 60)
  target_compile_definitions(engine_paced_run_test PRIVATE TARNEL_MIDI_VARIANT=0)
  set_tests_properties(engine_paced_run_test PROPERTIES RUN_SERIAL TRUE)
endif()
