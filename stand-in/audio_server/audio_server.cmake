# tarnel_as_harness: the test audio server as a library (loads a driver bundle, plays the host);
# tarnel-audio-server: the program around it, built beside tarnel-host.
add_library(tarnel_as_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/as_harness.cpp ${CMAKE_CURRENT_LIST_DIR}/as_io.cpp ${CMAKE_CURRENT_LIST_DIR}/as_apps.cpp)
target_include_directories(tarnel_as_harness PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/stand-in)
target_link_libraries(tarnel_as_harness PUBLIC tarnel_as_standin tarnel_runtime nlohmann_json::nlohmann_json Threads::Threads ${CMAKE_DL_LIBS})
tarnel_warnings(tarnel_as_harness)

add_executable(tarnel-audio-server ${CMAKE_CURRENT_LIST_DIR}/tarnel_audio_server.cpp)
target_link_libraries(tarnel-audio-server PRIVATE tarnel_as_harness)
set_target_properties(tarnel-audio-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
add_dependencies(tarnel-audio-server tarnel-io-driver)
tarnel_warnings(tarnel-audio-server)

add_executable(tarnel-audio-app ${CMAKE_CURRENT_LIST_DIR}/tarnel_audio_app.cpp ${CMAKE_CURRENT_LIST_DIR}/play_file.cpp)
target_link_libraries(tarnel-audio-app PRIVATE tarnel_runtime tarnel_audio_file_scan)
target_include_directories(tarnel-audio-app PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(tarnel-audio-app PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
tarnel_warnings(tarnel-audio-app)
