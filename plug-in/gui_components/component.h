#pragma once
// component_t: a plain juce::Component that is also a layout block of itself. [message thread]

#include <juce_gui_basics/juce_gui_basics.h>

#include "plug-in/gui_components/block.h"

class component_t : public juce::Component, public block_t {
 public:
  explicit component_t(const juce::String& name);

  // The paint callback when set; else the background inside the block's outline, when not 0.
  void paint(juce::Graphics& g) override;
  juce::ComponentPeer* createNewPeer(int style_flags, void* native_window_to_attach_to) override;
};
