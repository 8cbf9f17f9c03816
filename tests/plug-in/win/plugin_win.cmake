# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME adm_dispatch_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/adm_dispatch_test.cpp
  LIBS tarnel_plugin_win)
