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
