# Benchmarks of the driver: the gain ramp, property dispatch through the module, IO cycles, IO
# with idle connections, rounds of loading and unloading the module.
tarnel_add_bench(NAME fader_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fader_bench.cpp LIBS tarnel_driver_fw)
tarnel_add_bench(NAME property_dispatch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/property_dispatch_bench.cpp
  LIBS tarnel_driver_fw tarnel_as_harness)
tarnel_add_bench(NAME io_cycle_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_cycle_bench.cpp
  LIBS tarnel_as_harness tarnel_io_data rt)
tarnel_add_bench(NAME idle_clients_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/idle_clients_bench.cpp
  LIBS tarnel_as_harness tarnel_io_data rt)
tarnel_add_bench(NAME reload_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/reload_bench.cpp
  LIBS tarnel_as_harness tarnel_io_data rt ${CMAKE_DL_LIBS})
if(TARNEL_WITH_BENCH)
  foreach(b property_dispatch_bench io_cycle_bench idle_clients_bench reload_bench)
    target_compile_definitions(${b} PRIVATE TARNEL_IO_BUNDLE="${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
    add_dependencies(${b} tarnel-io-driver)
  endforeach()
endif()
