# The widget kit's tests: headless (JUCE paints into images without a display).
if(TARNEL_WITH_JUCE)
  foreach(unit blocks images labels text_editors text_buttons redraw_manager combobox switch look_and_feel wave_form)
    tarnel_add_test(NAME gui_${unit}_test LABEL gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_${unit}_test.cpp
      LIBS tarnel_gui_kit)
  endforeach()
  # The meter view in the editor's style, read from the editor's own element tree.
  tarnel_add_test(NAME gui_meter_view_test LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_meter_view_test.cpp
    LIBS tarnel_vst3)
  # The window tests: each on its own private X server.
  foreach(unit child_window child_window_menu message)
    add_executable(gui_${unit}_test ${CMAKE_CURRENT_LIST_DIR}/gui_${unit}_test.cpp)
    target_link_libraries(gui_${unit}_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads tarnel_gui_kit X11)
    target_include_directories(gui_${unit}_test PRIVATE "${PROJECT_SOURCE_DIR}")
    tarnel_warnings(gui_${unit}_test)
    add_test(NAME gui_${unit}_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:gui_${unit}_test>)
    set_tests_properties(gui_${unit}_test PROPERTIES LABELS gui TIMEOUT 120)
  endforeach()
  # JUCE closes a menu when no window of the process has had the focus for 10 ms; beside the real-time
  # tests (their witnesses and loops take every CPU at a priority above the X server) the modal
  # window's focus change as the menu opens is handled late and the menu goes: in about half of the
  # suite's runs, in 1 of 8 alone beside 8 busy processes.
  set_tests_properties(gui_child_window_menu_test PROPERTIES RUN_SERIAL TRUE)
  target_compile_definitions(gui_images_test PRIVATE
    TARNEL_ASSETS_DIR="${TARNEL_ASSETS_DIR}"
    TARNEL_ASSETS_PNG_DIR="${TARNEL_ASSETS_PNG_DIR}"
    TARNEL_BUILD_DIR="${PROJECT_BINARY_DIR}")
endif()
