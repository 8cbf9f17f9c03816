if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp LIBS tarnel_media)
endif()
