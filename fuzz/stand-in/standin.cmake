# The stand-in devices file parser (fuzz preset only), its source compiled into the target so
# that the fuzzer's coverage sees it.
tarnel_add_fuzz(NAME fuzz_standin_devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_standin_devices.cpp ${PROJECT_SOURCE_DIR}/stand-in/standin_device_desc.cpp
  LIBS tarnel_runtime tarnel_lgr nlohmann_json::nlohmann_json)
