# libFuzzer targets of the feeder protocol's parsers (fuzz preset only). The parsers' sources are
# compiled into each target, so that the fuzzer's coverage instrumentation sees them.
set(fuzz_cmd_json_dir ${PROJECT_SOURCE_DIR}/shared/ipc)
tarnel_add_fuzz(NAME fuzz_cmd_json_parse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cmd_json_parse.cpp ${fuzz_cmd_json_dir}/cmd_json.cpp
  LIBS tarnel_lgr nlohmann_json::nlohmann_json)
tarnel_add_fuzz(NAME fuzz_cmd_samples
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cmd_samples.cpp ${fuzz_cmd_json_dir}/cmd_samples.cpp
  LIBS tarnel_lgr)
