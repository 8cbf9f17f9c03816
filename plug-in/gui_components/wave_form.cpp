/*
 * Draws a strip of amplitude columns and starts the drag of its file. Painting also collects data:
 * each paint that has a meter takes its extremes and pushes them into the ring, so the repaint
 * rate sets how much time a column covers. Resizing sets the ring's capacity and rebuilds the
 * outline. A mouse drag starts a JUCE drag, whose start callback then passes the file on.
 */
#include "plug-in/gui_components/wave_form.h"

#include <unistd.h>

#include <algorithm>

#include "plug-in/gui_components/external_drag.h"
#include "plug-in/media/record_files.h"

wave_form_t::wave_form_t() : component_t("wave_form"), history(1) { redraw_client_t::component = this; }

wave_form_t::~wave_form_t() { stopTimer(); }

void wave_form_t::resized() {
  // A step below 1 (a negative gap) counts as 1.
  columns = getWidth() / step();
  history.set_capacity(static_cast<size_t>(std::max(0, columns)));
  enable_optimized_drawing(optimized);
}

void wave_form_t::enable_optimized_drawing(bool on) {
  redraw_client_t::enable_optimized_drawing(on);
  outline = get_outline_path(bounds, -1.0f, false);
}

void wave_form_t::timerCallback() { repaint(); }

void wave_form_t::clear_gui() {
  history.clear();
  history.push_back({0.0f, 0.0f, recording ? 1.0f : 0.0f});
  repaint();
}

void wave_form_t::mouseDrag(const juce::MouseEvent& e) {
  if (!file_name_provider || !e.mods.isLeftButtonDown()) return;
  if (file_name_provider().isEmpty()) return;
  // One transparent pixel serves as the drag image; with a null image JUCE would use a snapshot of
  // the component.
  juce::Image image(juce::Image::ARGB, 1, 1, true);
  startDragging("", this, juce::ScaledImage(image, 1.0));
}

void wave_form_t::dragOperationStarted(const juce::DragAndDropTarget::SourceDetails&) {
  if (!file_name_provider) return;
  const juce::File file = record_files_folder().getChildFile(file_name_provider());
  if (access(file.getFullPathName().toRawUTF8(), F_OK) != 0) return;
  gui::drag_files_out(juce::StringArray(file.getFullPathName()), false);
}

juce::Rectangle<float> wave_form_t::column_rect(float x, float a, float b) const {
  const float H = static_cast<float>(getHeight());
  // With H = 100, a = 1 and b = -1 the column starts 2 pixels below the top and is 96 high,
  // leaving 2 at the bottom. Equal a and b give height 0.
  return {x, static_cast<float>(bounds.getY()) + 2.0f + H * (1.0f - a) / 2.0f, static_cast<float>(column_width), (H - 4.0f) * (a - b) / 2.0f};
}

void wave_form_t::paint(juce::Graphics& g) {
  if (meter == nullptr) return;
  float hi = 0.0f, lo = 0.0f;
  {
    // Copy and reset share one lock, so a writer holding the same mutex cannot slip a peak in
    // between and have it wiped.
    std::lock_guard lock(meter->mutex);
    hi = meter->max_sample;
    lo = meter->min_sample;
    meter->max_sample = 0.0f;
    meter->min_sample = 0.0f;
  }
  if (history.capacity() > 0) history.push_back({std::min(hi, 1.0f), std::max(lo, -1.0f), recording ? 1.0f : 0.0f});

  const int x0 = bounds.getX(), y0 = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
  g.setColour(frame_colour);
  g.fillRect(x0, y0, 5, h);
  g.fillRect(x0 + w - 5, y0, 5, h);
  if (!outline.isEmpty()) {
    g.setColour(background_colour);
    g.fillPath(outline);
  }
  const int s = step();
  const int c = centre();
  if (live) {
    int drawn = 0;
    float previous = -1.0f;
    int x = c;
    // Newest first, moving left from the centre: 100 columns at step 3 with bounds at x 0 give
    // centre 150, and the 51st column lands on x 0.
    for (auto it = history.rbegin(); it != history.rend() && drawn < columns / 2 + 1 && x >= 0; ++it, ++drawn, x -= s) {
      const column_t& column = *it;
      if (drawn == 0 || column[2] != previous) g.setColour(column[2] != 0.0f ? recorded_colour : idle_colour);
      previous = column[2];
      g.fillRect(column_rect(static_cast<float>(x), column[0], column[1]));
    }
  } else {
    const juce::String name = file_name_provider ? file_name_provider() : juce::String();
    if (name.isEmpty()) {
      g.setColour(text_colour);
      g.setFont(font);
      g.drawText("drag to timeline after recording", bounds, juce::Justification::centred, true);
      return;
    }
    g.setColour(playing ? playing_colour : idle_colour);
    for (int i = static_cast<int>(thumbnail.size()) - 1; i >= 0; --i) {
      const auto& p = thumbnail[static_cast<size_t>(i)];
      // The point at play_index lands on the centre line; the one two places later sits 2 * step
      // to its right.
      g.fillRect(column_rect(static_cast<float>(c + (i - play_index) * s), std::min(p.max, 1.0f), std::max(p.min, -1.0f)));
    }
  }
  g.setColour(line_colour.withAlpha(static_cast<juce::uint8>(0xB2)));
  g.fillRect(c, y0, 1, getHeight());
}
