#pragma once
// The state the README's pictures show, and rendering it without a display: "Loopback 2x2" on
// both paths from the stand-in feeder, stereo meters at a fixed level, and one recording in the
// (temporary) recordings folder. The caller provides HOME and JUCE's GUI side.

#include <juce_gui_basics/juce_gui_basics.h>

#include <nlohmann/json.hpp>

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

// Brings the editor to that state: the meters fixed, one recording in the recordings folder, and
// the editor's own refresh run on this (message) thread.
inline void show_state(plugin_editor_t& ed, plugin_processor_t& p) {
  for (auto* m : {p.m_meter_plugin_in.get(), p.m_meter_plugin_out.get(), p.m_meter_ext_in.get(), p.m_meter_ext_out.get()}) fix_meter(*m);
  const juce::File folder = record_files_folder();
  folder.createDirectory();
  folder.getChildFile("tarnel record 2026-01-01 12-00-00.0.wav").replaceWithText("");
  ed.update_device_gui();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
}

// The editor painted into an image of its size.
inline juce::Image render(plugin_editor_t& ed) {
  juce::Image image(juce::Image::ARGB, ed.getWidth(), ed.getHeight(), true);
  juce::Graphics g(image);
  ed.paintEntireComponent(g, true);
  return image;
}

// The share of pixels that differ by more than `tolerance` in any channel; 1.0 for another size.
inline double differing_share(const juce::Image& a, const juce::Image& b, int tolerance = 8) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 1.0;
  long differing = 0;
  for (int y = 0; y < a.getHeight(); ++y) {
    for (int x = 0; x < a.getWidth(); ++x) {
      const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      if (std::abs(p.getRed() - q.getRed()) > tolerance || std::abs(p.getGreen() - q.getGreen()) > tolerance ||
          std::abs(p.getBlue() - q.getBlue()) > tolerance || std::abs(p.getAlpha() - q.getAlpha()) > tolerance)
        ++differing;
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(a.getWidth()) * a.getHeight());
}

}  // namespace editor_shot
