# Tests of the driver framework (in-process, with a test driver and test objects).
tarnel_add_test(NAME driver_fw_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_fw_test.cpp LIBS tarnel_driver_fw
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/driver_fw_test.syslog")
tarnel_add_test(NAME vl_fader_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vl_fader_test.cpp LIBS tarnel_driver_fw)
tarnel_add_test(NAME vl_device_clock_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vl_device_clock_test.cpp LIBS tarnel_driver_fw)
