# tarnel-host --file refusing what the player's checks refuse, as a program.
if(NOT TARGET tarnel-host)
  return()
endif()
tarnel_add_test(NAME host_file_test LABEL engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_file_test.cpp)
target_compile_definitions(host_file_test PRIVATE TARNEL_HOST="$<TARGET_FILE:tarnel-host>")
add_dependencies(host_file_test tarnel-host)
