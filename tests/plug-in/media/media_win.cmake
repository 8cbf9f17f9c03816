# builds for: windows
# The player's formats under wine: the Windows list and files opened through "Windows Media".
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME engine_player_formats_win_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_formats_win_test.cpp
  LIBS tarnel_media)
