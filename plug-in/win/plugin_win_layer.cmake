# builds for: windows
# tarnel_plugin_win_layer: what the Windows plug-in adds around the portable processor. The files
# under interim/ hold places for pieces still to come; each is deleted when its piece lands.
if(NOT TARNEL_WINDOWS OR NOT TARNEL_WITH_JUCE)
  return()
endif()
add_library(tarnel_plugin_win_layer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/interim/delay_load.interim.win32.cpp)
target_include_directories(tarnel_plugin_win_layer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnel_plugin_win_layer PUBLIC tarnel_plugin_win tarnel_devapi tarnel_lgr shell32)
tarnel_warnings(tarnel_plugin_win_layer)
