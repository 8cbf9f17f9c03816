# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME win_window_timer_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_window_timer_test.cpp
  LIBS tarnel_win)
# It counts timer ticks: it runs alone, not beside the other wine programs.
set_tests_properties(win_window_timer_test PROPERTIES RUN_SERIAL TRUE)
tarnel_add_test(NAME text_convert_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_convert_test.cpp
  LIBS tarnel_win tarnel_runtime)
tarnel_add_test(NAME threading_utils_win_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threading_utils_win_test.cpp
  LIBS tarnel_runtime)
