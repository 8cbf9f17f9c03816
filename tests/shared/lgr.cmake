tarnel_add_test(NAME lgr_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lgr_test.cpp
  LIBS tarnel_lgr)
