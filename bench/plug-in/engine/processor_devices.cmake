# processBlock with both external paths on a loopback of the real feeder, beside a bare copy.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME processor_devices_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/processor_devices_bench.cpp
    LIBS tarnel_vst3)
  if(TARGET processor_devices_bench)
    target_compile_definitions(processor_devices_bench PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
    add_dependencies(processor_devices_bench tarnel-feeder)
  endif()
endif()
