# builds for: windows
# tarnel_vdev_client, Windows form: the plug-in's client of the Tarnel IO kernel driver, under the
# same target name as the POSIX client so that the plug-in links one name on every platform.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_vdev_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device_io.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_data.win32.cpp)
target_include_directories(tarnel_vdev_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_vdev_client PUBLIC tarnel_devapi tarnel_lgr setupapi)
tarnel_warnings(tarnel_vdev_client)
