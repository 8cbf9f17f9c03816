# builds for: posix windows
# tarnel_asio_core: the portable core of the feeder's ASIO layer (driver interface declaration,
# sample converters, callback sets, capability lists, device lock). It calls no driver, so it
# builds natively (sanitizers) as well as under the mingw toolchain.
add_library(tarnel_asio_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/asio_callback_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_caps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lock.cpp)
target_include_directories(tarnel_asio_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_asio_core PUBLIC tarnel_lgr Threads::Threads)
tarnel_warnings(tarnel_asio_core)
