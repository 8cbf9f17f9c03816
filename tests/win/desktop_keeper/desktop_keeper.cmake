# builds for: windows
# tarnel-wine-desktop.exe: scripts/wine-run starts it once per wine server, so that the prefix's
# desktop is held by a process of its own from the first test to --stop.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_executable(tarnel-wine-desktop ${CMAKE_CURRENT_LIST_DIR}/desktop_keeper.win32.cpp)
target_link_libraries(tarnel-wine-desktop PRIVATE user32)
tarnel_warnings(tarnel-wine-desktop)
