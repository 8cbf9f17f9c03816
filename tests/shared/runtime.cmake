# Tests of tarnel_runtime: descriptors, sockets and threads (runtime), frames and the endpoint (ipc).
set(tarnel_runtime_tests_dir ${CMAKE_CURRENT_LIST_DIR})

tarnel_add_test(NAME fd_utils_test LABEL runtime
  SOURCES ${tarnel_runtime_tests_dir}/fd_utils_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME unix_domain_test LABEL runtime
  SOURCES ${tarnel_runtime_tests_dir}/unix_domain_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME threading_utils_test LABEL runtime
  SOURCES ${tarnel_runtime_tests_dir}/threading_utils_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_ticket_id_test LABEL ipc
  SOURCES ${tarnel_runtime_tests_dir}/cmd_ticket_id_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_endpoint_test LABEL ipc
  SOURCES ${tarnel_runtime_tests_dir}/cmd_endpoint_test.cpp LIBS tarnel_runtime)
tarnel_add_test(NAME cmd_endpoint_stress_test LABEL ipc
  SOURCES ${tarnel_runtime_tests_dir}/cmd_endpoint_stress_test.cpp LIBS tarnel_runtime TIMEOUT 600)
