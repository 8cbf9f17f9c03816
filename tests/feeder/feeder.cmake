tarnel_add_test(NAME feeder_process_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_child.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_queue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/feeder_protocol_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/feeder_stream_test.cpp
  LIBS tarnel_ipc_json tarnel_runtime tarnel_stall_witness)
target_compile_definitions(feeder_process_test PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
add_dependencies(feeder_process_test tarnel-feeder)

tarnel_add_test(NAME feeder_sink_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_sink_test.cpp
  LIBS tarnel_feeder_sink tarnel_standin_devices)
