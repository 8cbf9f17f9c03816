// The plug-in's host type: JUCE's detection of the running host.
#include <juce_audio_processors/juce_audio_processors.h>

#include "plug-in/win/child_windows.win32.h"

namespace shared {

static_assert(juce::PluginHostType::CakewalkSonar8 == 19 && juce::PluginHostType::CakewalkSonarGeneric == 20 &&
              juce::PluginHostType::CakewalkByBandlab == 21);

int host_type() { return static_cast<int>(juce::PluginHostType().type); }

}  // namespace shared
