# Tests of the Tarnel IO module through the test audio server.
set(tarnel_io_test_bundle "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
foreach(t tarnel_io_driver_test tarnel_io_reload_test tarnel_io_device_test client_counter_test)
  tarnel_add_test(NAME ${t} LABEL driver
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp LIBS tarnel_as_harness
    ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/${t}.syslog;TARNEL_IO_INSTANCE=t${t}")
  target_compile_definitions(${t} PRIVATE TARNEL_IO_BUNDLE="${tarnel_io_test_bundle}"
    TARNEL_IO_TEST_CLIENT="$<TARGET_FILE:tarnel_io_test_client>")
  target_link_libraries(${t} PRIVATE tarnel_io_data rt)
  add_dependencies(${t} tarnel-io-driver tarnel_io_test_client)
endforeach()

add_executable(tarnel_io_test_client ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_test_client.cpp)
target_link_libraries(tarnel_io_test_client PRIVATE tarnel_io_data rt)
target_include_directories(tarnel_io_test_client PRIVATE ${PROJECT_SOURCE_DIR})
tarnel_warnings(tarnel_io_test_client)

tarnel_add_test(NAME tarnel_io_shm_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_shm_test.cpp LIBS tarnel_io_data tarnel_as_harness rt
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/tarnel_io_shm_test.syslog;TARNEL_IO_INSTANCE=tshm")
target_compile_definitions(tarnel_io_shm_test PRIVATE TARNEL_IO_TEST_CLIENT="$<TARGET_FILE:tarnel_io_test_client>")
add_dependencies(tarnel_io_shm_test tarnel_io_test_client)

tarnel_add_test(NAME tarnel_io_io_test LABEL driver TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_io_test.cpp LIBS tarnel_as_harness tarnel_io_data tarnel_stall_witness rt
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/tarnel_io_io_test.syslog;TARNEL_IO_INSTANCE=tio")
target_compile_definitions(tarnel_io_io_test PRIVATE TARNEL_IO_BUNDLE="${tarnel_io_test_bundle}"
  TARNEL_IO_TEST_CLIENT="$<TARGET_FILE:tarnel_io_test_client>")
add_dependencies(tarnel_io_io_test tarnel-io-driver tarnel_io_test_client)
# IO cycles paced in real time with client processes: alone, so that other tests do not take
# their cores.
set_tests_properties(tarnel_io_io_test PROPERTIES RUN_SERIAL TRUE)

# A stranger's actions on the shared memory, with the real driver and a plug-in's client in this
# process.
tarnel_add_test(NAME tarnel_io_hostile_test LABEL driver TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_io_hostile_test.cpp LIBS tarnel_as_harness tarnel_vdev_client tarnel_io_data rt
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/tarnel_io_hostile_test.syslog;TARNEL_IO_INSTANCE=thostile")
target_compile_definitions(tarnel_io_hostile_test PRIVATE TARNEL_IO_BUNDLE="${tarnel_io_test_bundle}")
add_dependencies(tarnel_io_hostile_test tarnel-io-driver)

# The connection server without the module: removals and their log line.
tarnel_add_test(NAME client_counter_removal_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_counter_removal_test.cpp ${PROJECT_SOURCE_DIR}/driver/shared/client_counter.posix.cpp
  LIBS tarnel_driver_fw tarnel_as_harness tarnel_io_data rt
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/client_counter_removal_test.syslog")

# The connection server without the module: clients whose sockets fill.
tarnel_add_test(NAME client_counter_full_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_counter_full_test.cpp ${PROJECT_SOURCE_DIR}/driver/shared/client_counter.posix.cpp
  LIBS tarnel_driver_fw tarnel_as_harness tarnel_io_data tarnel_stall_witness rt
  ENV "TARNEL_SYSLOG_FILE=${CMAKE_CURRENT_BINARY_DIR}/client_counter_full_test.syslog")
