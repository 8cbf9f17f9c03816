# builds for: posix windows
# The device access API (declarations, callback and listener interfaces, the subscriber list).
# Header-only: each back-end links it and defines the functions.
add_library(tarnel_devapi INTERFACE)
target_include_directories(tarnel_devapi INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_devapi INTERFACE Threads::Threads)
