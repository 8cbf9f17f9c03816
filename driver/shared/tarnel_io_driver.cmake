# tarnel-io-driver: the Tarnel IO audio-server driver module, built as a bundle
# tarnel-io.driver/Contents/{lib/tarnel-io-driver.so, Resources/tarnelIO.icns}. It exports
# `entry_point` alone; the framework and the runtime are linked in statically and hidden, the
# platform stand-in library dynamically (shared with the host that loads the module).
set(tarnel_io_bundle "${PROJECT_BINARY_DIR}/driver/tarnel-io.driver")
add_library(tarnel-io-driver MODULE
  ${CMAKE_CURRENT_LIST_DIR}/vl_tarnel_io_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vl_tarnel_io_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_counter.posix.cpp)
target_include_directories(tarnel-io-driver PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel-io-driver PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarnel_driver_fw>" tarnel_io_data tarnel_as_standin tarnel_runtime rt)
target_compile_options(tarnel-io-driver PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
separate_arguments(tarnel_io_shared_flags UNIX_COMMAND "${CMAKE_SHARED_LINKER_FLAGS}")
target_link_options(tarnel-io-driver PRIVATE ${tarnel_io_shared_flags}
  "-Wl,--exclude-libs,libtarnel_runtime.a:libtarnel_lgr.a:libtarnel_io_data.a"
  "-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/tarnel_io_driver.map" "-Wl,-z,defs")
set_target_properties(tarnel-io-driver PROPERTIES PREFIX "" OUTPUT_NAME tarnel-io-driver
  LIBRARY_OUTPUT_DIRECTORY "${tarnel_io_bundle}/Contents/lib"
  BUILD_RPATH "${PROJECT_BINARY_DIR}/lib"
  LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/tarnel_io_driver.map")
add_custom_command(TARGET tarnel-io-driver POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${tarnel_io_bundle}/Contents/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_CURRENT_LIST_DIR}/resources/tarnelIO.icns"
          "${tarnel_io_bundle}/Contents/Resources/tarnelIO.icns")
tarnel_warnings(tarnel-io-driver)
