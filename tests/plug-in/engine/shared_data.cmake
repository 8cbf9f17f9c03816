# The virtual device client, portable (also under the sanitizers). Its cases use a device
# instance of their own, except the one with the default socket and shared-memory names, which
# runs as an entry of its own under a lock.
tarnel_add_test(NAME engine_shared_data_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_data_test.cpp
  LIBS tarnel_vdev_client tarnel_io_data
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/engine_shared_data_test.syslog"
      "GTEST_FILTER=-client_without_driver.*"
  TIMEOUT 120)
add_test(NAME engine_shared_data_default_names_test
  COMMAND engine_shared_data_test --gtest_filter=client_without_driver.*)
set_tests_properties(engine_shared_data_default_names_test PROPERTIES
  LABELS engine TIMEOUT 60 RESOURCE_LOCK tarnel_io_default_names)

# Clients against the real driver, loaded in the test's process by the audio server's harness.
tarnel_add_test(NAME engine_shared_data_driver_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_data_driver_test.cpp
  LIBS tarnel_vdev_client tarnel_io_data tarnel_as_harness rt
  ENV "TARNEL_IO_INSTANCE=vdcdrv"
  TIMEOUT 60)
target_compile_definitions(engine_shared_data_driver_test PRIVATE
  TARNEL_IO_BUNDLE="${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
add_dependencies(engine_shared_data_driver_test tarnel-io-driver)

# Clients made, used and ended by threads that end, many at a time, against the real driver.
tarnel_add_test(NAME engine_shared_data_threads_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_data_threads_test.cpp
  LIBS tarnel_vdev_client tarnel_io_data tarnel_as_harness rt
  ENV "TARNEL_IO_INSTANCE=vdcthr"
  TIMEOUT 120)
target_compile_definitions(engine_shared_data_threads_test PRIVATE
  TARNEL_IO_BUNDLE="${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
add_dependencies(engine_shared_data_threads_test tarnel-io-driver)
