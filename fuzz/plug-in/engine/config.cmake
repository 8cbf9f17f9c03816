# The reader of config.json (fuzz preset only): the text check, the JSON parser and the key rules,
# their sources compiled into the target so that the fuzzer's coverage sees them.
tarnel_add_fuzz(NAME fuzz_config_parse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_config_parse.cpp ${PROJECT_SOURCE_DIR}/plug-in/engine/config.common.cpp
    ${PROJECT_SOURCE_DIR}/shared/decimal_number.cpp
  LIBS tarnel_runtime tarnel_lgr nlohmann_json::nlohmann_json)
