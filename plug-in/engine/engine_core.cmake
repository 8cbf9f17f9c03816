# builds for: posix windows
# tarnel_engine_core: the engine's portable core (meters, configuration, log files, host utilities),
# plain C++, also under the sanitizers.
add_library(tarnel_engine_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config.common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_utils.cpp)
if(TARNEL_WINDOWS)
  target_sources(tarnel_engine_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/log_files.win32.cpp)
  target_link_libraries(tarnel_engine_core PUBLIC tarnel_win)
else()
  target_sources(tarnel_engine_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/log_files.posix.cpp)
  # The child-window record; the Windows build embeds the windows instead (plug-in/win/).
  target_sources(tarnel_engine_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_utils.posix.cpp)
endif()
target_include_directories(tarnel_engine_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_engine_core PUBLIC tarnel_lgr tarnel_runtime nlohmann_json::nlohmann_json)
tarnel_warnings(tarnel_engine_core)
