# tarnel-host as a process: no X connection in its headless run, and its feeder killed mid-run.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME e2e_host_process_test LABEL e2e TIMEOUT 120
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_process_test.cpp)
  target_compile_definitions(e2e_host_process_test PRIVATE TARNEL_HOST="$<TARGET_FILE:tarnel-host>"
    TARNEL_BUNDLE="${PROJECT_BINARY_DIR}/VST3/Tarnel.vst3")
  add_dependencies(e2e_host_process_test tarnel-host)
  # Real-time runs: alone, so that other tests do not take their cores.
  set_tests_properties(e2e_host_process_test PROPERTIES RUN_SERIAL TRUE)
endif()
