# builds for: posix windows
tarnel_add_test(NAME asio_core_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio_convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_caps_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_callback_sets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_lock_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/asio_time_test.cpp
  LIBS tarnel_asio_core)
