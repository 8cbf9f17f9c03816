# builds for: posix windows
# tarnel_runtime: descriptor and thread utilities, stream connections, frames, tickets and the
# command endpoint: UNIX-domain sockets on POSIX, named pipes with overlapped I/O on Windows.

if(TARNEL_WINDOWS)
  add_library(tarnel_runtime STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cmd_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decimal_number.cpp
    ${CMAKE_CURRENT_LIST_DIR}/threading_utils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/threading_utils.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/io/small_file.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_ticket_id.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_endpoint.common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_endpoint.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_connection.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_server.win32.cpp
  )
else()
  add_library(tarnel_runtime STATIC
    ${CMAKE_CURRENT_LIST_DIR}/io/fd_utils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/io/small_file.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_line.cpp
    ${CMAKE_CURRENT_LIST_DIR}/syslog_notice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/decimal_number.cpp
    ${CMAKE_CURRENT_LIST_DIR}/threading_utils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/threading_utils.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_ticket_id.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_endpoint.common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_endpoint.posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_server.cpp
  )
endif()
target_include_directories(tarnel_runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_runtime PUBLIC tarnel_lgr Threads::Threads)
if(TARNEL_WINDOWS)
  target_link_libraries(tarnel_runtime PUBLIC avrt)
endif()
tarnel_warnings(tarnel_runtime)
