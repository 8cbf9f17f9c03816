# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_bench(NAME win_endpoint_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_endpoint_bench.cpp ${PROJECT_SOURCE_DIR}/tests/shared/ipc/win_pipe_peer.cpp
  LIBS tarnel_runtime)
