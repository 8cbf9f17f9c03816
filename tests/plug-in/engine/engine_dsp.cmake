tarnel_add_test(NAME device_buffer2_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_buffer2_test.cpp
  LIBS tarnel_dsp)
tarnel_add_test(NAME device_buffer2_stress_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_buffer2_stress_test.cpp
  LIBS tarnel_dsp)
tarnel_add_test(NAME resampler_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resampler_test.cpp
  LIBS tarnel_dsp)
tarnel_add_test(NAME engine_dsp_alloc_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_dsp_alloc_test.cpp
  LIBS tarnel_dsp)
