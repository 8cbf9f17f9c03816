# builds for: posix windows
# tarnel_asio_core: the portable core of the feeder's ASIO layer (driver interface declaration,
# sample converters, callback sets, capability lists, device lock). It calls no driver, so it
# builds natively (sanitizers) as well as under the mingw toolchain.
add_library(tarnel_asio_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/asio_callback_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_caps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asio_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_lock.cpp)
target_include_directories(tarnel_asio_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_asio_core PUBLIC tarnel_lgr Threads::Threads)
tarnel_warnings(tarnel_asio_core)

# tarnel_asio_devices: the ASIO device layer of the Windows feeder (registry list, device contexts,
# start and stop, buffer switch, change dispatch) over the portable core.
if(TARNEL_WINDOWS)
  add_library(tarnel_asio_devices STATIC
    ${CMAKE_CURRENT_LIST_DIR}/adm.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ad_context.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ad_dispatch.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ad_start_stop.win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/asio_buffers.win32.cpp)
  target_include_directories(tarnel_asio_devices PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_asio_devices PUBLIC tarnel_asio_core tarnel_devapi tarnel_win ole32 advapi32)
  tarnel_warnings(tarnel_asio_devices)
endif()
