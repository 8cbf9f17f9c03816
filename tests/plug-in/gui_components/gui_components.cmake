# The widget kit's tests: headless (JUCE paints into images without a display).
if(TARNEL_WITH_JUCE)
  foreach(unit blocks images labels text_editors text_buttons redraw_manager combobox switch look_and_feel meter_view wave_form)
    tarnel_add_test(NAME gui_${unit}_test LABEL gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_${unit}_test.cpp
      LIBS tarnel_gui_kit)
  endforeach()
  target_compile_definitions(gui_images_test PRIVATE
    TARNEL_ASSETS_DIR="${TARNEL_ASSETS_DIR}"
    TARNEL_ASSETS_PNG_DIR="${TARNEL_ASSETS_PNG_DIR}"
    TARNEL_BUILD_DIR="${PROJECT_BINARY_DIR}")
endif()
