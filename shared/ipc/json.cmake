# builds for: posix windows
# The JSON command layer and the feeder command set, shared by the plug-in's feeder client and the
# feeder: opcodes, keys, change bits, stream names, the samples frame codec, JSON frames and the
# JSON endpoint over the runtime's command endpoint.
add_library(tarnel_ipc_json STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cmd_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_json_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_samples.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_stream_name.cpp)
target_include_directories(tarnel_ipc_json PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_ipc_json PUBLIC tarnel_runtime tarnel_lgr nlohmann_json::nlohmann_json)
tarnel_warnings(tarnel_ipc_json)
