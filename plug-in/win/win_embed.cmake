# builds for: windows
# tarnel_win_embed: the editor's native windows embedded in the editor's window (layered children,
# the parent's subclass procedure, the UI event loop of its deferred repaints) and the choice of the
# editor's font family. Plain Win32; the host's type is a link-time seam (shared::host_type): in the
# JUCE builds tarnel_win_host_type defines it from JUCE's host detection, and a program that defines
# its own (a test) never pulls that one in.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_win_embed STATIC
  ${CMAKE_CURRENT_LIST_DIR}/child_windows.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_event_loop.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font_choice.win32.cpp)
target_include_directories(tarnel_win_embed PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_win_embed PUBLIC tarnel_win tarnel_lgr user32 gdi32)
tarnel_warnings(tarnel_win_embed)

if(TARNEL_WITH_JUCE)
  add_library(tarnel_win_host_type STATIC ${CMAKE_CURRENT_LIST_DIR}/host_type.juce.win32.cpp)
  target_include_directories(tarnel_win_host_type PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_win_host_type PUBLIC tarnel_juce)
  tarnel_warnings(tarnel_win_host_type)
  target_link_libraries(tarnel_win_embed PUBLIC tarnel_win_host_type)
endif()
