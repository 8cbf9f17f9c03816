# The private X server that the window tests run on.
if(TARNEL_WITH_JUCE)
  add_test(NAME with_x_test COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/with_x_check.sh ${PROJECT_SOURCE_DIR}/scripts/with-x)
  set_tests_properties(with_x_test PROPERTIES LABELS gui TIMEOUT 60)
endif()
