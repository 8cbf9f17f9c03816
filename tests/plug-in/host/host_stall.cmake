# What tarnel-host makes of its losses against a witness that replays given stops of the machine.
if(TARNEL_WITH_JUCE)
  tarnel_add_test(NAME host_stall_test LABEL engine
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_stall_test.cpp ${PROJECT_SOURCE_DIR}/plug-in/host/host_stall.cpp
      ${PROJECT_SOURCE_DIR}/plug-in/host/host_losses.cpp ${PROJECT_SOURCE_DIR}/plug-in/host/host_analysis.cpp
    LIBS tarnel_juce tarnel_stall_witness)
endif()
