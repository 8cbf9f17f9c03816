// What a load costs the message thread for files at the player's bounds, beside a plain recording
// of the same audio: a chunk list of chunks_max entries and metadata of metadata_bytes_max bytes,
// the most that the readers parse before the player refuses a file.

#include "plug-in/media/audio_file_check.h"
#include "plug-in/media/audio_player.h"
#include "plug-in/media/record_files.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct owner_t : audio_player_helper_t {
  void update_playhead(std::string const&) override {}
  void draw_audio_thumbnails(thumbnail_buffer_t*) override {}
  void recorder_player_state_changed() override {}
};

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string chunk(char const* id, std::string const& body) {
  std::string s = id;
  put32(s, static_cast<uint32_t>(body.size()));
  return s + body + (body.size() % 2 != 0 ? std::string(1, '\0') : std::string());
}

// One second of 16-bit stereo at 48 kHz with `extra` chunks between the format and the data.
std::string wav(std::string const& extra) {
  std::string fmt;
  put32(fmt, 0x00020001);  // PCM, 2 channels
  put32(fmt, 48000);
  put32(fmt, 48000 * 4);
  put32(fmt, 0x00100004);  // 4 bytes a frame, 16 bits
  std::string const body = "WAVE" + chunk("fmt ", fmt) + extra + chunk("data", std::string(48000 * 4, '\x01'));
  std::string s = "RIFF";
  put32(s, static_cast<uint32_t>(body.size()));
  return s + body;
}

double median_load_ms(owner_t& owner, juce::String const& name, std::string const& bytes) {
  {
    std::ofstream out(record_files_folder().getChildFile(name).getFullPathName().toStdString(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<double> ms;
  for (int i = 0; i < 21; ++i) {
    audio_player_t player(&owner);
    player.prepare(512, 48000.0);
    auto const t0 = std::chrono::steady_clock::now();
    juce::String const refusal = player.load_file(name);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (refusal.isNotEmpty()) std::printf("  (%s)\n", refusal.toRawUTF8());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  char home[] = "/tmp/tarnel_player_open_bench_XXXXXX";
  if (::mkdtemp(home) == nullptr) return 1;
  ::setenv("HOME", home, 1);
  juce::ScopedJuceInitialiser_GUI juce_init;
  record_files_folder().createDirectory();
  owner_t owner;

  std::string lists;
  for (int i = 0; i < audio_file_check::chunks_max - 2; ++i) lists += chunk("LIST", "INFO");
  std::string const xml(static_cast<size_t>(audio_file_check::metadata_bytes_max) - 64, 'x');

  double const plain = median_load_ms(owner, "plain.wav", wav(""));
  double const chunks = median_load_ms(owner, "chunks.wav", wav(lists));
  double const metadata = median_load_ms(owner, "metadata.wav", wav(chunk("iXML", "<a>" + xml + "</a>")));
  std::printf("load_file on the message thread, median of 21, ms (1 s of 16-bit stereo at 48 kHz)\n");
  std::printf("  plain recording           %8.2f\n", plain);
  std::printf("  %d chunks                %8.2f   (%.1fx the plain file)\n", audio_file_check::chunks_max, chunks,
              chunks / std::max(plain, 1e-3));
  std::printf("  %lld bytes of iXML     %8.2f   (%.1fx the plain file)\n",
              static_cast<long long>(audio_file_check::metadata_bytes_max - 64), metadata,
              metadata / std::max(plain, 1e-3));
  juce::File(home).deleteRecursively();
  return 0;
}
