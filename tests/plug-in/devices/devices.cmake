# The device access API's subscriber list.
tarnel_add_test(NAME mt_notification_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mt_notification_test.cpp
  LIBS tarnel_devapi)
