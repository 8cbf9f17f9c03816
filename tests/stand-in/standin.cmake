tarnel_add_test(NAME standin_devices_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/standin_desc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/standin_engine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/standin_devices_test.cpp
  LIBS tarnel_standin_devices)
