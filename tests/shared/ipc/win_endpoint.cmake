# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME win_endpoint_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_endpoint_test.cpp ${CMAKE_CURRENT_LIST_DIR}/win_pipe_peer.cpp
  LIBS tarnel_runtime)
tarnel_add_test(NAME pipe_server_test LABEL ipc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_server_test.cpp ${CMAKE_CURRENT_LIST_DIR}/win_pipe_peer.cpp
  LIBS tarnel_runtime)
