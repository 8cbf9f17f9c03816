#pragma once
// text_button_t: the kit's push button with a caption, drawn by the look-and-feel from its style
// members. It can blink: while its timer runs, every tick applies the text and background colours
// of one of two phases, alternately. A colour of 0x00FFFFFF (transparentWhite) means "not set".
// [message thread] everything, the timer ticks included.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "plug-in/gui_components/block.h"

class text_button_t : public juce::TextButton, public block_t, public juce::Timer {
 public:
  struct colour_pair_t {
    juce::Colour text = juce::Colours::transparentWhite;
    juce::Colour background = juce::Colours::transparentWhite;
  };
  enum { on = 0, off = 1 };

  text_button_t(const juce::String& name, const juce::String& tooltip);
  ~text_button_t() override;

  juce::Font font;
  // Used while disabled: pair 1 for a toggled-on button when toggle_disabled_colours, else pair 0.
  colour_pair_t disabled_colours[2];
  juce::Colour blink_text_colours[2][2]{{juce::Colours::transparentWhite, juce::Colours::transparentWhite},
                                        {juce::Colours::transparentWhite, juce::Colours::transparentWhite}};
  juce::Colour blink_background_colours[2][2]{{juce::Colours::transparentWhite, juce::Colours::transparentWhite},
                                              {juce::Colours::transparentWhite, juce::Colours::transparentWhite}};
  // Not set: black or white by the background's brightness.
  juce::Colour focus_colour = juce::Colours::transparentWhite;
  // The phase the next tick applies (false = phase 0).
  bool blink_phase = false;
  std::shared_ptr<juce::DropShadow> shadow;
  float border = 0.0f;
  int32_t shadow_size = 0;
  float outline_thickness = 0.0f;
  bool toggle_disabled_colours = false;
  juce::Colour outline_colour;

  // The paint callback when set; else JUCE's button painting through the look-and-feel.
  void paint(juce::Graphics& g) override;
  void timerCallback() override;
  // One blink step: the colours of phase blink_phase for the current toggle state, then the phase
  // flips. The argument does not change the step.
  void paint_blinking_state(bool unused = false);
  // The template's explicitly set colours, justification, font, rounding, size (own position
  // kept), outline, margins, padding and click settings.
  void copy_parameters(text_button_t* template_button);
};
