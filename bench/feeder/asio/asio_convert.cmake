# builds for: posix windows
tarnel_add_bench(NAME asio_convert_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio_convert_bench.cpp LIBS tarnel_asio_core)
