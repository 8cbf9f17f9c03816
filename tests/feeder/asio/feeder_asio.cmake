# builds for: windows
# The real Windows feeder over the test ASIO driver. Both programs write the prefix's registry.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_asio_feeder_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/asio_feeder_peer.cpp)
target_include_directories(tarnel_asio_feeder_peer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_asio_feeder_peer PUBLIC tarnel_adc_win tarnel_ipc_json advapi32)
tarnel_warnings(tarnel_asio_feeder_peer)

tarnel_add_test(NAME feeder_asio_e2e_test LABEL e2e WINE_REGISTRY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_asio_e2e_test.cpp
  LIBS tarnel_asio_feeder_peer)
add_dependencies(feeder_asio_e2e_test tarnel-feeder tarnel_test_asio)

tarnel_add_test(NAME feeder_asio_test LABEL feeder WINE_REGISTRY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feeder_asio_test.cpp
  LIBS tarnel_asio_feeder_peer tarnel_asio_devices)
add_dependencies(feeder_asio_test tarnel-feeder tarnel_test_asio)

tarnel_add_test(NAME asio_buffers_test LABEL feeder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/asio_buffers_test.cpp
  LIBS tarnel_asio_devices)
