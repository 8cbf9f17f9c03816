# builds for: windows
# tarnel_plugin_loader: the plug-in's delayed libraries: the product library loader, the delay-load
# hook that uses it, and the construction-time check that libsoxr.dll is there.
if(NOT TARNEL_WINDOWS)
  return()
endif()
add_library(tarnel_plugin_loader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/product_library.win32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delayed_libraries.win32.cpp)
target_include_directories(tarnel_plugin_loader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_plugin_loader PUBLIC tarnel_lgr shell32)
tarnel_warnings(tarnel_plugin_loader)
