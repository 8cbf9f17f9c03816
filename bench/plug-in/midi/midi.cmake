tarnel_add_bench(NAME midi_clock_jitter_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_clock_jitter_bench.cpp
  LIBS tarnel_midi_clock)
