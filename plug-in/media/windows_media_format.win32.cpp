// JUCE's Windows Media codec source, compiled as JUCE's module compiles it where the format is
// enabled (the module's native headers and COM helpers first, then the SDK's declarations). The
// GUIDs the reader compares against are defined here: mingw-w64 has no import library for wmvcore,
// and the reader loads it at run time.
#define JUCE_CORE_INCLUDE_COM_SMART_PTR 1
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#include <juce_audio_formats/juce_audio_formats.h>

#include <initguid.h>
#include <nserror.h>
#include <wmsdk.h>

#include <juce_audio_formats/codecs/juce_WindowsMediaAudioFormat.cpp>

#include "plug-in/media/windows_media_format.win32.h"

std::unique_ptr<juce::AudioFormat> make_windows_media_format() {
  return std::make_unique<juce::WindowsMediaAudioFormat>();
}
