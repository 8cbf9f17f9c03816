# The state chunk's restore (fuzz preset only): its framing, parsing and the checks of what a chunk
# may set, compiled into the target so that the fuzzer's coverage sees them.
set(fuzz_state_chunk_dir ${PROJECT_SOURCE_DIR}/plug-in/engine)
tarnel_add_fuzz(NAME fuzz_state_chunk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_state_chunk.cpp ${fuzz_state_chunk_dir}/state_chunk.cpp
    ${fuzz_state_chunk_dir}/state_settings.cpp ${fuzz_state_chunk_dir}/device_parameters.cpp
  LIBS tarnel_runtime tarnel_dsp nlohmann_json::nlohmann_json)
