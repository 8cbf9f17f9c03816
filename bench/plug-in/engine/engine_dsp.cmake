tarnel_add_bench(NAME engine_dsp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_dsp_bench.cpp
  LIBS tarnel_dsp)
