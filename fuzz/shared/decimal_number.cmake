# The strict reader of numbers from outside (fuzz preset only), its source compiled into the target
# so that the fuzzer's coverage sees it.
tarnel_add_fuzz(NAME fuzz_decimal_number
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_decimal_number.cpp ${PROJECT_SOURCE_DIR}/shared/decimal_number.cpp)
