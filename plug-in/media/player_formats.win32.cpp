/*
 * Registers JUCE's basic formats, then a Windows Media one as non-default.
 */
#include "plug-in/media/player_formats.h"

#include "plug-in/media/windows_media_format.win32.h"

void register_player_formats(juce::AudioFormatManager& formats) {
  formats.registerBasicFormats();
  formats.registerFormat(make_windows_media_format().release(), false);
}
