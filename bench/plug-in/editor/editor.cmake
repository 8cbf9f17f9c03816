# One whole frame of the editor's window against a plain fill of the same image.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_bench.cpp LIBS tarnel_midi_vst3)
endif()
