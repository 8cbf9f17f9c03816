// Loads each VST3 bundle through JUCE's VST3 hosting in a child process of its own, checks what a
// host sees of it, runs it at two rates and six block sizes, and destroys it.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/temp_home.h"

// Each test starts this same program again as a child with --host, a bundle path and a variant,
// and the child hosts that one bundle. The child's checks count failures in a global and write
// them to standard error, and the final count becomes the exit status. The parent reads the
// child's output through a pipe, then turns the wait status into gtest assertions, so a crash in
// one bundle fails one test and leaves the other to run. In the child the state checks come before
// the audio runs, and the editor is opened last.
extern char** environ;

namespace {

// midi stands for three answers at once: the instrument flag, accepting MIDI and producing MIDI.
struct expected_t {
  char const* name;
  char const* category;
  char const* input_bus;
  bool midi;
};

int g_failures = 0;

// Counts and goes on, so that one child reports several failures. A caller that needs the checked
// condition afterwards must test it again itself.
void check(bool ok, std::string const& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

// The position is moved on by the block loop and runs on through all rates and sizes; it is not
// set back when the plug-in is prepared again.
struct play_head_t : juce::AudioPlayHead {
  int64_t position = 0;
  juce::Optional<PositionInfo> getPosition() const override {
    PositionInfo info;
    info.setIsPlaying(true);
    info.setTimeInSamples(position);
    info.setBpm(120.0);
    return info;
  }
};

// The component's state inside the host's state (JUCE's VST3 hosting wraps it in XML).
std::string component_state(juce::AudioPluginInstance& plugin) {
  // Gives an empty string when the XML, its IComponent child or the base64 is missing or
  // unreadable, so a search in the result fails instead of crashing.
  juce::MemoryBlock host_state;
  plugin.getStateInformation(host_state);
  std::unique_ptr<juce::XmlElement> xml = juce::AudioProcessor::getXmlFromBinary(host_state.getData(),
                                                                                 static_cast<int>(host_state.getSize()));
  juce::MemoryBlock bytes;
  if (xml == nullptr || xml->getChildByName("IComponent") == nullptr ||
      !bytes.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
    return {};
  // The size is passed because the state holds zero bytes, which would end a C string early.
  return std::string(static_cast<char const*>(bytes.getData()), bytes.getSize());
}

void set_component_state(juce::AudioPluginInstance& plugin, std::string const& bytes) {
  juce::XmlElement xml("VST3PluginState");
  xml.createNewChildElement("IComponent")->addTextElement(juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding());
  juce::MemoryBlock host_state;
  juce::AudioProcessor::copyXmlToBinary(xml, host_state);
  plugin.setStateInformation(host_state.getData(), static_cast<int>(host_state.getSize()));
}

// Lowest byte first: 321 is 0x141, so the bytes are 41 01 and six zeros.
std::string le64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Our chunk of `text`: its length, then the text.
std::string chunk_of(std::string const& text) { return le64(text.size()) + text; }

// A host hands the plug-in whatever its project holds. The wrapper's trailer behind our chunk
// (zero, private data, their size, "JUCEPrivateData") is restored as written; one that claims more
// bytes than the state holds is refused before anything of it is read, and the instance keeps the
// state it had.
void check_damaged_trailers(juce::AudioPluginInstance& plugin) {
  const std::string magic = "JUCEPrivateData";
  const std::string saved = component_state(plugin);
  // The size is tested first: 8 for the length, 15 for the magic and 16 for two number fields.
  // Without it, the subtraction in compare would wrap on a state shorter than the magic.
  check(saved.size() > 8 + magic.size() + 16 && saved.compare(saved.size() - magic.size(), magic.size(), magic) == 0,
        "the saved state ends in the wrapper's trailer");
  if (saved.size() < 8) return;
  uint64_t length = 0;
  // The inverse of le64, from the highest byte down. The cast to unsigned char keeps bytes from
  // 0x80 up from being sign-extended into the upper bits.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(saved[static_cast<size_t>(i)]);
  // Compared by subtraction, since 8 + length could wrap for a huge length; past this line the
  // substr below starts within the string.
  if (length > saved.size() - 8) return;
  const std::string trailer = saved.substr(8 + length);

  // This value is the marker: the damaged states below carry 5 or no text, so finding 321
  // afterwards shows that they were not taken.
  const std::string kept = R"("user_latency":321)";
  set_component_state(plugin, chunk_of("{" + kept + "}") + trailer);
  check(component_state(plugin).find(kept) != std::string::npos, "a state with the wrapper's own trailer restores");

  const std::string ours = chunk_of(R"({"user_latency":5})");
  // ours is 8 + 18 = 26 bytes, so 44 bytes stand before the size field. Less the 8 of the zero
  // field, at most 36 can be private data; the third row claims 26 + 10 + 1 = 37.
  const std::string before_size = ours + le64(0) + std::string(10, 'x');
  // The low 32 bits of 2^32 + 10 are 10, the true private size, so a size cut to 32 bits would
  // pass. 2^64 - 1 wraps in a sum: adding 8 gives 7.
  const struct {
    std::string state;
    char const* what;
  } damaged[] = {
      {before_size + le64((1ull << 32) + 10) + magic, "a trailer claiming 2^32 + 10 bytes"},
      {before_size + le64(~0ull) + magic, "a trailer claiming 2^64 - 1 bytes"},
      {before_size + le64(ours.size() + 10 + 1) + magic, "a trailer claiming one byte more than precedes it"},
      {le64(0) + magic, "a trailer with no zero field in front"},
  };
  // The marker is not restored between rows, so a row that overwrites it makes the later rows fail
  // too.
  for (auto const& d : damaged) {
    set_component_state(plugin, d.state);
    check(component_state(plugin).find(kept) != std::string::npos, std::string(d.what) + ": the state is kept");
  }
}

// The child: one bundle, one process.
int host_bundle(std::string const& bundle, expected_t const& e) {
  // Declared first so that it is destroyed last, after the format and the plug-in that need JUCE
  // running.
  juce::ScopedJuceInitialiser_GUI juce_init;
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, bundle);
  check(found.size() == 1, "one plug-in in " + bundle + ", found " + std::to_string(found.size()));
  if (found.isEmpty()) return 1;
  juce::PluginDescription const& d = *found[0];
  check(d.name == e.name, "name " + d.name.toStdString());
  check(d.manufacturerName == "Veltrona", "vendor " + d.manufacturerName.toStdString());
  check(d.category == e.category, "category " + d.category.toStdString());
  check(d.version == "1.96.20250610", "version " + d.version.toStdString());
  check(d.isInstrument == e.midi, "instrument flag");
  check(d.pluginFormatName == "VST3", "format " + d.pluginFormatName.toStdString());

  juce::String error;
  std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(d, 44100.0, 512, error);
  check(plugin != nullptr, "instance: " + error.toStdString());
  if (plugin == nullptr) return 1;
  check(plugin->getName() == e.name, "instance name " + plugin->getName().toStdString());
  check(plugin->acceptsMidi() == e.midi, "accepts MIDI");
  check(plugin->producesMidi() == e.midi, "produces MIDI");
  check(plugin->getBusCount(true) == 1 && plugin->getBusCount(false) == 1, "one bus each way");
  if (auto* in = plugin->getBus(true, 0)) {
    check(in->getName() == e.input_bus, "input bus " + in->getName().toStdString());
    check(in->getDefaultLayout() == juce::AudioChannelSet::stereo(), "stereo input bus");
  }
  if (auto* out = plugin->getBus(false, 0)) {
    check(out->getName() == "Output", "output bus " + out->getName().toStdString());
    check(out->getDefaultLayout() == juce::AudioChannelSet::stereo(), "stereo output bus");
  }
  check(plugin->getTotalNumInputChannels() == 2 && plugin->getTotalNumOutputChannels() == 2, "2 in, 2 out");
  // Leaves the marker state in the plug-in, so the audio runs below use it.
  check_damaged_trailers(*plugin);

  play_head_t head;
  plugin->setPlayHead(&head);
  for (double rate : {44100.0, 48000.0}) {
    for (int frames : {32, 64, 128, 256, 512, 1024}) {
      plugin->setPlayConfigDetails(2, 2, rate, frames);
      plugin->prepareToPlay(rate, frames);
      juce::AudioBuffer<float> buffer(2, frames);
      juce::MidiBuffer midi;
      float peak = 0.0f;
      bool finite = true;
      // The blocks are not paced: 1000 blocks of 1024 frames are about 23 s of sound at 44.1 kHz,
      // processed as fast as they go.
      for (int block = 0; block < 1000; ++block) {
        for (int c = 0; c < 2; ++c) {
          float* p = buffer.getWritePointer(c);
          // Refilled for each block, since processBlock overwrites the buffer. The sine is not
          // silent, so host input leaking through would show in the peak.
          for (int i = 0; i < frames; ++i) p[i] = 0.25f * std::sin(0.01f * static_cast<float>(block * frames + i));
        }
        plugin->processBlock(buffer, midi);
        head.position += frames;
        for (int c = 0; c < 2; ++c) {
          const auto range = buffer.findMinMax(c, 0, frames);
          finite = finite && std::isfinite(range.getStart()) && std::isfinite(range.getEnd());
          peak = std::max({peak, std::abs(range.getStart()), std::abs(range.getEnd())});
        }
      }
      plugin->releaseResources();
      check(finite, "finite output at " + std::to_string(rate) + "/" + std::to_string(frames));
      // No external input chosen and no local thru: the track hears silence.
      check(peak == 0.0f, "silent output at " + std::to_string(rate) + "/" + std::to_string(frames));
    }
  }
  // The editor opens and closes while the plug-in is prepared.
  plugin->prepareToPlay(48000.0, 256);
  check(plugin->hasEditor(), "has an editor");
  {
    // The inner scope deletes the editor before the plug-in is released and destroyed; an editor
    // must not outlive its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    check(editor != nullptr, "editor created");
    if (editor != nullptr) check(editor->getWidth() > 0 && editor->getHeight() > 0, "editor has a size");
  }
  plugin->releaseResources();
  // The plug-in holds a plain pointer to head, which would be destroyed before it at the end of
  // the function, so the pointer is cleared first.
  plugin->setPlayHead(nullptr);
  plugin.reset();
  return g_failures == 0 ? 0 : 1;
}

expected_t expected_for(std::string const& variant) {
  if (variant == "midi") return {"Tarnel Instrument", "Instrument|Synth|NoOfflineProcess|Tools", "Sidechain", true};
  return {"Tarnel", "Fx|NoOfflineProcess|Tools", "Input", false};
}

// Runs this program as the child host for one bundle; returns its exit status and its output.
int run_child(std::string const& bundle, std::string const& variant, std::string& output) {
  // The result is a raw wait status, to be read with the W macros. The -1 of a failed pipe or
  // spawn is not WIFEXITED on Linux, so the caller's assertion fails on it as well.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string self = "/proc/self/exe";
  // Four arguments before the null, the count by which main knows the child.
  std::vector<char*> args = {self.data(), const_cast<char*>("--host"), const_cast<char*>(bundle.c_str()),
                             const_cast<char*>(variant.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before the reading, or read would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  // The pipe is drained before waitpid: a child blocked on a full pipe would not exit, and both
  // would wait for ever.
  char chunk[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The bundle folder of a plug-in library: .../Name.vst3/Contents/x86_64-linux/Name.so.
std::string bundle_of(char const* library) {
  return juce::File(library).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName().toStdString();
}

void host_in_child(char const* env_name, std::string const& variant) {
  char const* library = std::getenv(env_name);
  ASSERT_NE(library, nullptr) << env_name << " is not set";
  std::string output;
  const int status = run_child(bundle_of(library), variant, output);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

TEST(plugin_host, plain_bundle) { host_in_child("TARNEL_VST3_PLAIN", "plain"); }
TEST(plugin_host, midi_bundle) { host_in_child("TARNEL_VST3_MIDI", "midi"); }

}  // namespace

// The child is recognised before gtest is initialised, so it runs no tests and starts no children
// of its own.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--host") {
    temp_home_t home;  // the plug-in's settings and logs go to a temporary HOME
    return host_bundle(argv[2], expected_for(argv[3]));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
