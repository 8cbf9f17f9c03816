# One layout plus paint of an editor-shaped block tree, beside a plain fill of the same image.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_kit_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_kit_bench.cpp LIBS tarnel_gui_kit)
endif()
# One 40 ms tick of the editor's meter and wave form views, beside a plain fill of the same areas.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_views_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_views_bench.cpp LIBS tarnel_gui_kit)
endif()
