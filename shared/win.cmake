# builds for: windows
# tarnel_win: the Windows services shared by the feeder and the plug-in's Windows layer: the hidden
# dispatch window, the threaded timer, the COM guard and the text conversions.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_win STATIC
  ${CMAKE_CURRENT_LIST_DIR}/adm_message_window.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/co_initialize_guard.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_convert.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer_threaded.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wide_to_ascii.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_release.win32.cpp)
target_include_directories(tarnel_win PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_win PUBLIC tarnel_lgr Threads::Threads user32 ole32 winmm)
tarnel_warnings(tarnel_win)
