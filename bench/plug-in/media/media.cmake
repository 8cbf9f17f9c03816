if(TARNEL_WITH_JUCE)
  tarnel_add_bench(NAME bench_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp LIBS tarnel_media)
endif()
