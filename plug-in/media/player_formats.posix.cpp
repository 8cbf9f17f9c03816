/*
 * Offers the player the formats in JUCE's basic set.
 */
#include "plug-in/media/player_formats.h"

void register_player_formats(juce::AudioFormatManager& formats) { formats.registerBasicFormats(); }
