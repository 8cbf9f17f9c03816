#include "plug-in/midi/processor_midi.h"

#include <cmath>

processor_midi_t::processor_midi_t(midi_system_it& system, mc_event_sink_it* sink, mc_time_it& time)
    : m_system(system), m_sink(sink), m_time(time) {}

processor_midi_t::~processor_midi_t() {
  std::shared_ptr<mc_generator_t> generator;
  {
    std::lock_guard<std::mutex> select(m_select_mutex);
    std::lock_guard<std::mutex> lock(midi_mutex);
    generator = std::move(mc_generator);
  }
  // A tick in progress still finds midi_mutex and the output alive.
  generator.reset();
}

void processor_midi_t::set_midi_output_device(const std::string& name) {
  std::lock_guard<std::mutex> select(m_select_mutex);
  std::unique_ptr<midi_port_it> closing;
  {
    std::lock_guard<std::mutex> lock(midi_mutex);
    if (!mc_generator) mc_generator = std::make_shared<mc_generator_t>(m_sink, midi_clock, m_time);
    if (name == midi_output_device && midi_output) return;
    midi_output_device = name;
    if (midi_output && name == midi_device_none) {
      for (uint8_t c = 0; c < 16; ++c) {
        const uint8_t all_notes_off[3] = {static_cast<uint8_t>(0xB0 + c), 0x7B, 0x00};
        midi_output->send_now(all_notes_off, 3);
      }
    }
    closing = std::move(midi_output);
  }
  // Closing waits for the output's sending thread and opening may take the system a while: neither
  // happens under midi_mutex, which the audio thread takes every block.
  closing.reset();
  mc_generator->stop();
  if (name == midi_device_none) return;

  std::unique_ptr<midi_port_it> port;
  for (const midi_port_info_t& info : m_system.outputs()) {
    if (info.name == name) {
      port = m_system.open(info.identifier);
      break;
    }
  }
  if (port) port->start_background();
  std::lock_guard<std::mutex> lock(midi_mutex);
  if (!port) {
    midi_output_device = midi_device_none;
    return;
  }
  timeline.was_playing.store(true);
  midi_output = std::move(port);
  mc_generator->start();
}

void processor_midi_t::set_midi_sync(bool on) {
  std::lock_guard<std::mutex> lock(midi_mutex);
  midi_sync_to_host = on;
  if (!on && mc_generator) mc_generator->set_tempo(midi_clock);
}

void processor_midi_t::set_midi_clock(double bpm) {
  std::lock_guard<std::mutex> lock(midi_mutex);
  midi_clock = mc_clamp_tempo(bpm);
  if (mc_generator) mc_generator->set_tempo(midi_clock);
}

void processor_midi_t::restore(double clock, const std::string& device, bool sync_to_host) {
  {
    std::lock_guard<std::mutex> lock(midi_mutex);
    // The switch goes first: while the old one is on, a block could put the host's tempo over the
    // restored one. The generator takes the restored tempo either way; with sync on, the next block
    // moves it to the host's.
    midi_sync_to_host = sync_to_host;
    midi_clock = mc_clamp_tempo(clock);
    if (mc_generator) mc_generator->set_tempo(midi_clock);
  }
  // Not stored beforehand: the open device must not look already chosen when another name arrives.
  set_midi_output_device(device);
}

void processor_midi_t::on_midi_clock_event() {
  static const uint8_t timing_clock = 0xF8;
  std::lock_guard<std::mutex> lock(midi_mutex);
  if (midi_output) midi_output->send_now(&timing_clock, 1);
}

bool processor_midi_t::follow_host_tempo(double host_tempo) {
  if (!std::isfinite(host_tempo) || host_tempo <= 0) return false;
  double tempo = mc_clamp_tempo(host_tempo);
  std::lock_guard<std::mutex> lock(midi_mutex);
  if (!mc_generator || !midi_sync_to_host) return false;
  if (mc_generator->tempo() == tempo) return false;
  midi_clock = tempo;
  mc_generator->set_tempo(tempo);
  return true;
}

void processor_midi_t::device_list_changed() {
  std::vector<midi_port_info_t> outputs = m_system.outputs();
  std::string chosen = output_device();
  if (chosen == midi_device_none) return;
  for (const midi_port_info_t& info : outputs)
    if (info.name == chosen) return;
  set_midi_output_device(midi_device_none);
}

std::string processor_midi_t::output_device() {
  std::lock_guard<std::mutex> lock(midi_mutex);
  return midi_output_device;
}

double processor_midi_t::clock() {
  std::lock_guard<std::mutex> lock(midi_mutex);
  return midi_clock;
}

bool processor_midi_t::sync_to_host() {
  std::lock_guard<std::mutex> lock(midi_mutex);
  return midi_sync_to_host;
}

bool processor_midi_t::is_open() {
  std::lock_guard<std::mutex> lock(midi_mutex);
  return midi_output != nullptr;
}
