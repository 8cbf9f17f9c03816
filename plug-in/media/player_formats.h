#pragma once
// The audio formats the player reads (and the editor's file chooser offers): the same set on every
// platform's JUCE, plus what the platform's own codecs add.

#include <juce_audio_formats/juce_audio_formats.h>

// Fills an empty manager; WAV stays its default format. [message thread]
void register_player_formats(juce::AudioFormatManager& formats);
