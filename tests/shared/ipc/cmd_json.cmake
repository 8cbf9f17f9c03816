# Tests of the JSON command layer and the feeder command set.
tarnel_add_test(NAME cmd_samples_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_samples_test.cpp
  LIBS tarnel_ipc_json)
tarnel_add_test(NAME cmd_json_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_json_test.cpp
  LIBS tarnel_ipc_json)
tarnel_add_test(NAME cmd_json_endpoint_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_json_endpoint_test.cpp
  LIBS tarnel_ipc_json)
