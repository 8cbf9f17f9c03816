# Tests of tarnel_runtime's thread utilities.
tarnel_add_test(NAME threading_utils_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threading_utils_test.cpp LIBS tarnel_runtime)
