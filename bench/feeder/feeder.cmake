tarnel_add_bench(NAME samples_round_trip_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/samples_round_trip_bench.cpp ${PROJECT_SOURCE_DIR}/tests/feeder/feeder_child.cpp
  LIBS tarnel_ipc_json tarnel_runtime)
if(TARGET samples_round_trip_bench)
  target_compile_definitions(samples_round_trip_bench PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
  add_dependencies(samples_round_trip_bench tarnel-feeder)
endif()
