# Portable engine core: meters, configuration, log files, host utilities (also under the sanitizers).
tarnel_add_test(NAME engine_core_test LABEL engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/meter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_utils_test.cpp
  LIBS tarnel_engine_core)
