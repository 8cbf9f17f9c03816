# builds for: posix windows
tarnel_add_test(NAME asio_core_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio_convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_caps_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_callback_sets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_lock_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_time_test.cpp
  LIBS tarnel_asio_core)
# Its lock stress measures waits: under wine it runs alone, not beside the other wine programs.
if(TARNEL_WINDOWS)
  set_tests_properties(asio_core_test PROPERTIES RUN_SERIAL TRUE)
endif()
