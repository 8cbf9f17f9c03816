/*
 * Lets a callback take over painting, and blinks by overwriting the button's own colour ids on
 * each timer tick, so ordinary painting shows the current phase. The colours of the last tick stay
 * when the timer stops.
 */
#include "plug-in/gui_components/text_button.h"

text_button_t::text_button_t(const juce::String& name, const juce::String& tooltip)
    : juce::TextButton(name, tooltip), block_t(this) {}

text_button_t::~text_button_t() { stopTimer(); }

void text_button_t::paint(juce::Graphics& g) {
  if (paint_callback) {
    paint_callback(g);
    return;
  }
  juce::Button::paint(g);
}

void text_button_t::timerCallback() { paint_blinking_state(); }

void text_button_t::paint_blinking_state(bool) {
  const int p = blink_phase ? 1 : 0;
  // Only the two ids of the current toggle state are written; those of the other state keep their
  // earlier colours until a tick finds the button toggled.
  if (getToggleState()) {
    setColour(juce::TextButton::textColourOnId, blink_text_colours[p][on]);
    setColour(juce::TextButton::buttonOnColourId, blink_background_colours[p][on]);
  } else {
    setColour(juce::TextButton::textColourOffId, blink_text_colours[p][off]);
    setColour(juce::TextButton::buttonColourId, blink_background_colours[p][off]);
  }
  blink_phase = !blink_phase;
}

void text_button_t::copy_parameters(text_button_t* t) {
  for (int id : {juce::TextButton::textColourOffId, juce::TextButton::buttonColourId, juce::TextButton::textColourOnId,
                 juce::TextButton::buttonOnColourId}) {
    // findColour also returns look-and-feel defaults; without this check they would become fixed
    // colours of this button.
    if (t->isColourSpecified(id)) setColour(id, t->findColour(id));
  }
  type = t->type;
  font = t->font;
  copy_rounding(*t);
  setSize(t->getWidth(), t->getHeight());
  outline_thickness = t->outline_thickness;
  outline_colour = t->outline_colour;
  margin() = t->margin();
  padding_t::set_padding(t->padding_t::left, t->padding_t::right, t->padding_t::top, t->padding_t::bottom);
  bool self = false, children = false;
  t->getInterceptsMouseClicks(self, children);
  setInterceptsMouseClicks(self, children);
}
