# One layout plus paint of an editor-shaped block tree, beside a plain fill of the same image.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_kit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_kit_bench.cpp LIBS tarnel_gui_kit)
endif()
