# The processor with external devices: state chunk, loopback round trips against the real
# tarnel-feeder, device switching while blocks run, a feeder killed mid-run.
if(TARNEL_WITH_JUCE)
  foreach(tarnel_pdt_variant IN ITEMS tarnel_vst3 tarnel_midi_vst3)
    tarnel_add_test(NAME engine_processor_devices_${tarnel_pdt_variant}_test LABEL engine
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_devices_test.cpp
      LIBS ${tarnel_pdt_variant} tarnel_stall_witness
      TIMEOUT 300)
    target_compile_definitions(engine_processor_devices_${tarnel_pdt_variant}_test PRIVATE
      TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
    add_dependencies(engine_processor_devices_${tarnel_pdt_variant}_test tarnel-feeder)
    # Real-time loops through the feeder: alone, so that other tests do not take their cores.
    set_tests_properties(engine_processor_devices_${tarnel_pdt_variant}_test PROPERTIES RUN_SERIAL TRUE)
  endforeach()
endif()
