# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME feeder_win_start_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_win_start_test.cpp ${PROJECT_SOURCE_DIR}/tests/shared/ipc/win_pipe_peer.cpp
  LIBS tarnel_adc_win)
