#include "plug-in/media/audio_recorder.h"

#include <chrono>
#include <exception>
#include <utility>

#include "plug-in/media/record_files.h"
#include "shared/lgr.h"

namespace {

// The control side polls this often while armed (a format change opens the next file), seldom else.
constexpr int armed_poll_ms = 5;
constexpr int idle_poll_ms = 100;

// The audio thread keeps the take for one block's copy; waiting longer means it was preempted, and
// the recorder's thread tries again at its next poll.
constexpr auto longest_block_hold = std::chrono::milliseconds(200);

}  // namespace

audio_recorder_t::audio_recorder_t(audio_recorder_helper_t* owner_) : owner(owner_) {
  jassert(owner != nullptr);
  thread.startThread();
  thread.addTimeSliceClient(this, idle_poll_ms);
}

audio_recorder_t::~audio_recorder_t() {
  thread.removeTimeSliceClient(this);  // waits for a running poll
  {
    std::lock_guard lock(m_control);
    record_requested.store(false);
    if (m_take != nullptr) {
      m_live.clear();  // no block runs any more
      record_take_end_t const end = record_take_close(*m_take);
      if (!end.has_audio) m_take->file.deleteFile();
      m_take.reset();
      m_writing.store(false);
    }
  }
  thread.stopThread(2000);
}

juce::File audio_recorder_t::current_file() const {
  std::lock_guard lock(m_state_mutex);
  return m_file;
}

juce::String audio_recorder_t::file_being_written() const {
  std::lock_guard lock(m_state_mutex);
  return is_writing() ? m_file.getFileName() : juce::String();
}

juce::String audio_recorder_t::take_failure() {
  std::lock_guard lock(m_state_mutex);
  return std::exchange(m_failure, {});
}

void audio_recorder_t::record_block(float const* const* channels, int num_channels, int num_frames,
                                    double sample_rate) {
  if (m_block_rate.load(std::memory_order_relaxed) != sample_rate) m_block_rate.store(sample_rate, std::memory_order_relaxed);
  if (m_block_channels.load(std::memory_order_relaxed) != num_channels)
    m_block_channels.store(num_channels, std::memory_order_relaxed);
  if (!record_requested.load(std::memory_order_acquire)) return;

  record_take_t* const take = m_live.lend();
  if (take != nullptr && take->rate == sample_rate && take->channels == num_channels) {
    // Counted also when the block is then dropped: the length test uses the frames offered.
    take->frames += num_frames;
    m_frames.store(take->frames, std::memory_order_relaxed);
    if (num_frames > 0) take->writer->write(channels, num_frames);
  } else if (take != nullptr) {
    // A take of another format is not written: the control side closes it and opens the next one
    // for the format published above.
    m_take_mismatch.store(true, std::memory_order_release);
  }
  m_live.give_back(take);
}

void audio_recorder_t::start_recording(double rate, int channels) {
  std::lock_guard lock(m_control);
  {
    std::lock_guard state(m_state_mutex);
    m_failure = {};
  }
  if (rate <= 0.0 || channels <= 0) {
    rate = m_block_rate.load(std::memory_order_relaxed);
    channels = m_block_channels.load(std::memory_order_relaxed);
  }
  // The file goes into the slot before the flag rises, so that the first armed block finds it.
  if (m_take == nullptr && rate > 0.0 && channels > 0) {
    open_take(rate, channels);
    if (m_take == nullptr) return;  // failed: reported, and not armed
  }
  record_requested.store(true, std::memory_order_release);
  thread.moveToFrontOfQueue(this);
}

void audio_recorder_t::stop_recording() {
  std::lock_guard lock(m_control);
  record_requested.store(false, std::memory_order_release);
  if (m_take == nullptr) {
    owner->update_records({});
  } else if (m_live.remove(m_take.get(), longest_block_hold)) {
    end_take(true);
  }
}

int audio_recorder_t::useTimeSlice() {
  std::unique_lock lock(m_control, std::try_to_lock);
  if (!lock.owns_lock()) return armed_poll_ms;  // the message thread is starting or stopping
  try {
    service();
  } catch (std::exception const& e) {
    lgr_err(lgr_area_audio | lgr_area_exception, "audio_recorder_t: %s", e.what());
  } catch (...) {
    lgr_err(lgr_area_audio | lgr_area_exception, "audio_recorder_t: unknown exception");
  }
  return record_requested.load() || m_take != nullptr ? armed_poll_ms : idle_poll_ms;
}

void audio_recorder_t::service() {
  const bool requested = record_requested.load(std::memory_order_acquire);
  const bool format_changed = m_take_mismatch.load(std::memory_order_acquire);
  const double rate = m_block_rate.load(std::memory_order_relaxed);
  const int32_t channels = m_block_channels.load(std::memory_order_relaxed);
  if (m_take != nullptr) {
    const bool failed = m_take->write_failed.load(std::memory_order_acquire);
    if (!requested || failed || format_changed) {
      // A failed write disarms first, so that no block is offered to the file any more.
      if (failed) record_requested.store(false, std::memory_order_release);
      if (!m_live.remove(m_take.get(), longest_block_hold)) return;
      // A file closed by a format change is not reported: the recording goes on in the next one.
      end_take(!requested || failed);
    }
  }
  if (m_take == nullptr && record_requested.load(std::memory_order_acquire) && rate > 0.0 && channels > 0) {
    open_take(rate, channels);
  }
}

void audio_recorder_t::open_take(double rate, int32_t channels) {
  const juce::File chosen = owner->get_record_file();
  juce::String error;
  std::unique_ptr<record_take_t> take = record_take_open(chosen, rate, channels, thread, fifo_frames, error);
  if (take == nullptr) {
    fail("cannot record into " + chosen.getParentDirectory().getFullPathName() + ": " + error);
    return;
  }
  const juce::File file = take->file;
  m_frames.store(0, std::memory_order_relaxed);
  m_take_mismatch.store(false, std::memory_order_relaxed);
  {
    std::lock_guard state(m_state_mutex);
    m_file = file;
  }
  m_writing.store(true, std::memory_order_release);
  if (!m_live.install(take.get(), longest_block_hold)) {
    // Not installed: the take is closed as one without audio, and the next poll tries again.
    record_take_close(*take);
    file.deleteFile();
    m_writing.store(false, std::memory_order_release);
    return;
  }
  m_take = std::move(take);
}

void audio_recorder_t::end_take(bool report) {
  std::unique_ptr<record_take_t> take = std::move(m_take);
  const record_take_end_t end = record_take_close(*take);
  m_writing.store(false, std::memory_order_release);
  const double seconds = take->rate > 0.0 ? static_cast<double>(take->frames) / take->rate : 0.0;
  const bool kept = end.has_audio && seconds >= min_seconds;
  if (!kept) take->file.deleteFile();
  if (end.lost_data) {
    record_requested.store(false, std::memory_order_release);
    fail("recording stopped: " + end.error + (kept ? " (what was recorded before is kept)" : ""));
  }
  if (report) owner->update_records(kept ? take->file.getFileName() : juce::String());
}

void audio_recorder_t::fail(juce::String const& text) {
  record_requested.store(false, std::memory_order_release);
  lgr_err(lgr_area_audio | lgr_area_fs, "audio_recorder_t: %s", text.toRawUTF8());
  {
    std::lock_guard state(m_state_mutex);
    m_failure = text;
  }
  owner->recorder_player_state_changed();
}
