# builds for: windows
# The WASAPI stream's packet paths on the fake audio engine against a memcpy of the same bytes.
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_bench(NAME wasapi_packet_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wasapi_packet_bench.cpp
  LIBS tarnel_plugin_win)
