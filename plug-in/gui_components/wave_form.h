#pragma once
// wave_form_t: the recorder strip. While recording (`live`) it is a scope: every repaint takes the
// highest and lowest sample the meter saw since the previous one as a new column of its history,
// drawn from a fixed centre line to the left. Otherwise it draws the player's thumbnail window with
// the play position on the centre line, or a hint while no recording is selected. A left-button
// drag drags the selected recording out of the plug-in.
//
// [message thread] everything; the meter's sample extremes are read and reset under its mutex.

#include <boost/circular_buffer.hpp>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

#include "plug-in/engine/meter.h"
#include "plug-in/gui_components/component.h"
#include "plug-in/gui_components/redraw_client.h"
#include "plug-in/media/thumbnail_buffer.h"

class wave_form_t : public juce::Timer, public component_t, public juce::DragAndDropContainer, public redraw_client_t {
 public:
  // {maximum, minimum, recorded flag 1.0 or 0.0}
  using column_t = std::array<float, 3>;

  wave_form_t();
  ~wave_form_t() override;

  mtr::meter_info_t* meter = nullptr;
  juce::Colour frame_colour;
  juce::Colour background_colour;
  juce::Colour recorded_colour;
  juce::Colour playing_colour;
  juce::Colour idle_colour;
  juce::Colour text_colour;
  juce::Colour line_colour;
  int32_t column_width = 1;
  int32_t column_gap = 0;
  int32_t columns = 1;
  bool recording = false;
  bool live = false;
  bool playing = false;
  juce::Path outline;
  std::vector<thumbnail_point_t> thumbnail;
  int32_t play_index = 0;
  // The selected recording's file name, empty when none.
  std::function<juce::String()> file_name_provider;
  juce::Font font;
  boost::circular_buffer<column_t> history;

  // Empties the history, adds one silent column and repaints.
  void clear_gui();
  // The pixels between one column and the next (at least 1).
  int32_t step() const { return std::max(1, column_width + column_gap); }
  // x of the centre line.
  int centre() const { return bounds.getX() + columns * step() / 2; }
  // The rectangle of a column with maximum a and minimum b.
  juce::Rectangle<float> column_rect(float x, float a, float b) const;

  void timerCallback() override;
  void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails&) override;
  void mouseDrag(const juce::MouseEvent& e) override;
  void enable_optimized_drawing(bool on) override;
  void paint(juce::Graphics& g) override;
  void resized() override;
};
