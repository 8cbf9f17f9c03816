# builds for: windows
# engine_win_test: the product library loader, the delay-load hook and the Windows wall clock. The
# test copies two modules of its own into the folders it needs: a stub libsoxr.dll and a test
# "plug-in" that delay-loads the stub through the hook, as the plug-in delay-loads libsoxr.
if(NOT TARNEL_WINDOWS)
  return()
endif()
set(ewt_dir ${CMAKE_CURRENT_LIST_DIR}/engine_win)

add_library(ewt_soxr_stub SHARED ${ewt_dir}/soxr_stub.cpp)
set_target_properties(ewt_soxr_stub PROPERTIES PREFIX "" OUTPUT_NAME libsoxr)
tarnel_warnings(ewt_soxr_stub)

find_program(TARNEL_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(ewt_delay_lib ${CMAKE_CURRENT_BINARY_DIR}/ewt_soxr_stub.delay.a)
add_custom_command(OUTPUT ${ewt_delay_lib}
  COMMAND ${TARNEL_DLLTOOL} -d ${ewt_dir}/soxr_stub.def -y ${ewt_delay_lib}
  DEPENDS ${ewt_dir}/soxr_stub.def
  VERBATIM)
add_custom_target(ewt_soxr_stub_delay DEPENDS ${ewt_delay_lib})

add_library(ewt_plugin_stub SHARED ${ewt_dir}/plugin_stub.cpp)
set_target_properties(ewt_plugin_stub PROPERTIES PREFIX "" OUTPUT_NAME tarnel_ewt_plugin)
target_include_directories(ewt_plugin_stub PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ewt_plugin_stub PRIVATE tarnel_plugin_loader ${ewt_delay_lib})
add_dependencies(ewt_plugin_stub ewt_soxr_stub_delay)
tarnel_warnings(ewt_plugin_stub)

tarnel_add_test(NAME engine_win_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_win_test.cpp
  LIBS tarnel_lgr shell32)
target_compile_definitions(engine_win_test PRIVATE
  EWT_PLUGIN_FILE=L"$<TARGET_FILE_NAME:ewt_plugin_stub>" EWT_SOXR_FILE=L"$<TARGET_FILE_NAME:ewt_soxr_stub>")
add_dependencies(engine_win_test ewt_plugin_stub ewt_soxr_stub)
