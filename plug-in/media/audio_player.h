#pragma once
// The player: plays one file of the recordings folder into the external output in place of the
// host input, converted to the host rate, and keeps the waveform window around the play position.
// Decoding and read-ahead run on the thread "Audio file play" (JUCE's transport, buffering and
// resampling sources), which also computes the thumbnail; the audio thread only copies out of the
// read-ahead buffer.
//
// Threads: the message thread loads files, starts and stops; the audio thread calls play_block;
// a stop runs on a short-lived member thread so that the caller does not wait for the audio road.

#include "plug-in/media/audio_file_scan.h"
#include "plug-in/media/audio_thumbnail.h"
#include "shared/non_finite_tally.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The player's owner (the processor).
class audio_player_helper_t {
 public:
  virtual ~audio_player_helper_t() = default;
  // The play position in whole seconds as "hh:mm:ss". [audio thread] must not block.
  virtual void update_playhead(std::string const& text) = 0;
  // A new thumbnail window (null when there are no points). Any thread; must not block.
  virtual void draw_audio_thumbnails(thumbnail_buffer_t* window) = 0;
  // The play state changed. [message thread]
  virtual void recorder_player_state_changed() = 0;
};

class audio_player_t : public juce::ChangeListener, public audio_thumbnail_t {
 public:
  static constexpr int read_ahead_frames = 32768;

  explicit audio_player_t(audio_player_helper_t* owner);
  // Stops and detaches the transport, stops the thumbnail, joins the stop thread, then the player's
  // thread; nothing of the player runs afterwards.
  ~audio_player_t() override;

  audio_player_t(audio_player_t const&) = delete;
  audio_player_t& operator=(audio_player_t const&) = delete;

  // [host thread, never during a block] The host's block size and rate: the file is converted to it.
  void prepare(int samples_per_block, double sample_rate);

  // [message thread] Loads "Quorrin Recordings"/`name` (no folder). The same name again only stops
  // playback and hands the window out again. A file that no format reads, one without frames, or
  // one that audio_file_check refuses leaves nothing to play and an empty thumbnail; its refusal
  // "cannot play NAME: REASON" is logged once and returned for the editor to show. Empty otherwise.
  // What the readers parse here is bounded by audio_file_check; a length that the file cannot hold
  // is cut to what it holds.
  juce::String load_file(juce::String const& name);

  // [message thread] true: plays from the start; false: stops without waiting for the audio road.
  void set_play_state(bool play);

  bool is_playing() const { return transport.isPlaying(); }
  juce::String const& loaded_file_name() const { return file_name; }
  int32_t loaded_file_channels() const { return file_channels.load(); }
  // Whether the thumbnail of the loaded file is still being computed.
  bool thumbnail_computing() const { return computing.load(); }

  // [audio thread, while is_playing()] Writes the file's next N frames at the host rate into the
  // `num_channels` planar buffers: file channel k to channel k, missing channels silent, extra file
  // channels read into `spare` (resized to N * channels, allocating only when it grows) and dropped.
  // Non-finite samples leave as 0; their count is logged once when the playback ends.
  // Advances the thumbnail window by at most one point.
  void play_block(float* const* channels, unsigned num_channels, unsigned num_frames, std::vector<float>& spare);

  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  void draw_thumbnail() override;

 private:
  void join_stop_thread();
  // [message thread] One log line for the non-finite samples of the playback that ended.
  void report_non_finite(juce::String const& name);

  // The file channels the audio thread hands to the transport; more are not read.
  static constexpr unsigned max_channels = audio_file_check::channels_max;

  juce::AudioTransportSource transport;
  audio_player_helper_t* const owner;
  juce::AudioFormatManager formats;
  juce::TimeSliceThread thread{"Audio file play"};
  juce::AudioBuffer<float> block_buffer;
  juce::AudioSourceChannelInfo block_info;
  juce::String file_name;
  std::atomic<int32_t> file_channels{0};  // read by the audio thread
  shared::non_finite_tally_t non_finite;
  int32_t last_second = 0;
  int samples_per_block = 0;
  double sample_rate = 0.0;
  std::unique_ptr<juce::AudioFormatReaderSource> reader_source;
  std::thread stop_thread;
};
