# Project-wide helpers: warnings and test registration.

# TARNEL_WINDOWS: the mingw-w64 cross build, whose programs ctest runs under wine.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(TARNEL_WINDOWS ON)
else()
  set(TARNEL_WINDOWS OFF)
endif()

set(TARNEL_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# tarnel_warnings(target) : the project's warnings on a target of our own.
function(tarnel_warnings target)
  target_compile_options(${target} PRIVATE ${TARNEL_WARNINGS})
endfunction()

# tarnel_add_test(NAME name LABEL label SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [WINE_REGISTRY])
# One GoogleTest program, registered as one ctest entry with the area's label. Under the mingw
# toolchain it also gets the label wine (ctest runs it through scripts/wine-run); WINE_REGISTRY marks
# a program that writes the prefix's registry, so no two of them run at once.
function(tarnel_add_test)
  cmake_parse_arguments(T "WINE_REGISTRY" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  tarnel_warnings(${T_NAME})
  # A test program's own code checks, it is not what ships: optimising it at the product's -O3 was
  # most of its compile. The product's libraries it links keep their level.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${T_NAME} PRIVATE -O1)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(TARNEL_WINDOWS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL};wine")
    list(APPEND T_ENV GTEST_BRIEF=1)
    if(T_WINE_REGISTRY)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK wine_registry)
    endif()
  endif()
  if(NOT TARNEL_WINDOWS AND NOT T_ENV MATCHES "DISPLAY=")
    # JUCE opens the default display when the module loads: a test must not attach to whatever X
    # server happens to be there (another test's, which can go away mid-run). Xlib refuses this
    # name without connecting; the window tests get their own server through scripts/with-x.
    list(APPEND T_ENV DISPLAY=headless)
  endif()
  # A virtual-device instance named by a test is made this build's own, so that the tests of two
  # checkouts (or a CI run beside a developer's) never meet in one socket or shared object.
  string(MD5 build_hash "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${build_hash}" 0 6 build_hash)
  list(TRANSFORM T_ENV REPLACE "^(TARNEL_IO_INSTANCE=[A-Za-z0-9_-]+)$" "\\1${build_hash}")
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

if(TARNEL_WINDOWS)
  # Debian's googletest source, compiled by the cross build itself (GTest::gtest, GTest::gtest_main).
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

# tarnel_add_bench(NAME name SOURCES ... [LIBS ...]) : a benchmark program under build/<preset>/bench.
function(tarnel_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARNEL_WITH_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE Threads::Threads ${B_LIBS})
  # The cross build has no Google Benchmark: its benchmarks are plain programs that print figures.
  if(NOT TARNEL_WINDOWS)
    find_package(benchmark REQUIRED)
    target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark)
  endif()
  target_include_directories(${B_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
  tarnel_warnings(${B_NAME})
endfunction()

# tarnel_add_fuzz(NAME fuzz_name SOURCES ... [LIBS ...]) : a libFuzzer target (fuzz preset only).
function(tarnel_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TARNEL_WITH_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE Threads::Threads ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE "${PROJECT_SOURCE_DIR}")
  # The fuzz preset builds these alone: its tests would be compiled and never run.
  if(NOT TARGET tarnel_fuzz_targets)
    add_custom_target(tarnel_fuzz_targets)
  endif()
  add_dependencies(tarnel_fuzz_targets ${F_NAME})
endfunction()
