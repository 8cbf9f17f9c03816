#include "plug-in/engine/plugin_processor.h"

// The host wrapper's factory.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new plugin_processor_t(); }
