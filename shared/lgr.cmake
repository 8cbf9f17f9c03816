add_library(tarnel_lgr STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lgr.descr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lgr_debug_output.none.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt_trace.cpp)
target_include_directories(tarnel_lgr PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_lgr PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
tarnel_warnings(tarnel_lgr)
