# builds for: windows
# The composite manager over the real tarnel-feeder.exe with the test ASIO driver, and the WASAPI
# back-end on its fakes.
if(NOT TARNEL_WINDOWS)
  return()
endif()
tarnel_add_test(NAME composite_test LABEL feeder WINE_REGISTRY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/composite_test.cpp
  LIBS tarnel_devices_win tarnel_asio_feeder_peer)
add_dependencies(composite_test tarnel-feeder tarnel_test_asio)
tarnel_add_test(NAME composite_lifetime_test LABEL feeder WINE_REGISTRY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/composite_lifetime_test.cpp
  LIBS tarnel_devices_win tarnel_asio_feeder_peer)
add_dependencies(composite_lifetime_test tarnel-feeder)
