# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME feeder_win_start_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_win_start_test.cpp ${PROJECT_SOURCE_DIR}/tests/shared/ipc/win_pipe_peer.cpp
  LIBS tarnel_adc_win)

tarnel_add_test(NAME feeder_win_real_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_win_real_test.cpp ${PROJECT_SOURCE_DIR}/tests/shared/ipc/win_pipe_peer.cpp
  LIBS tarnel_adc_win)
add_dependencies(feeder_win_real_test tarnel-feeder)
set_tests_properties(feeder_win_real_test PROPERTIES ENVIRONMENT "GTEST_BRIEF=1;GTEST_FILTER=-feeder_win_null_handles.*")
# Its feeder lists the prefix's drivers: none while no other program has registered one.
set_tests_properties(feeder_win_real_test PROPERTIES RESOURCE_LOCK wine_registry)
# Wine writes a program's debugger output to the Unix standard error of the process tree.
add_test(NAME feeder_win_null_handles_test COMMAND feeder_win_real_test --gtest_filter=feeder_win_null_handles.*)
set_tests_properties(feeder_win_null_handles_test PROPERTIES LABELS "feeder;wine"
  ENVIRONMENT "WINEDEBUG=-all,+debugstr"
  PASS_REGULAR_EXPRESSION "OutputDebugStringA \"the tarnel-feeder was launched"
  FAIL_REGULAR_EXPRESSION "FAILED")

tarnel_add_test(NAME adc_win_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_win_test.cpp ${PROJECT_SOURCE_DIR}/tests/shared/ipc/win_pipe_peer.cpp
  LIBS tarnel_adc_win tarnel_win)

tarnel_add_test(NAME adc_win_feeder_test LABEL feeder WINE_REGISTRY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_win_feeder_test.cpp
  LIBS tarnel_asio_feeder_peer tarnel_adc_win)
add_dependencies(adc_win_feeder_test tarnel-feeder tarnel_test_asio)
