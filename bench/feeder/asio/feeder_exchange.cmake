# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_bench(NAME feeder_exchange_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_exchange_bench.cpp
  LIBS tarnel_asio_feeder_peer)
if(TARGET feeder_exchange_bench)
  add_dependencies(feeder_exchange_bench tarnel-feeder tarnel_test_asio)
endif()
