# Tests of the platform stand-in library.
tarnel_add_test(NAME as_standin_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/as_standin_test.cpp LIBS tarnel_as_standin)
