/*
 * Plays one recording through a JUCE transport and keeps a thumbnail window moving with it.
 * reader_source owns the reader, while the transport and the thumbnail slice both read through it,
 * so load_file and the destructor detach both before freeing it. play_block pulls frames on the
 * audio thread and advances play_point under the mutex that the slice also takes.
 */
#include "plug-in/media/audio_player.h"

#include "plug-in/media/audio_file_check.h"
#include "plug-in/media/player_formats.h"
#include "plug-in/media/record_files.h"
#include "shared/finite_samples.h"
#include "shared/lgr.h"

#include <algorithm>
#include <cstdio>
#include <utility>

audio_player_t::audio_player_t(audio_player_helper_t* owner_) : owner(owner_) {
  register_player_formats(formats);
  thread.startThread();
  transport.addChangeListener(this);
}

audio_player_t::~audio_player_t() {
  join_stop_thread();
  // Detached before the stop, so that stopping no longer calls back into the owner; the tally that
  // the callback would log is reported directly below.
  transport.removeChangeListener(this);
  transport.stop();
  report_non_finite(file_name);
  transport.setSource(nullptr);
  drawn.store(true);
  computing.store(false);
  thread.removeTimeSliceClient(this);
  {
    std::lock_guard<std::mutex> lock(mutex);
    reader = nullptr;
  }
  reader_source.reset();
  thread.stopThread(2000);
}

void audio_player_t::join_stop_thread() {
  if (stop_thread.joinable()) stop_thread.join();
}

void audio_player_t::prepare(int block_frames, double rate) {
  samples_per_block = block_frames;
  sample_rate = rate;
  transport.prepareToPlay(block_frames, rate);
}

juce::String audio_player_t::load_file(juce::String const& name) {
  juce::String refusal;
  if (name != file_name) {
    juce::String const previous = std::exchange(file_name, name);
    // A slice still computing then finds drawn set and skips its window, and finds computing
    // cleared and asks not to be called again.
    drawn.store(true);
    computing.store(false);
    thread.removeTimeSliceClient(this);  // waits for a slice that is running

    join_stop_thread();
    transport.stop();  // waits for the audio road to acknowledge
    transport.setSource(nullptr);
    report_non_finite(previous);
    {
      std::lock_guard<std::mutex> lock(mutex);
      reader = nullptr;
    }
    reader_source.reset();

    audio_file_check::opened_t opened = audio_file_check::open(formats, record_files_folder().getChildFile(name));
    refusal = opened.refusal;
    if (opened.claimed_frames > 0)
      lgr_msg(lgr_area_audio, "audio_player_t::load_file, %s claims %lld frames and holds %lld: those are played",
              name.toRawUTF8(), static_cast<long long>(opened.claimed_frames),
              static_cast<long long>(opened.reader->lengthInSamples));
    juce::AudioFormatReader* const made = opened.reader.release();
    if (made != nullptr) {
      // true hands the reader over to the source, which deletes it; made and reader only borrow it
      // from here on.
      reader_source = std::make_unique<juce::AudioFormatReaderSource>(made, true);
      file_channels.store(static_cast<int32_t>(made->numChannels));
      // The file's own rate lets the transport resample to the host's. The read-ahead counts file
      // frames: 32768 at 48000 Hz are about 0.68 s.
      transport.setSource(reader_source.get(), read_ahead_frames, &thread, made->sampleRate,
                          static_cast<int>(made->numChannels));
      {
        std::lock_guard<std::mutex> lock(mutex);
        reader = made;
        // Must be true before the client is added, since a slice that finds it false gives up
        // after its first points.
        computing.store(true);
        drawn.store(false);
        next_point = 0;
        play_point = 0;
        points.clear();
      }
      thread.addTimeSliceClient(this);
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      points.clear();
      file_channels.store(0);
      refusal = "cannot play " + name + ": " + refusal;
      lgr_err(lgr_area_audio, "audio_player_t::load_file, %s", refusal.toRawUTF8());
    }
  }
  set_play_state(false);
  draw_thumbnail();
  return refusal;
}

void audio_player_t::set_play_state(bool play) {
  // A stop still under way would otherwise land after this call.
  join_stop_thread();
  if (play) {
    transport.setPosition(0.0);  // does nothing before the rate is known
    transport.start();
  } else {
    // The join above also serves this assignment: assigning over a joinable std::thread terminates
    // the program.
    stop_thread = std::thread([this] {
      juce::Thread::setCurrentThreadName("Audio file stop");
      transport.stop();
    });
  }
  std::lock_guard<std::mutex> lock(mutex);
  play_point = 0;
}

void audio_player_t::changeListenerCallback(juce::ChangeBroadcaster* source) {
  if (source != &transport) return;
  if (!transport.isPlaying()) report_non_finite(file_name);
  owner->recorder_player_state_changed();
}

void audio_player_t::report_non_finite(juce::String const& name) {
  if (uint64_t const n = non_finite.take(); n > 0)
    lgr_err(lgr_area_audio, "audio_player_t, %s: %llu non-finite samples played as 0", name.toRawUTF8(),
            static_cast<unsigned long long>(n));
}

void audio_player_t::draw_thumbnail() {
  std::optional<thumbnail_buffer_t> window = get_thumbnail_buffer();
  owner->draw_audio_thumbnails(window ? &*window : nullptr);
}

void audio_player_t::play_block(float* const* channels, unsigned num_channels, unsigned num_frames,
                                std::vector<float>& spare) {
  // The clamp to 0 precedes the cast, which would turn a negative count huge; the upper limit
  // keeps the indices inside pointers.
  unsigned const file_ch = std::min(static_cast<unsigned>(std::max(file_channels.load(), 0)), max_channels);
  unsigned const c = std::min(num_channels, max_channels);
  unsigned const total = std::max(c, file_ch);

  float* pointers[max_channels] = {};
  for (unsigned j = 0; j < c; ++j) pointers[j] = channels[j];
  if (file_ch > c) {
    // Sized for all channels though only the extra ones are used: a 6-channel file into 2 host
    // channels with 512 frames needs 3072 floats, and channels 2 to 5 start at 1024, 1536, 2048
    // and 2560.
    size_t const needed = static_cast<size_t>(num_frames) * total;
    if (spare.size() < needed) spare.resize(needed);
    for (unsigned j = c; j < file_ch; ++j) pointers[j] = spare.data() + static_cast<size_t>(num_frames) * j;
  }
  for (unsigned j = file_ch; j < num_channels; ++j) std::fill_n(channels[j], num_frames, 0.0f);

  block_buffer.setDataToReferTo(pointers, static_cast<int>(file_ch), static_cast<int>(num_frames));
  block_info = juce::AudioSourceChannelInfo(&block_buffer, 0, static_cast<int>(num_frames));
  transport.getNextAudioBlock(block_info);
  uint64_t replaced = 0;
  for (unsigned j = 0; j < std::min(c, file_ch); ++j) replaced += shared::zero_non_finite(channels[j], num_frames);
  non_finite.add(replaced);

  double position_ms = 0.0;
  if (sample_rate > 0.0) {
    // The transport reports its position in host-rate frames, so the host rate is the divisor:
    // 96000 at 48000 Hz is 2 s.
    double const position_s = static_cast<double>(transport.getNextReadPosition()) / sample_rate;
    auto const seconds = static_cast<int32_t>(position_s);
    if (seconds != last_second) {
      last_second = seconds;
      char text[32];
      std::snprintf(text, sizeof(text), "%02d:%02d:%02d", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
      owner->update_playhead(text);
    }
    position_ms = position_s * 1000.0;
  }
  bool advanced = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto const n = static_cast<int32_t>(points.size());
    // With points at 0, 50 and 100 ms, a position of 60 ms moves play_point from 1 to 2, where it
    // stays as the last index.
    if (n > 0 && play_point < n - 1 && position_ms >= static_cast<double>(points[static_cast<size_t>(play_point)].time_ms)) {
      ++play_point;
      advanced = true;
    }
  }
  // Outside the lock, because get_thumbnail_buffer takes the same non-recursive mutex.
  if (advanced) draw_thumbnail();
}
