tarnel_add_bench(NAME cmd_endpoint_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_endpoint_bench.cpp LIBS tarnel_runtime)
