# JUCE's VST3 wrapper takes the size that the "JUCEPrivateData" trailer at the end of a saved state
# claims without comparing it with the bytes in front of it: a damaged project whose trailer claims
# more (2^32 + 10, say) sends the wrapper's reads outside the host's buffer, and the host dies before
# the plug-in sees the state. The bundles compile a copy of the wrapper that refuses such a state
# and leaves the instance as it was; the installed module is not touched. The copy is made at
# configure time from the module the build uses (the same in the Linux and the Windows build), and
# configuring fails when the wrapper no longer holds the lines the guard replaces.

set(tarnel_vst3_wrapper_module "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(tarnel_vst3_wrapper_copy "${CMAKE_BINARY_DIR}/juce_guarded/juce_VST3_Wrapper.cpp")

file(READ "${tarnel_vst3_wrapper_module}/VST3/juce_VST3_Wrapper.cpp" tarnel_vst3_wrapper)

set(tarnel_vst3_unguarded [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=])
set(tarnel_vst3_guarded [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // A trailer that claims more than the bytes in front of it (its own size field and
                // the zero field before the private data among them) is a damaged state: refused.
                const auto trailerSize = jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < trailerSize || privateDataSize > size - trailerSize)
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
]=])

string(FIND "${tarnel_vst3_wrapper}" "${tarnel_vst3_unguarded}" tarnel_vst3_at)
if(tarnel_vst3_at EQUAL -1)
  message(FATAL_ERROR "juce_VST3_Wrapper.cpp no longer reads the state trailer as the guard expects: "
    "check its setStateInformation and cmake/tarnel_juce_vst3_state_guard.cmake")
endif()
string(REPLACE "${tarnel_vst3_unguarded}" "${tarnel_vst3_guarded}" tarnel_vst3_wrapper "${tarnel_vst3_wrapper}")
# The copy lives outside the module: its own relative includes point back into it.
string(REPLACE "#include \"../utility/" "#include \"${tarnel_vst3_wrapper_module}/utility/"
  tarnel_vst3_wrapper "${tarnel_vst3_wrapper}")

# Written only when it changed, so that configuring again rebuilds nothing.
file(WRITE "${tarnel_vst3_wrapper_copy}.new" "${tarnel_vst3_wrapper}")
file(COPY_FILE "${tarnel_vst3_wrapper_copy}.new" "${tarnel_vst3_wrapper_copy}" ONLY_IF_DIFFERENT)
file(REMOVE "${tarnel_vst3_wrapper_copy}.new")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tarnel_vst3_wrapper_module}/VST3/juce_VST3_Wrapper.cpp")

# The wrapper target's one source includes the wrapper; the copy takes its place.
get_target_property(tarnel_vst3_wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER tarnel_vst3_wrapper_sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(APPEND tarnel_vst3_wrapper_sources "${tarnel_vst3_wrapper_copy}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${tarnel_vst3_wrapper_sources})
