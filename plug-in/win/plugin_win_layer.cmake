# builds for: windows
# tarnel_plugin_win_layer: what the Windows plug-in adds around the portable processor. The files
# under interim/ hold places for pieces still to come; each is deleted when its piece lands.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
add_library(tarnel_plugin_win_layer INTERFACE)
# The delay-load hook must be an object of the module itself: libmingwex holds a default
# definition that a hook inside a static library would lose to.
target_sources(tarnel_plugin_win_layer INTERFACE
  ${CMAKE_CURRENT_LIST_DIR}/interim/delay_load.interim.win32.cpp)
target_include_directories(tarnel_plugin_win_layer INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_plugin_win_layer INTERFACE tarnel_plugin_win tarnel_devapi tarnel_lgr shell32)
