#pragma once
// meter_gui_t: the levels of one meter as one bar per channel, with a peak-hold line, a peak box
// that lights up near and above full scale, and dB marks. A level v maps to the fraction
// (v + 72) / 84 of the bar (-72 dB at the start, 0 dB at 72/84, +12 dB at the end).
//
// [message thread] everything; the meter is read under its own mutex while the audio thread
// updates it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "plug-in/engine/meter.h"
#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/redraw_client.h"

class meter_gui_t : public juce::Timer, public component_t, public redraw_client_t {
 public:
  struct mark_t {
    float db = 0.0f;
    juce::Colour colour;
    bool full_line = false;
    bool show_label = false;
    std::string label;  // empty: the dB value in up to six significant digits
    float position = 0.0f;
    float label_offset = 0.0f;
  };

  explicit meter_gui_t(const juce::String& name);
  ~meter_gui_t() override;

  float corner_radius = 0.0f;
  mtr::meter_info_t* meter = nullptr;
  bool live = false;
  bool decaying = false;
  bool vertical = false;
  // A negative value shows all channels; -1 shows them unlit.
  int32_t channel = -2;
  double warn_db = -6.0;
  juce::Colour background_colour{0xffffffff};
  juce::Colour low_colour{0xff0000ff};
  juce::Colour mid_colour{0xff0000ff};
  juce::Colour high_colour{0xff0000ff};
  juce::Colour unlit_colour{0xff888888};
  juce::Colour hold_colour{0xffff0000};
  bool show_peak_text = false;
  int32_t peak_box_size = 0;
  int32_t peak_box_gap = 0;
  juce::Colour peak_clip_colour;
  juce::Colour peak_low_colour;
  juce::Colour peak_mid_colour;
  juce::Colour peak_clip_text_colour;
  juce::Colour peak_low_text_colour;
  juce::Colour peak_mid_text_colour;
  std::vector<mark_t> marks;
  int32_t mark_length = 0;
  int32_t channel_gap = 1;
  int32_t label_height = 0;
  juce::Font label_font;
  juce::Colour label_colour;
  int32_t bar_inset = 0;

  // The fraction of the bar for a level in dB (no lower clamp; callers clamp the pixels).
  static float fraction(double db) { return static_cast<float>(std::min(1.0, (db + 72.0) / 84.0)); }

  // The style of a template: bounds, block background, margins, padding, justification and the
  // style fields; not the meter, the channel choice, the flags or the label settings.
  void copy_parameters(const meter_gui_t& template_view);

  void timerCallback() override;
  void paint(juce::Graphics& g) override;
  void paint_meter_hstripe(juce::Graphics& g, int channel, float y, float length, float thickness);
  void paint_meter_vstripe(juce::Graphics& g, int channel, float x, float thickness, float length);
  void paint_numeric_peak(juce::Graphics& g, float peak_db, int x, int y, int w, int h);
  void paint_meter_marks(juce::Graphics& g, float x, float y, float w, float h);

 private:
  // The record of channel `ch` copied under the meter's mutex; false when it has none or the bars
  // are not live.
  bool read_channel(int ch, mtr::channel_info_t& out) const;
  void fill_bar(juce::Graphics& g, juce::Rectangle<float> r);
  juce::ColourGradient zones(juce::Point<float> from, juce::Point<float> to) const;
  void paint_label_row(juce::Graphics& g);
};
