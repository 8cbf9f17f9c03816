# Tests of the JSON command layer, the feeder command set and the subscriber list.
tarnel_add_test(NAME test_cmd_samples LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_samples_test.cpp
  LIBS tarnel_ipc_json)
tarnel_add_test(NAME test_cmd_json LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_json_test.cpp
  LIBS tarnel_ipc_json)
tarnel_add_test(NAME test_mt_notification LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mt_notification_test.cpp
  LIBS tarnel_devapi)
tarnel_add_test(NAME test_cmd_json_endpoint LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_json_endpoint_test.cpp
  LIBS tarnel_ipc_json)
