# Meter maths against a plain scan of the same blocks.
tarnel_add_bench(NAME meter_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/meter_bench.cpp LIBS tarnel_engine_core)
