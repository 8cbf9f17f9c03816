# libtarnel_as_standin.so: the platform stand-in of the audio-server plug-in interface (types and
# constants), the CoreFoundation subset, the task queues and the host clock. Shared, so that a
# loaded driver module and the test audio server see one object model and one set of hooks.
add_library(tarnel_as_standin SHARED
  ${CMAKE_CURRENT_LIST_DIR}/cf_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cf_containers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cf_url_uuid_bundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mach_time.cpp)
target_include_directories(tarnel_as_standin PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/stand-in)
target_link_libraries(tarnel_as_standin PUBLIC Threads::Threads)
set_target_properties(tarnel_as_standin PROPERTIES OUTPUT_NAME tarnel_as_standin
  LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
tarnel_warnings(tarnel_as_standin)
