# The strict command-line reader, and a table of bad command lines for the programs that use it.
if(NOT TARGET tarnel-audio-server)
  return()
endif()
tarnel_add_test(NAME cmd_line_test LABEL runtime
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmd_line_test.cpp LIBS tarnel_runtime)
target_compile_definitions(cmd_line_test PRIVATE
  TARNEL_AUDIO_SERVER="$<TARGET_FILE:tarnel-audio-server>" TARNEL_AUDIO_APP="$<TARGET_FILE:tarnel-audio-app>")
add_dependencies(cmd_line_test tarnel-audio-server tarnel-audio-app)
if(TARGET tarnel-host)
  target_compile_definitions(cmd_line_test PRIVATE TARNEL_HOST="$<TARGET_FILE:tarnel-host>")
  add_dependencies(cmd_line_test tarnel-host)
endif()
if(TARGET tarnel-feeder)
  target_compile_definitions(cmd_line_test PRIVATE TARNEL_FEEDER="$<TARGET_FILE:tarnel-feeder>")
  add_dependencies(cmd_line_test tarnel-feeder)
endif()
