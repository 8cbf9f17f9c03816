# The feeder client's sample round trip against a bare socket-pair ping-pong.
tarnel_add_bench(NAME adc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/adc_bench.cpp LIBS tarnel_adc)
