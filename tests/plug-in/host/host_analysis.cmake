# The delay and the bad blocks that tarnel-host finds by comparing its output with its input.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME host_analysis_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_analysis_test.cpp ${PROJECT_SOURCE_DIR}/plug-in/host/host_analysis.cpp
    LIBS tarnel_juce)
endif()
