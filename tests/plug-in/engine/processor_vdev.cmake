# The processor on the virtual device, against the real driver in a tarnel-audio-server child.
# Real-time blocks: alone.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME engine_processor_vdev_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_vdev_test.cpp
    LIBS tarnel_vst3 tarnel_io_data tarnel_stall_witness
    TIMEOUT 120)
  target_compile_definitions(engine_processor_vdev_test PRIVATE
    TARNEL_AUDIO_SERVER="$<TARGET_FILE:tarnel-audio-server>"
    TARNEL_IO_BUNDLE="${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
  add_dependencies(engine_processor_vdev_test tarnel-audio-server tarnel-io-driver)
  set_tests_properties(engine_processor_vdev_test PROPERTIES RUN_SERIAL TRUE)
endif()
