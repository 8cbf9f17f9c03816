#pragma once
// The state the README's pictures show, and rendering it without a display: "Loopback 2x2" on
// both paths from the stand-in feeder, stereo meters at a fixed level, and one short recording in
// the (temporary) recordings folder, selected, with its wave form drawn. The caller provides HOME
// and JUCE's GUI side.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "plug-in/editor/plugin_editor.h"
#include "plug-in/engine/plugin_processor.h"
#include "plug-in/feeder_client/adc.subprocess.h"
#include "plug-in/media/record_files.h"

namespace editor_shot {

// The feeder's device file under HOME, with one stereo loopback.
inline void write_devices() {
  const auto folder = std::filesystem::path(std::getenv("HOME")) / ".config" / "com.veltrona.tarnel";
  std::filesystem::create_directories(folder);
  const nlohmann::json loop = {{"name", "Loopback 2x2"}, {"inputs", 2}, {"outputs", 2}, {"sample_rate", 48000.0},
                               {"buffer_size", 256},     {"delay", 256}, {"input_latency", 128}, {"output_latency", 128}};
  std::ofstream(folder / "feeder_devices.json") << nlohmann::json{{"devices", {loop}}}.dump();
}

// Both paths on the loopback, through the feeder at `feeder_path`.
inline void open_devices(plugin_processor_t& p, const std::string& feeder_path) {
  adm_subprocess_set_feeder_path_for_tests(feeder_path);
  p.prepareToPlay(48000.0, 256);
  p.set_ext_device(source_ext_input, {"Loopback 2x2", "Stereo", "Input 1-2"});
  p.set_ext_device(source_ext_output, {"Loopback 2x2", "Stereo", "Output 1-2"});
}

// Two channels at -12 dB with a hold at -6 dB.
inline void fix_meter(mtr::meter_info_t& m) {
  mtr::set_num_channels(m, 2);
  std::lock_guard lock(m.mutex);
  for (auto& ch : m.channels) {
    ch.level_db = -12.0f;
    ch.hold_db = -6.0f;
    ch.max_hold_db = -6.0f;
  }
}

// Three seconds of 16-bit stereo at 48 kHz, as the recorder writes them: tone bursts that swell
// and fade, so that every 50 ms point of the wave form summary differs from its neighbours.
inline void write_recording(const juce::File& file) {
  constexpr int rate = 48000, frames = 3 * rate;
  juce::AudioBuffer<float> audio(2, frames);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double burst = std::fmod(t, 0.75) / 0.75;                       // 0..1 within each burst
    const double envelope = std::sin(juce::MathConstants<double>::pi * burst) * (0.35 + 0.2 * std::sin(2.1 * t));
    const double tone = std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t);
    audio.setSample(0, i, static_cast<float>(envelope * tone));
    audio.setSample(1, i, static_cast<float>(0.8 * envelope * tone));
  }
  file.deleteFile();
  auto stream = std::make_unique<juce::FileOutputStream>(file);
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 16, {}, 0));
  if (writer == nullptr) return;
  stream.release();  // the writer owns it now
  writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// Brings the editor to that state: the meters fixed, one recording in the recordings folder, the
// editor's own refresh run on this (message) thread, and the recording's summary (computed on the
// player's thread) handed to the wave form view. Waits at most 5 s for the summary.
inline void show_state(plugin_editor_t& ed, plugin_processor_t& p) {
  for (auto* m : {p.m_meter_plugin_in.get(), p.m_meter_plugin_out.get(), p.m_meter_ext_in.get(), p.m_meter_ext_out.get()}) fix_meter(*m);
  const juce::File folder = record_files_folder();
  folder.createDirectory();
  write_recording(folder.getChildFile("tarnel record 2026-01-01 12-00-00.0.wav"));
  ed.update_device_gui();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
  const auto summary_shown = [&] {
    if (p.m_player == nullptr || p.m_player->thumbnail_computing()) return false;
    const size_t points = p.m_player->thumbnail_points().size();
    return points > 1 && ed.components.wave_form.thumbnail.size() == points - 1;  // the window from the file's start
  };
  for (int n = 0; n < 250 && !summary_shown(); ++n) juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

// The editor painted into an image of its size.
inline juce::Image render(plugin_editor_t& ed) {
  juce::Image image(juce::Image::ARGB, ed.getWidth(), ed.getHeight(), true);
  juce::Graphics g(image);
  ed.paintEntireComponent(g, true);
  return image;
}

// The pixels in which two pictures differ at all, and the rectangle around them; a picture of
// another size differs everywhere.
struct difference_t {
  long pixels = 0;
  juce::Rectangle<int> area;
};
inline difference_t differences(const juce::Image& a, const juce::Image& b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return {static_cast<long>(a.getWidth()) * a.getHeight(), a.getBounds()};
  difference_t d;
  for (int y = 0; y < a.getHeight(); ++y) {
    for (int x = 0; x < a.getWidth(); ++x) {
      if (a.getPixelAt(x, y).getARGB() == b.getPixelAt(x, y).getARGB()) continue;
      const juce::Rectangle<int> pixel(x, y, 1, 1);
      d.area = d.pixels++ == 0 ? pixel : d.area.getUnion(pixel);
    }
  }
  return d;
}

}  // namespace editor_shot
