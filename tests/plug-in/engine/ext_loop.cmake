# The external paths' transfers and re-priming under a device thread, the road and a switching
# thread (also under the thread sanitizer).
tarnel_add_test(NAME engine_ext_loop_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext_loop_stress_test.cpp
  LIBS tarnel_engine_devices)
# A resampled loop through one device in simulated time under jitter: no dropout over 10 s.
tarnel_add_test(NAME resampled_loop_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resampled_loop_test.cpp
  LIBS tarnel_engine_devices tarnel_dsp)
# A loop whose host clock drifts off the device's, in simulated time: one loss each time the
# drift uses up the FIFOs' margin, and the delay back after each.
tarnel_add_test(NAME drift_loop_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/drift_loop_test.cpp
  LIBS tarnel_engine_devices)
