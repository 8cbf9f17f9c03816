# builds for: windows
# tarnel_test_asio.dll: the test ASIO driver that the feeder's Windows tests register in the wine
# prefix. It reads its device with the stand-in's description parser.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_test_asio SHARED
  ${CMAKE_CURRENT_LIST_DIR}/test_asio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_asio.def
  ${PROJECT_SOURCE_DIR}/stand-in/standin_device_desc.cpp
  ${PROJECT_SOURCE_DIR}/shared/io/small_file.win32.cpp)
set_target_properties(tarnel_test_asio PROPERTIES PREFIX "" OUTPUT_NAME tarnel_test_asio)
target_include_directories(tarnel_test_asio PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_test_asio PRIVATE tarnel_lgr nlohmann_json::nlohmann_json Threads::Threads ole32 advapi32)
tarnel_warnings(tarnel_test_asio)
