# tarnel_runtime: descriptor and thread utilities, UNIX-domain sockets, frames, tickets and the
# POSIX command endpoint.

add_library(tarnel_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/io/fd_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/syslog_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threading_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threading_utils.posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_ticket_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/cmd_endpoint.posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc/unix_domain_server.cpp
)
target_include_directories(tarnel_runtime PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_runtime PUBLIC tarnel_lgr Threads::Threads)
tarnel_warnings(tarnel_runtime)
