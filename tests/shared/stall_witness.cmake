# The stall witness and the judge of late blocks, against threads that stand in for the machine.
if(NOT TARNEL_WINDOWS)
  tarnel_add_test(NAME stall_witness_test LABEL runtime
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stall_witness_test.cpp LIBS tarnel_stall_witness TIMEOUT 60)
endif()
