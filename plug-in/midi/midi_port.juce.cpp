/*
 * Adapts JUCE's MIDI outputs, play head and timer to the interfaces the processor works with. The
 * system object lists and opens outputs; an open port needs start_background before send_block,
 * whose messages the sending thread delivers. For a block, the play head becomes the plain
 * position the timeline step takes, and forwarding gets a start time from the processor under its
 * mutex, then passes the events to the port in chunks.
 */
#include "plug-in/midi/midi_port_juce.h"

#include "shared/lgr.h"

namespace {

class juce_midi_port_t final : public midi_port_it {
 public:
  explicit juce_midi_port_t(std::unique_ptr<juce::MidiOutput> output) : m_output(std::move(output)) {
    // Reserved up front so that send_block need not grow it on the audio thread: 64 three-byte
    // messages take 64 * (6 + 3) = 576 bytes.
    m_scratch.ensureSize(4096);
  }
  ~juce_midi_port_t() override {
    // Waits at most 5000 ms for the sending thread; pending messages are dropped.
    m_output->stopBackgroundThread();
  }
  std::string name() const override { return m_output->getName().toStdString(); }
  void send_now(const uint8_t* data, int size) override { m_output->sendMessageNow(juce::MidiMessage(data, size)); }
  void start_background() override { m_output->startBackgroundThread(); }
  void send_block(const midi_event_t* events, int count, double start_ms, double sample_rate) override {
    m_scratch.clear();
    for (int i = 0; i < count; ++i) m_scratch.addEvent(events[i].data, events[i].size, events[i].sample_pos);
    m_output->sendBlockOfMessages(m_scratch, start_ms, sample_rate);
  }

 private:
  std::unique_ptr<juce::MidiOutput> m_output;
  juce::MidiBuffer m_scratch;  // reused: clearing keeps its storage
};

}  // namespace

std::vector<midi_port_info_t> juce_midi_system_t::outputs() {
  std::vector<midi_port_info_t> list;
  for (const juce::MidiDeviceInfo& info : juce::MidiOutput::getAvailableDevices())
    list.push_back({info.name.toStdString(), info.identifier.toStdString()});
  return list;
}

std::unique_ptr<midi_port_it> juce_midi_system_t::open(const std::string& identifier) {
  std::unique_ptr<juce::MidiOutput> output = juce::MidiOutput::openDevice(juce::String(identifier));
  // Null makes set_midi_output_device fall back to "None".
  if (!output) return nullptr;
  return std::make_unique<juce_midi_port_t>(std::move(output));
}

uint32_t juce_midi_system_t::now_ms() { return juce::Time::getMillisecondCounter(); }

std::function<std::unique_ptr<midi_system_it>()>& midi_system_factory() {
  // Handed out by reference: an assignment affects only processors constructed afterwards.
  static std::function<std::unique_ptr<midi_system_it>()> factory = [] { return std::make_unique<juce_midi_system_t>(); };
  return factory;
}

midi_host_position_t midi_read_position(juce::AudioPlayHead* play_head) {
  midi_host_position_t pos;
  if (play_head == nullptr) return pos;
  juce::Optional<juce::AudioPlayHead::PositionInfo> info = play_head->getPosition();
  if (!info) return pos;
  if (juce::Optional<juce::AudioPlayHead::LoopPoints> loop = info->getLoopPoints()) {
    pos.loop_start_qn = loop->ppqStart;
    pos.loop_end_qn = loop->ppqEnd;
  }
  pos.qn_position = info->getPpqPosition().orFallback(0.0);
  pos.tempo = info->getBpm().orFallback(120.0);
  pos.time_samples = info->getTimeInSamples().orFallback(0);
  pos.playing = info->getIsPlaying();
  pos.looping = info->getIsLooping();
  return pos;
}

void midi_forward_buffer(processor_midi_t& midi, juce::MidiBuffer& buffer, int64_t cur, int frames, double rate) {
  // Turns away NaN too; the start time is computed by dividing by the rate.
  if (!(rate > 0)) return;
  bool forwarded = midi.forward_block(cur, frames, rate, [&](midi_port_it& port, double start_ms) {
    // In chunks from the stack: nothing here allocates (JUCE's sender queues each message itself).
    constexpr int chunk = 64;
    midi_event_t events[chunk];
    int n = 0;
    for (const juce::MidiMessageMetadata meta : buffer) {
      events[n++] = {meta.data, meta.numBytes, meta.samplePosition};
      if (n == chunk) {
        // Each chunk passes the same start_ms, since sample positions count from the block's
        // start: 130 events go out as 64, 64 and 2.
        port.send_block(events, n, start_ms, rate);
        n = 0;
      }
    }
    if (n > 0) port.send_block(events, n, start_ms, rate);
  });
  // Cleared only after the sends, as the chunk entries point into this buffer's storage.
  if (forwarded) buffer.clear();
}

midi_device_list_timer_t::midi_device_list_timer_t(midi_system_it& system, std::function<void()> changed, int interval_ms)
    : m_watcher(system), m_changed(std::move(changed)) {
  startTimer(interval_ms);
}

// Stops the callbacks while m_watcher and m_changed still exist; the timer base is destroyed after
// them.
midi_device_list_timer_t::~midi_device_list_timer_t() { stopTimer(); }

void midi_device_list_timer_t::timerCallback() {
  // An exception ends here instead of reaching JUCE's message loop, and the timer keeps running.
  try {
    // poll goes first, so the baseline moves on even when no callback is set.
    if (m_watcher.poll() && m_changed) m_changed();
  } catch (const std::exception& e) {
    lgr_err(lgr_area_audio, "midi_device_list_timer_t - exception: %s", e.what());
  }
}
