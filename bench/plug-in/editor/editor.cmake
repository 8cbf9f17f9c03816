# One whole frame of the editor's window against a plain fill of the same image.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_editor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_editor_bench.cpp LIBS tarnel_midi_vst3)
endif()
# The editor's update queue under three notifying threads, and one device block refresh against the
# stand-in feeder.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME gui_updates_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_updates_bench.cpp LIBS tarnel_midi_vst3)
  if(TARGET gui_updates_bench)
    target_compile_definitions(gui_updates_bench PRIVATE TARNEL_FEEDER_PATH="$<TARGET_FILE:tarnel-feeder>")
  endif()
endif()
