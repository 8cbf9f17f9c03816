# Tests of the feeder client (label feeder).
tarnel_add_test(NAME adc_deliver_change_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_deliver_change_test.cpp
  LIBS tarnel_adc)
tarnel_add_test(NAME adc_subprocess_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_subprocess_test.cpp
  LIBS tarnel_adc)
tarnel_add_test(NAME adc_scripted_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_scripted_test.cpp
  LIBS tarnel_adc)
if(TARGET tarnel-feeder)
  tarnel_add_test(NAME adc_feeder_test LABEL feeder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_feeder_test.cpp
    LIBS tarnel_adc)
  target_compile_definitions(adc_feeder_test PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
  add_dependencies(adc_feeder_test tarnel-feeder)
  # Ten seconds of real-time streaming: alone, so that other tests do not take its cores.
  set_tests_properties(adc_feeder_test PROPERTIES RUN_SERIAL TRUE)
endif()
