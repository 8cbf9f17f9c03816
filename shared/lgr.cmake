# builds for: posix windows
add_library(tarnel_lgr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lgr.descr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lgr_debug_output.none.cpp)
if(TARNEL_WINDOWS)
  target_sources(tarnel_lgr PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/lgr_open_file.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_time.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_utc.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rt_trace.none.cpp)
else()
  target_sources(tarnel_lgr PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/lgr_open_file.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_time.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/time_utc.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rt_trace.posix.cpp)
endif()
target_include_directories(tarnel_lgr PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_lgr PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
tarnel_warnings(tarnel_lgr)
