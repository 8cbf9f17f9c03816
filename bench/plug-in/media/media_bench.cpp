// What the audio thread pays for recording and playback, per 512-frame stereo block at 48 kHz:
// the recorder's per-block step (the file's first block opens the file and writes its header) and
// the player's block, each against a plain copy of the same frames. Blocks are paced at four times
// real time so that the disk thread and the read-ahead keep up, as they do in a host.

#include "plug-in/media/audio_player.h"
#include "plug-in/media/audio_recorder.h"
#include "plug-in/media/record_files.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct owner_t : audio_recorder_helper_t, audio_player_helper_t {
  void update_records(juce::String const&) override {}
  juce::File get_record_file() override { return record_file_next(); }
  void update_playhead(std::string const&) override {}
  void draw_audio_thumbnails(thumbnail_buffer_t*) override {}
  void recorder_player_state_changed() override {}
};

struct figures_t {
  double first_us = 0, median_us = 0, p99_us = 0, max_us = 0;
};

figures_t summarise(std::vector<double> us) {
  figures_t f;
  f.first_us = us.front();
  std::vector<double> rest(us.begin() + 1, us.end());
  std::sort(rest.begin(), rest.end());
  f.median_us = rest[rest.size() / 2];
  f.p99_us = rest[rest.size() * 99 / 100];
  f.max_us = rest.back();
  return f;
}

template <typename F>
std::vector<double> time_blocks(int blocks, F&& block) {
  std::vector<double> us;
  for (int b = 0; b < blocks; ++b) {
    auto const t0 = clock_type::now();
    block();
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(2667));  // a quarter of a 512-frame block
  }
  return us;
}

}  // namespace

int main() {
  char home[] = "/tmp/tarnel_media_bench_XXXXXX";
  if (::mkdtemp(home) == nullptr) return 1;
  ::setenv("HOME", home, 1);
  juce::ScopedJuceInitialiser_GUI juce_init;

  constexpr int frames = 512, blocks = 938;  // about 10 s at 48 kHz
  std::vector<float> left(frames, 0.25f), right(frames, -0.25f), copy_l(frames), copy_r(frames);
  float const* in[2] = {left.data(), right.data()};
  float* out[2] = {copy_l.data(), copy_r.data()};

  figures_t const copy = summarise(time_blocks(blocks, [&] {
    std::memcpy(copy_l.data(), in[0], sizeof(float) * frames);
    std::memcpy(copy_r.data(), in[1], sizeof(float) * frames);
  }));

  owner_t owner;
  juce::File take;
  figures_t rec;
  {
    audio_recorder_t recorder(&owner);
    recorder.record_block(in, 2, 0, 48000.0);  // the road's format, before the switch goes on
    recorder.start_recording();
    rec = summarise(time_blocks(blocks, [&] { recorder.record_block(in, 2, frames, 48000.0); }));
    take = recorder.current_file();
    recorder.stop_recording();
  }

  figures_t play;
  {
    audio_player_t player(&owner);
    player.prepare(frames, 44100.0);  // the take converted to another host rate
    player.load_file(take.getFileName());
    player.set_play_state(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<float> spare;
    play = summarise(time_blocks(blocks / 2, [&] { player.play_block(out, 2, frames, spare); }));
    player.set_play_state(false);
  }

  std::printf("per 512-frame stereo block, microseconds: first / median / p99 / max\n");
  std::printf("  plain copy       %8.2f %8.2f %8.2f %8.2f\n", copy.first_us, copy.median_us, copy.p99_us, copy.max_us);
  std::printf("  recorder block   %8.2f %8.2f %8.2f %8.2f   (median %.1fx the copy)\n", rec.first_us,
              rec.median_us, rec.p99_us, rec.max_us, rec.median_us / std::max(copy.median_us, 1e-3));
  std::printf("  player block     %8.2f %8.2f %8.2f %8.2f   (median %.1fx the copy; 48 kHz file, 44.1 kHz host)\n",
              play.first_us, play.median_us, play.p99_us, play.max_us, play.median_us / std::max(copy.median_us, 1e-3));
  juce::File(home).deleteRecursively();
  return 0;
}
