# The editor's tests, in process with the processor and, where they need one, the stand-in feeder.
# Headless unless marked: the window tests run on a private X server each (scripts/with-x).
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME gui_editor_layout_test LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_layout_test.cpp
    LIBS tarnel_midi_vst3)
  tarnel_add_test(NAME gui_editor_overlay_test LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_overlay_test.cpp
    LIBS tarnel_midi_vst3)
  foreach(variant IN ITEMS midi plain)
    if(variant STREQUAL "midi")
      set(tarnel_et_name gui_editor_tree_test)
      set(tarnel_et_lib tarnel_midi_vst3)
    else()
      set(tarnel_et_name gui_editor_tree_plain_test)
      set(tarnel_et_lib tarnel_vst3)
    endif()
    tarnel_add_test(NAME ${tarnel_et_name} LABEL gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_tree_test.cpp
      LIBS ${tarnel_et_lib})
    target_compile_definitions(${tarnel_et_name} PRIVATE TARNEL_DOCS_DIR="${PROJECT_SOURCE_DIR}/docs")
  endforeach()
  add_executable(gui_editor_frame_test ${CMAKE_CURRENT_LIST_DIR}/gui_editor_frame_test.cpp)
  target_link_libraries(gui_editor_frame_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads tarnel_midi_vst3 X11)
  target_include_directories(gui_editor_frame_test PRIVATE "${PROJECT_SOURCE_DIR}")
  tarnel_warnings(gui_editor_frame_test)
  add_test(NAME gui_editor_frame_test COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-x $<TARGET_FILE:gui_editor_frame_test>)
  set_tests_properties(gui_editor_frame_test PROPERTIES LABELS gui TIMEOUT 120)
endif()

# editor_shot_midi and editor_shot_plain: the README's pictures (scripts/shot); the tree tests
# compare a fresh render of the same state with the committed files.
if(TARNEL_WITH_JUCE)
  foreach(variant IN ITEMS midi plain)
    if(variant STREQUAL "midi")
      set(tarnel_es_lib tarnel_midi_vst3)
    else()
      set(tarnel_es_lib tarnel_vst3)
    endif()
    add_executable(editor_shot_${variant} ${CMAKE_CURRENT_LIST_DIR}/editor_shot.cpp)
    target_link_libraries(editor_shot_${variant} PRIVATE ${tarnel_es_lib})
    target_include_directories(editor_shot_${variant} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_definitions(editor_shot_${variant} PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
    add_dependencies(editor_shot_${variant} tarnel-feeder)
    tarnel_warnings(editor_shot_${variant})
  endforeach()
  foreach(t gui_editor_tree_test gui_editor_tree_plain_test)
    target_compile_definitions(${t} PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
    add_dependencies(${t} tarnel-feeder)
  endforeach()
endif()

# The element tree built with one broken picture name: this program's own copy of the tree
# replaces the bundle library's.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME gui_editor_kit_error_test LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_kit_error_test.cpp ${PROJECT_SOURCE_DIR}/plug-in/editor/components.cpp
    LIBS tarnel_vst3)
  target_compile_definitions(gui_editor_kit_error_test PRIVATE TARNEL_EDITOR_BROKEN_IMAGE=1 TARNEL_MIDI_VARIANT=0)
endif()

# The editor's part that follows the engine: updates, device pop-ups, reactions, number fields.
if(TARNEL_WITH_JUCE)
  foreach(unit updates device_popups reactions number_fields audio_alloc)
    tarnel_add_test(NAME gui_editor_${unit}_test LABEL gui
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_${unit}_test.cpp
      LIBS tarnel_midi_vst3 tarnel_stall_witness)
    target_compile_definitions(gui_editor_${unit}_test PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
    add_dependencies(gui_editor_${unit}_test tarnel-feeder)
  endforeach()
endif()
