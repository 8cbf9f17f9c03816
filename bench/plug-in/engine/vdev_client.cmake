# The virtual device client's handlers beside memcpy, and its notification latency beside a bare
# socket ping.
tarnel_add_bench(NAME vdev_client_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdev_client_bench.cpp
  LIBS tarnel_vdev_client tarnel_io_data)
