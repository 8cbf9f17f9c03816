# Project-wide helpers: warnings and test registration.

set(TARNEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# tarnel_library(NAME SOURCES... [LIBS ...]) : a static library with the project's warnings.
function(tarnel_warnings target)
  target_compile_options(${target} PRIVATE ${TARNEL_WARNINGS})
endfunction()

# tarnel_add_test(NAME name LABEL label SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s])
# One GoogleTest program, registered as one ctest entry with the area's label.
function(tarnel_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  tarnel_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

find_package(GTest REQUIRED)
