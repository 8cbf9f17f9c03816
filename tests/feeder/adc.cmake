# Tests of the feeder client (label feeder).
tarnel_add_test(NAME test_adc_deliver_change LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_deliver_change_test.cpp
  LIBS tarnel_adc)
tarnel_add_test(NAME test_adc_subprocess LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_subprocess_test.cpp
  LIBS tarnel_adc)
tarnel_add_test(NAME test_adc_scripted LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_scripted_test.cpp
  LIBS tarnel_adc)
if(TARGET tarnel-feeder)
  tarnel_add_test(NAME test_adc_feeder LABEL feeder
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_feeder_test.cpp
    LIBS tarnel_adc)
  target_compile_definitions(test_adc_feeder PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
  add_dependencies(test_adc_feeder tarnel-feeder)
endif()
