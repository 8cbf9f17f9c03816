# builds for: windows
if(NOT TARNEL_WINDOWS)
  return()
endif()
# Real windows on the run's display (scripts/wine-run starts the wineserver under its Xvfb).
tarnel_add_test(NAME win_embed_test LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/win_embed_test.cpp
  LIBS tarnel_win_embed)
