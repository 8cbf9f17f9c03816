# builds for: windows
# tarnel-stall-watch, a Linux program: scripts/wine-run runs it beside a Windows test that asks for
# it (TARNEL_STALL_WATCH in the test's environment) and hands the test its log (TARNEL_STALL_LOG).
if(NOT TARNEL_WINDOWS)
  return()
endif()
include(ExternalProject)
ExternalProject_Add(tarnel_stall_watch
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/native-stall-watch
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
