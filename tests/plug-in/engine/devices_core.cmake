# The engine's device logic in plain C++: choices, change masks, latency, measurement, state chunk.
tarnel_add_test(NAME engine_devices_core_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_core_test.cpp
  LIBS tarnel_engine_devices)
