#pragma once
// plugin_editor_t: the plug-in's editor. For now it shows only the product name; the device
// blocks, switches, meters and recordings list come with the editor proper.
//
// It implements processor_events_t: each call is queued, under the editor's own mutex, as a
// function that the message thread runs in order after an asynchronous update.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "plug-in/engine/processor_events.h"

class plugin_processor_t;

class plugin_editor_t : public juce::AudioProcessorEditor, public processor_events_t, private juce::AsyncUpdater {
 public:
  explicit plugin_editor_t(plugin_processor_t& owner);
  // First clears the processor's listener, so that no notification arrives during the teardown.
  ~plugin_editor_t() override;

  void paint(juce::Graphics& g) override;

  void update_records(juce::String const& name, bool now) override;
  void draw_wave_form(thumbnail_buffer_t window) override;
  void recorder_player_state_changed(bool now) override;
  void update_device_gui() override;
  void update_measurement_latency(int frames) override;
  void update_midi_dev_list() override;
  void update_midi_clock() override;

  // How many notifications the message thread has handled. [message thread]
  int handled_notifications() const { return m_handled; }

 private:
  // [any thread] never blocks beyond m_queue_mutex.
  void queue(std::function<void()> work);
  void handleAsyncUpdate() override;

  plugin_processor_t& m_processor;
  std::mutex m_queue_mutex;
  std::vector<std::function<void()>> m_queue;
  std::atomic<int> m_handled{0};
};
