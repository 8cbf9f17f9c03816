# builds for: posix windows
# The two variants "Tarnel" and "Tarnel Instrument" as VST3 bundles from one source: the processor
# (plug-in/engine/), the editor (plug-in/editor/) and the libraries of the subsystems. On Linux the
# feeder executable goes into each bundle beside the plug-in's library, where the client launches
# it; on Windows the client launches it from the product's folder under Program Files, and the
# plug-in adds its Windows layer (plug-in/win/).

if(TARNEL_WITH_JUCE)
  set(tarnel_plugin_sources
    ${CMAKE_CURRENT_LIST_DIR}/engine/plugin_processor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/plugin_processor.devices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/plugin_processor.state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/startup_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/desktop_utils.juce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/plugin_editor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/plugin_editor.updates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/plugin_editor.devices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/plugin_editor.reactions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/recordings_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/components.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/disabled_message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/editor/editor_desktop.cpp)
  # The factory, the resampler library check and the recordings' birth times have a Windows form
  # (plug-in/win/, editor/).
  if(TARNEL_WINDOWS)
    list(APPEND tarnel_plugin_sources
      ${CMAKE_CURRENT_LIST_DIR}/win/plugin_factory.win32.cpp
      ${CMAKE_CURRENT_LIST_DIR}/editor/recordings_list.win32.cpp)
    set(tarnel_plugin_platform_libs tarnel_devices_win tarnel_plugin_loader)
    set(tarnel_plugin_arch_folder x86_64-win)
  else()
    list(APPEND tarnel_plugin_sources
      ${CMAKE_CURRENT_LIST_DIR}/engine/plugin_factory.posix.cpp
      ${CMAKE_CURRENT_LIST_DIR}/engine/resampler_library.posix.cpp
      ${CMAKE_CURRENT_LIST_DIR}/editor/recordings_list.posix.cpp)
    set(tarnel_plugin_platform_libs tarnel_adc)
    set(tarnel_plugin_arch_folder ${JUCE_TARGET_ARCHITECTURE}-linux)
  endif()

  # tarnel_plugin_variant(target name code midi categories...)
  # The JUCE modules come from tarnel_juce, compiled once; juce_add_plugin adds only the VST3
  # client wrapper, which sees tarnel_juce's JUCE_PLUGINHOST_VST3 and so takes the VST3 SDK's
  # headers only (the SDK's sources are compiled once, with the hosting code in tarnel_juce).
  function(tarnel_plugin_variant target name code midi)
    juce_add_plugin(${target}
      PRODUCT_NAME "${name}"
      PLUGIN_NAME "${name}"
      COMPANY_NAME "Veltrona"
      BUNDLE_ID "com.veltrona.tarnel"
      VERSION "${PROJECT_VERSION}"
      PLUGIN_MANUFACTURER_CODE Vlrn
      PLUGIN_CODE ${code}
      FORMATS VST3
      IS_SYNTH ${midi}
      NEEDS_MIDI_INPUT ${midi}
      NEEDS_MIDI_OUTPUT ${midi}
      IS_MIDI_EFFECT FALSE
      EDITOR_WANTS_KEYBOARD_FOCUS FALSE
      COPY_PLUGIN_AFTER_BUILD FALSE
      VST3_CATEGORIES ${ARGN})
    target_sources(${target} PRIVATE ${tarnel_plugin_sources})
    target_compile_definitions(${target} PRIVATE TARNEL_PROJECT_VERSION="${PROJECT_VERSION}")
    # No VST2 predecessor to replace (and no VST2 SDK headers here).
    target_compile_definitions(${target} PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
    if(midi)
      target_compile_definitions(${target} PUBLIC TARNEL_MIDI_VARIANT=1)
      target_link_libraries(${target} PUBLIC tarnel_midi_juce)
    else()
      target_compile_definitions(${target} PUBLIC TARNEL_MIDI_VARIANT=0)
    endif()
    target_link_libraries(${target} PUBLIC tarnel_juce tarnel_gui_kit tarnel_engine_core tarnel_engine_devices tarnel_media
      tarnel_vdev_client ${tarnel_plugin_platform_libs})
    tarnel_warnings(${target})
    # Each bundle keeps its own logger, configuration and JUCE: nothing of the static libraries is
    # exported, so two bundles in one host process never bind to each other's copies.
    target_link_options(${target}_VST3 PRIVATE -Wl,--exclude-libs,ALL)
    # The bundles sit side by side in build/<preset>/VST3/, where tests and scripts find them.
    set_target_properties(${target}_VST3 PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/VST3/${name}.vst3/Contents/${tarnel_plugin_arch_folder}")
  endfunction()

  tarnel_plugin_variant(tarnel_vst3 "Tarnel" trnt FALSE Fx NoOfflineProcess Tools)
  tarnel_plugin_variant(tarnel_midi_vst3 "Tarnel Instrument" trnm TRUE Instrument Synth NoOfflineProcess Tools)

  # Runs on every build, so a rebuilt feeder reaches the bundles even when their libraries did not
  # change.
  if(TARNEL_WINDOWS)
    return()
  endif()
  add_custom_target(tarnel_feeder_in_bundles ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnel-feeder> $<TARGET_FILE_DIR:tarnel_vst3_VST3>/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnel-feeder> $<TARGET_FILE_DIR:tarnel_midi_vst3_VST3>/
    VERBATIM)
  add_dependencies(tarnel_feeder_in_bundles tarnel-feeder tarnel_vst3_VST3 tarnel_midi_vst3_VST3)
endif()
