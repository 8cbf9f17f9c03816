# tarnel_vdev_client: the plug-in's client of the Tarnel IO device (shared memory and the driver's
# notifications), plain C++, also under the sanitizers.
add_library(tarnel_vdev_client STATIC ${CMAKE_CURRENT_LIST_DIR}/shared_data.cpp)
target_include_directories(tarnel_vdev_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_vdev_client PUBLIC tarnel_io_data tarnel_runtime tarnel_devapi)
tarnel_warnings(tarnel_vdev_client)
