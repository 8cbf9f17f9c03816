# builds for: posix windows
# tarnel_gui_kit: the widget kit the editor is built from (layout blocks, images, labels, fields,
# buttons, menus, switches, look-and-feels, pop-up windows and messages, meter and wave form views,
# redraw manager). JUCE only; everything runs on the message thread.

if(TARNEL_WITH_JUCE)
  if(TARNEL_WINDOWS)
    set(tarnel_gui_kit_platform_fonts gui_fonts.win32.cpp)
  else()
    set(tarnel_gui_kit_platform_fonts gui_fonts.cpp)
  endif()
  add_library(tarnel_gui_kit STATIC
    ${CMAKE_CURRENT_LIST_DIR}/kit_failure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rounded.cpp
    ${CMAKE_CURRENT_LIST_DIR}/block.cpp
    ${CMAKE_CURRENT_LIST_DIR}/component.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mouse_listener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drawable_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/label.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/redraw_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/redraw_manager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/combobox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switch_button.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lf_normal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lf_tarnel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/meter_gui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/external_drag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wave_form.cpp
    ${CMAKE_CURRENT_LIST_DIR}/${tarnel_gui_kit_platform_fonts}
    ${CMAKE_CURRENT_LIST_DIR}/message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/child_window.cpp)
  target_include_directories(tarnel_gui_kit PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnel_gui_kit PUBLIC tarnel_juce tarnel_assets tarnel_lgr tarnel_engine_core tarnel_media)
  if(TARNEL_WINDOWS)
    # The Windows forms of the redraw manager and the font table, and the window embedding.
    target_sources(tarnel_gui_kit PRIVATE ${CMAKE_CURRENT_LIST_DIR}/redraw_manager.win32.cpp)
    target_link_libraries(tarnel_gui_kit PUBLIC tarnel_win_embed)
  endif()
  tarnel_warnings(tarnel_gui_kit)
endif()
