# builds for: windows
# The Windows client's device stream through the real feeder against a bare pipe round trip.
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_bench(NAME adc_win_stream_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_win_stream_bench.cpp
  LIBS tarnel_asio_feeder_peer tarnel_adc_win)
if(TARGET adc_win_stream_bench)
  add_dependencies(adc_win_stream_bench tarnel-feeder tarnel_test_asio)
endif()
