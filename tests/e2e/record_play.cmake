# Record the external input for 2 s through the processor's road, then play the recording to the
# external output: the real tarnel-feeder's loopback device, blocks paced in real time.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME e2e_record_play_test LABEL e2e
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_play_test.cpp
    LIBS tarnel_vst3 tarnel_stall_witness
    TIMEOUT 120)
  target_compile_definitions(e2e_record_play_test PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
  add_dependencies(e2e_record_play_test tarnel-feeder)
  set_tests_properties(e2e_record_play_test PROPERTIES RUN_SERIAL TRUE)
endif()
