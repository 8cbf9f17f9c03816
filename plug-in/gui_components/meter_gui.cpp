/*
 * Draws level meters as horizontal or vertical stripes, for one channel or for all of them. The
 * timer only asks for repaints; paint advances the decay, works out the layout and calls a stripe
 * method per channel. Each stripe takes a copy of its channel's record through read_channel, then
 * draws the bar, hold line, peak box and marks. The meter's mutex guards the channel data and is
 * held for the short reads only, not while drawing. Once the meter is neither live nor decaying,
 * paint stops the timer.
 */
#include "plug-in/gui_components/meter_gui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

meter_gui_t::meter_gui_t(const juce::String& name) : component_t(name) {
  redraw_client_t::component = this;
  setOpaque(true);
}

meter_gui_t::~meter_gui_t() { stopTimer(); }

// Takes over bounds and style only: meter, channel, vertical, warn_db and the label members keep
// their values here.
void meter_gui_t::copy_parameters(const meter_gui_t& t) {
  setBounds(t.getBounds());
  background = t.background;
  margin() = t.margin();
  padding_t::set_padding(t.padding_t::left, t.padding_t::right, t.padding_t::top, t.padding_t::bottom);
  type = t.type;
  corner_radius = t.corner_radius;
  background_colour = t.background_colour;
  low_colour = t.low_colour;
  mid_colour = t.mid_colour;
  high_colour = t.high_colour;
  unlit_colour = t.unlit_colour;
  hold_colour = t.hold_colour;
  show_peak_text = t.show_peak_text;
  peak_box_size = t.peak_box_size;
  peak_box_gap = t.peak_box_gap;
  peak_clip_colour = t.peak_clip_colour;
  peak_low_colour = t.peak_low_colour;
  peak_mid_colour = t.peak_mid_colour;
  peak_clip_text_colour = t.peak_clip_text_colour;
  peak_low_text_colour = t.peak_low_text_colour;
  peak_mid_text_colour = t.peak_mid_text_colour;
  marks = t.marks;
  mark_length = t.mark_length;
  channel_gap = t.channel_gap;
}

void meter_gui_t::timerCallback() { repaint(); }

// Returns false, leaving `out` untouched, when the meter is idle or missing or has no such
// channel; the stripes then draw an empty bar. The size is checked under the same lock as the
// copy, so the list cannot change in between.
bool meter_gui_t::read_channel(int ch, mtr::channel_info_t& out) const {
  if (!(live || decaying) || meter == nullptr || ch < 0) return false;
  std::lock_guard lock(meter->mutex);
  if (ch >= static_cast<int>(meter->channels.size())) return false;
  out = meter->channels[static_cast<size_t>(ch)];
  return true;
}

void meter_gui_t::fill_bar(juce::Graphics& g, juce::Rectangle<float> r) {
  if (corner_radius > 0.1f) {
    g.fillRoundedRectangle(r, corner_radius);
  } else {
    g.fillRect(r);
  }
}

// Builds three flat colour zones, not a blend: each border has two stops, one the next
// representable double after the other. Low runs up to warn_db, mid up to 72 / 84 (about 0.857,
// the place of 0 dB), high beyond.
juce::ColourGradient meter_gui_t::zones(juce::Point<float> from, juce::Point<float> to) const {
  juce::ColourGradient gradient(low_colour, from, high_colour, to, false);
  const double warn = std::clamp(static_cast<double>(fraction(warn_db)), 0.0, 1.0);
  const double zero = 72.0 / 84.0;
  gradient.addColour(warn, low_colour);
  gradient.addColour(std::nextafter(warn, 1.0), mid_colour);
  gradient.addColour(zero, mid_colour);
  gradient.addColour(std::nextafter(zero, 1.0), high_colour);
  return gradient;
}

void meter_gui_t::paint(juce::Graphics& g) {
  if (meter == nullptr) return;
  // While decaying, every paint moves the levels on by one update_meters call. The flag then stays
  // set only as long as a displayed channel is above floor_db, so the fall ends by itself.
  if (decaying) {
    int n = 0;
    {
      std::lock_guard lock(meter->mutex);
      n = meter->num_channels;
    }
    if (channel >= 0) {
      mtr::update_meters(*meter, nullptr, 1, channel, 1);
    } else {
      mtr::update_meters(*meter, nullptr, n, 0, 1);
    }
    std::lock_guard lock(meter->mutex);
    bool above = false;
    for (size_t i = 0; i < meter->channels.size(); ++i)
      if ((channel < 0 || static_cast<int>(i) == channel) && meter->channels[i].level_db > mtr::floor_db) above = true;
    decaying = above;
  }
  int n = 0;
  {
    std::lock_guard lock(meter->mutex);
    n = meter->num_channels;
  }
  const auto b = bounds.toFloat();
  if (!vertical) {
    g.setColour(background_colour);
    g.fillRect(bounds);
    juce::Rectangle<float> area = b;
    if (label_height > 0) {
      paint_label_row(g);
      // With a label row the bars lose 20 px of width and start 10 px in, which leaves 10 px at
      // both ends for labels centred on the outer marks. bar_inset must be set before the stripes
      // are drawn, as they read it.
      area = {area.getX(), area.getY() + label_height, area.getWidth() > 20 ? area.getWidth() - 20 : 0.0f,
              std::max(0.0f, area.getHeight() - label_height)};
      bar_inset = 10;
    }
    if (channel >= 0) {
      paint_meter_hstripe(g, channel, area.getY(), area.getWidth(), area.getHeight());
    } else {
      // At least one stripe, so a meter without channels shows an empty bar and the division below
      // is never by zero.
      const int count = std::max(1, n);
      float length = area.getWidth();
      if (peak_box_size > 0) length -= static_cast<float>(peak_box_size + peak_box_gap);
      // Whole pixels, with the rest shared above and below: height 60, 4 channels and channel_gap
      // 3 give (60 - 9) / 4 = 12, a group of 57 and an offset of 1.
      int thickness = (static_cast<int>(area.getHeight()) - (count - 1) * channel_gap) / count;
      if (thickness < 2) thickness = 1;
      const int group = count * thickness + (count - 1) * channel_gap;
      float y = area.getY() + static_cast<float>((static_cast<int>(area.getHeight()) - group) / 2);
      for (int ch = 0; ch < count; ++ch) {
        paint_meter_hstripe(g, ch, y, length, static_cast<float>(thickness));
        y += static_cast<float>(thickness + channel_gap);
      }
    }
  } else if (channel >= 0) {
    paint_meter_vstripe(g, channel, b.getX(), b.getWidth(), b.getHeight());
  } else {
    g.setColour(background_colour);
    g.fillRect(bounds);
    if (n > 0) {
      float length = b.getHeight();
      if (peak_box_size > 0) length -= static_cast<float>(peak_box_size + peak_box_gap);
      // The thickness depends on the width alone, as if for 16 stripes, so it stays the same for
      // any channel count. Width 190 gives 10; two channels then form a group of 22 that starts 84
      // px in.
      const int thickness = (static_cast<int>(b.getWidth()) - 30) / 16;
      const int group = n * thickness + (n - 1) * 2;
      float x = b.getX() + static_cast<float>((static_cast<int>(b.getWidth()) - group) / 2);
      for (int ch = 0; ch < n; ++ch) {
        paint_meter_vstripe(g, ch, x, static_cast<float>(thickness), length);
        x += static_cast<float>(thickness + 2);
      }
    }
  }
  // Checked after drawing, so the last state is painted before the repaints end.
  if (!live && !decaying) stopTimer();
}

void meter_gui_t::paint_meter_hstripe(juce::Graphics& g, int ch, float y, float length, float thickness) {
  const float x0 = static_cast<float>(bounds.getX() + bar_inset);
  const float L = length;
  // mark_length is kept free on both sides of the bar for the marks: a thickness of 12 with
  // mark_length 3 leaves a bar of 6, and never less than 1.
  const float T = std::max(1.0f, thickness - 2.0f * static_cast<float>(mark_length));
  const juce::Rectangle<float> bar(x0, y + static_cast<float>(mark_length), L, T);
  mtr::channel_info_t record;
  float peak = mtr::floor_db;
  if (!read_channel(ch, record)) {
    g.setColour(unlit_colour);
    fill_bar(g, bar);
  } else {
    // A channel of exactly -1 draws the stripes unlit, with the peak at floor_db; paint itself
    // treats any negative channel as "all channels".
    const bool unlit = channel == -1;
    // Below -72 dB the fraction is negative: the lit part is clamped to the bar.
    const float lit = unlit ? 0.0f : std::clamp(fraction(record.level_db) * L, 0.0f, L);
    // The unlit part starts one corner radius before the end of the lit part, so that the lit
    // bar's rounded end has no gap behind it. With L = 200, lit = 100 and radius 4 it covers 96 to
    // 200, and the lit part is drawn over it.
    const float overlap = corner_radius > 0.1f ? corner_radius : 0.0f;
    g.setColour(unlit_colour);
    fill_bar(g, {x0 + std::max(0.0f, lit - overlap), bar.getY(), L - std::max(0.0f, lit - overlap), T});
    if (lit > 0.0f) {
      // The gradient spans the whole bar, not just the lit part, so a colour keeps its place while
      // the level moves.
      g.setGradientFill(zones({x0, 0.0f}, {x0 + L, 0.0f}));
      fill_bar(g, {x0, bar.getY(), lit, T});
    }
    const float hold = unlit ? 0.0f : std::clamp(fraction(record.hold_db) * L, 0.0f, L);
    g.setColour(hold_colour);
    g.fillRect(x0 + hold, bar.getY(), 1.0f, T);
    peak = unlit ? mtr::floor_db : record.max_hold_db;
  }
  paint_numeric_peak(g, peak, static_cast<int>(x0 + L + static_cast<float>(peak_box_gap)), static_cast<int>(bar.getY()), peak_box_size,
                     static_cast<int>(T));
  paint_meter_marks(g, bar.getX(), bar.getY(), bar.getWidth(), bar.getHeight());
}

// Grows upwards from the bottom of the bounds; a length shorter than the bounds leaves the space
// at the top for the peak box.
void meter_gui_t::paint_meter_vstripe(juce::Graphics& g, int ch, float x, float thickness, float length) {
  const float bottom = static_cast<float>(bounds.getBottom());
  const float W = std::max(1.0f, thickness - 2.0f * static_cast<float>(mark_length));
  const float bx = x + static_cast<float>(mark_length);
  const juce::Rectangle<float> bar(bx, bottom - length, W, length);
  mtr::channel_info_t record;
  float peak = mtr::floor_db;
  if (!read_channel(ch, record)) {
    g.setColour(unlit_colour);
    fill_bar(g, bar);
  } else {
    const bool unlit = channel == -1;
    const float lit = unlit ? 0.0f : std::clamp(fraction(record.level_db) * length, 0.0f, length);
    g.setColour(unlit_colour);
    fill_bar(g, {bx, bottom - length, W, length - lit});
    if (lit > 0.0f) {
      g.setGradientFill(zones({0.0f, bottom}, {0.0f, bottom - length}));
      fill_bar(g, {bx, bottom - lit, W, lit});
    }
    // Limited to 1 .. length - 1 so that the 1 px line stays inside the bar. The inner max keeps
    // the upper limit from falling below the lower one, which std::clamp does not allow.
    const float hold = unlit ? 1.0f : std::clamp(fraction(record.hold_db) * length, 1.0f, std::max(1.0f, length - 1.0f));
    g.setColour(hold_colour);
    g.fillRect(bx, bottom - hold, W, 1.0f);
    peak = unlit ? mtr::floor_db : record.max_hold_db;
  }
  paint_numeric_peak(g, peak, static_cast<int>(bx), bounds.getY(), static_cast<int>(W), peak_box_size);
  for (auto& m : marks) {
    const float p = bottom - fraction(m.db) * length;
    // The position is stored in the mark; here it is a y coordinate, in paint_meter_marks an x.
    m.position = p;
    g.setColour(m.colour);
    if (m.full_line) {
      g.fillRect(bx - static_cast<float>(mark_length), p, W + 2.0f * static_cast<float>(mark_length), 1.0f);
    } else {
      g.fillRect(bx - static_cast<float>(mark_length), p, static_cast<float>(mark_length), 1.0f);
      g.fillRect(bx + W, p, static_cast<float>(mark_length), 1.0f);
    }
  }
}

// The box turns to its mid colour at warn_db but the text at a fixed -6 dB, so changing warn_db
// affects the box only. Exactly 0 dB already counts as clipping.
void meter_gui_t::paint_numeric_peak(juce::Graphics& g, float peak_db, int x, int y, int w, int h) {
  if (peak_box_size <= 0) return;
  g.setColour(peak_db >= 0.0f ? peak_clip_colour : peak_db >= warn_db ? peak_mid_colour : peak_low_colour);
  g.fillRect(x, y, w, h);
  if (!show_peak_text) return;
  g.setColour(peak_db >= 0.0f ? peak_clip_text_colour : peak_db >= -6.0f ? peak_mid_text_colour : peak_low_text_colour);
  g.setFont(juce::Font(static_cast<float>(h)));
  // Rounds down, not towards zero: -0.3 dB reads "-1" and 0.4 dB reads "0".
  g.drawText(juce::String(static_cast<int>(std::floor(peak_db))), juce::Rectangle<int>(x, y + 1, w, h - 1), juce::Justification::centred, true);
}

void meter_gui_t::paint_meter_marks(juce::Graphics& g, float x, float y, float w, float h) {
  const float ml = static_cast<float>(mark_length);
  for (auto& m : marks) {
    const float p = x + fraction(m.db) * w;
    m.position = p;
    g.setColour(m.colour);
    if (m.full_line) {
      // A full line crosses the bar and both free strips, 12 px for h = 6 and mark_length 3; other
      // marks touch only the strips and leave the bar clear.
      g.fillRect(p, y - ml, 1.0f, h + 2.0f * ml);
    } else {
      g.fillRect(p, y - ml, 1.0f, ml);
      g.fillRect(p, y + h, 1.0f, ml);
    }
  }
}

void meter_gui_t::paint_label_row(juce::Graphics& g) {
  g.setColour(label_colour);
  g.setFont(label_font);
  const float top = static_cast<float>(bounds.getY());
  for (const auto& m : marks) {
    if (!m.show_label) continue;
    // The tick ends 2 px above the bottom of the row, below the text in the upper half:
    // label_height 20 gives a tick of 7 px from 11 to 18.
    g.fillRect(m.position, top + static_cast<float>(label_height - 2) - static_cast<float>(label_height / 2 - 3), 1.0f,
               static_cast<float>(label_height / 2 - 3));
    char number[32];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(m.db));
    // A mark without its own label shows its dB value in short form, such as "-6" or "-1.5".
    const juce::String text = m.label.empty() ? juce::String(number) : juce::String(m.label);
    const int tw = label_font.getStringWidth(text);
    // Centres the text on the mark: position 100 and a 15 px wide text give 92.5, cut to 92.
    const int left = static_cast<int>(m.position + m.label_offset - static_cast<float>(tw) / 2.0f);
    g.drawText(text, juce::Rectangle<int>(left, 0, tw, label_height / 2), juce::Justification::left, true);
  }
}
