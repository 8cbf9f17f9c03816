# Tests of the Tarnel IO module through the test audio server.
set(tarnel_io_test_bundle "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
foreach(t tarnel_io_driver_test tarnel_io_reload_test tarnel_io_device_test)
  tarnel_add_test(NAME ${t} LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS tarnel_as_harness
    ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/${t}.syslog;TARNEL_IO_INSTANCE=t${t}")
  target_compile_definitions(${t} PRIVATE TARNEL_IO_BUNDLE="${tarnel_io_test_bundle}")
  add_dependencies(${t} tarnel-io-driver)
endforeach()
