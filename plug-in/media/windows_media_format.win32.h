#pragma once
// "Windows Media": JUCE's reader over the system's Windows Media codecs (wmvcore.dll, loaded when a
// file is opened; without it every file is refused). JUCE leaves it out of a mingw build, so it is
// compiled here from JUCE's own source.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

std::unique_ptr<juce::AudioFormat> make_windows_media_format();
