# The JUCE modules, compiled once into one static library that the plug-ins, hosts and tests link.
if(TARNEL_WINDOWS)
  # The cross build takes the host's JUCE (its juceaide is a host program, as a cross build wants)
  # and the codecs that scripts/mingw-deps cross-built into the prefix: Debian's JUCE compiles none
  # of its bundled ones. Static link order: vorbisfile before vorbis.
  find_package(JUCE 7.0.5 CONFIG REQUIRED PATHS /usr/lib/x86_64-linux-gnu/cmake NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  find_package(PkgConfig REQUIRED)
  set(ENV{PKG_CONFIG_LIBDIR} "${TARNEL_MINGW_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  pkg_check_modules(TARNEL_AUDIO_CODECS REQUIRED IMPORTED_TARGET
    flac vorbisfile vorbisenc vorbis ogg libpng libjpeg)
  set(tarnel_juce_image_libs /usr/x86_64-w64-mingw32/lib/libz.a)
else()
  find_package(JUCE 7.0.5 CONFIG REQUIRED)
  pkg_check_modules(TARNEL_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
  set(tarnel_juce_image_libs juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

add_library(tarnel_juce STATIC)
target_link_libraries(tarnel_juce
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::TARNEL_AUDIO_CODECS
    ${tarnel_juce_image_libs})

target_compile_definitions(tarnel_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if(TARNEL_WINDOWS)
  # No ASIO SDK; FLAC is the static library of the prefix. JUCE's modules leave Windows Media out
  # of a mingw build whatever is set here: the player compiles that format itself (plug-in/media/).
  target_compile_definitions(tarnel_juce PUBLIC JUCE_ASIO=0 JUCE_USE_WINDOWS_MEDIA_FORMAT=0 FLAC__NO_DLL=1)
endif()

# JUCE's own sources are not ours to warn about.
target_compile_options(tarnel_juce PRIVATE -w)

# Consumers see the module headers and the same configuration macros.
target_include_directories(tarnel_juce INTERFACE
  $<TARGET_PROPERTY:tarnel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tarnel_juce INTERFACE
  $<TARGET_PROPERTY:tarnel_juce,COMPILE_DEFINITIONS>)

set_target_properties(tarnel_juce PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# The bundles' VST3 wrapper refuses a state whose trailer claims more bytes than it holds.
include(${CMAKE_CURRENT_LIST_DIR}/tarnel_juce_vst3_state_guard.cmake)
