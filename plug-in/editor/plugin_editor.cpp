#include "plug-in/editor/plugin_editor.h"

#include "plug-in/engine/plugin_processor.h"

plugin_editor_t::plugin_editor_t(plugin_processor_t& owner)
    : juce::AudioProcessorEditor(owner), m_processor(owner) {
  setSize(480, 160);
}

plugin_editor_t::~plugin_editor_t() {
  m_processor.clear_events(this);
  cancelPendingUpdate();
}

void plugin_editor_t::paint(juce::Graphics& g) {
  g.fillAll(juce::Colours::black);
  g.setColour(juce::Colours::white);
  g.setFont(24.0f);
  g.drawFittedText(m_processor.getName(), getLocalBounds(), juce::Justification::centred, 1);
}

void plugin_editor_t::queue(std::function<void()> work) {
  {
    std::lock_guard lock(m_queue_mutex);
    m_queue.push_back(std::move(work));
  }
  triggerAsyncUpdate();
}

void plugin_editor_t::handleAsyncUpdate() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(m_queue_mutex);
    work.swap(m_queue);
  }
  for (auto& f : work) f();
}

// The work of each notification is the editor proper's; this one only counts what reached the
// message thread.
void plugin_editor_t::update_records(juce::String const&, bool now) {
  if (now) {
    ++m_handled;
  } else {
    queue([this] { ++m_handled; });
  }
}

void plugin_editor_t::draw_wave_form(thumbnail_buffer_t) { queue([this] { ++m_handled; }); }
void plugin_editor_t::recorder_player_state_changed(bool) { queue([this] { ++m_handled; }); }
void plugin_editor_t::update_device_gui() { queue([this] { ++m_handled; }); }
void plugin_editor_t::update_measurement_latency(int) { queue([this] { ++m_handled; }); }
void plugin_editor_t::update_midi_dev_list() { queue([this] { ++m_handled; }); }
void plugin_editor_t::update_midi_clock() { queue([this] { ++m_handled; }); }
