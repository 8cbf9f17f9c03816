tarnel_add_test(NAME fd_utils_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fd_utils_test.cpp LIBS tarnel_runtime)
