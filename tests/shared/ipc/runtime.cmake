# Tests of tarnel_runtime's sockets (runtime), frames, tickets and the command endpoint (ipc).
tarnel_add_test(NAME unix_domain_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unix_domain_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_ticket_id_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_ticket_id_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_endpoint_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_endpoint_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_endpoint_stress_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_endpoint_stress_test.cpp LIBS tarnel_runtime TIMEOUT 600)
