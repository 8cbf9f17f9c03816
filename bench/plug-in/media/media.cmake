if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp LIBS tarnel_media)
endif()
# The load of files at the player's bounds beside a plain recording.
if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME player_open_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_open_bench.cpp LIBS tarnel_media)
endif()
