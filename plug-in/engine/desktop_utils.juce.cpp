/*
 * Hands JUCE's host type to the portable overload, with the path lookup deferred in a lambda.
 */
#include <juce_audio_processors/juce_audio_processors.h>

#include "plug-in/engine/desktop_utils.h"

namespace shared {

bool is_ableton(juce::PluginHostType const& host) {
  return is_ableton(static_cast<int>(host.type), [] { return juce::PluginHostType::getHostPath().toStdString(); });
}

}  // namespace shared
