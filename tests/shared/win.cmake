# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME win_window_timer_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_window_timer_test.cpp
  LIBS tarnel_win)
# It counts timer ticks: it runs alone, not beside the other wine programs.
set_tests_properties(win_window_timer_test PROPERTIES RUN_SERIAL TRUE)
