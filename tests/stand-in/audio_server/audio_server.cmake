# Tests of the test audio server as a program, with applications and driver clients.
tarnel_add_test(NAME tarnel_audio_server_test LABEL driver TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnel_audio_server_test.cpp LIBS tarnel_io_data rt
  ENV "TARNEL_IO_INSTANCE=tas")
target_compile_definitions(tarnel_audio_server_test PRIVATE
  TARNEL_AUDIO_SERVER="$<TARGET_FILE:tarnel-audio-server>" TARNEL_AUDIO_APP="$<TARGET_FILE:tarnel-audio-app>"
  TARNEL_IO_TEST_CLIENT="$<TARGET_FILE:tarnel_io_test_client>"
  TARNEL_IO_BUNDLE="${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
add_dependencies(tarnel_audio_server_test tarnel-audio-server tarnel-audio-app tarnel_io_test_client tarnel-io-driver)
# The server's IO thread and its applications run in real time: alone, so that other tests do not
# take their cores.
set_tests_properties(tarnel_audio_server_test PROPERTIES RUN_SERIAL TRUE)

# The file that tarnel-audio-app plays, and the application refusing one; plain C++, also under the
# sanitizers.
tarnel_add_test(NAME play_file_test LABEL driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_file_test.cpp ${PROJECT_SOURCE_DIR}/stand-in/audio_server/play_file.cpp
  LIBS tarnel_audio_file_scan)
target_compile_definitions(play_file_test PRIVATE TARNEL_AUDIO_APP="$<TARGET_FILE:tarnel-audio-app>")
add_dependencies(play_file_test tarnel-audio-app)
