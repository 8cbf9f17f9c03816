tarnel_add_bench(NAME cmd_json_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_json_bench.cpp
  LIBS tarnel_ipc_json)
