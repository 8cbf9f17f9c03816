// A host whose JUCE has no display (DISPLAY naming no X server, "headless" as tarnel-host sets it,
// or none at all) loads the plug-in with a config.json it refuses: the host plays on with the
// defaults, and each reading's refusal is written once to standard error. Each case is a child process of its
// own, hosting the real bundle through JUCE's VST3 hosting, since JUCE opens its display once per
// process.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The child: loads the bundle and plays it for a second of real time while the message loop runs,
// so that whatever the plug-in posted to its message thread at construction runs meanwhile (the
// refusal's box crashed there within 0.3 s).
int host_bundle(std::string const& bundle) {
  juce::ScopedJuceInitialiser_GUI juce_init;
  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  format.findAllTypesForFile(found, bundle);
  if (found.isEmpty()) {
    std::fprintf(stderr, "FAILED: no plug-in in %s\n", bundle.c_str());
    return 1;
  }
  juce::String error;
  std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(*found[0], 48000.0, 256, error);
  if (plugin == nullptr) {
    std::fprintf(stderr, "FAILED: no instance: %s\n", error.toRawUTF8());
    return 1;
  }
  plugin->setPlayConfigDetails(2, 2, 48000.0, 256);
  plugin->prepareToPlay(48000.0, 256);
  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int blocks = 0;
  while (std::chrono::steady_clock::now() < end) {
    plugin->processBlock(buffer, midi);
    ++blocks;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
  }
  plugin->releaseResources();
  plugin.reset();
  std::printf("played %d blocks\n", blocks);
  return 0;
}

struct child_t {
  int status = -1;
  std::string output;  // standard output and error
};

child_t run_child(std::string const& bundle, std::vector<std::string> const& env) {
  child_t c;
  int fds[2];
  if (::pipe(fds) != 0) return c;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe", mode = "--host";
  std::string bundle_arg = bundle;
  std::vector<char*> args = {self.data(), mode.data(), bundle_arg.data(), nullptr};
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return c;
  }
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) c.output.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  while (::waitpid(pid, &c.status, 0) < 0 && errno == EINTR) {
  }
  return c;
}

size_t count(std::string const& text, std::string const& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(host_config, a_refused_config_without_a_display_leaves_the_host_playing_and_is_said_once) {
  char const* library = std::getenv("TARNEL_VST3_PLAIN");
  ASSERT_NE(library, nullptr);
  const std::string bundle =
      juce::File(library).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName().toStdString();
  const struct {
    char const* display;  // null: no DISPLAY at all
    char const* config;
    char const* says;
  } rows[] = {
      {":4999", R"({"lgr_lod": 2147483648})", "lgr_lod must be a whole number from -2147483648 to 2147483647"},
      {"headless", R"({"lgr_file": "stderr",)", "[json.exception.parse_error.101]"},
      {nullptr, "[1, 2]", "[json.exception.type_error.306]"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.display ? r.display : "(no DISPLAY)");
    temp_home_t home;  // removed after the child
    const fs::path folder = home.root / ".config" / "com.veltrona.tarnel";
    fs::create_directories(folder);
    const std::string config = (folder / "config.json").string();
    std::ofstream(config) << r.config;
    std::vector<std::string> env = {"HOME=" + home.root.string(), "XDG_CONFIG_HOME=" + (home.root / ".config").string(),
                                    "PATH=/usr/bin:/bin"};
    if (r.display) env.push_back(std::string("DISPLAY=") + r.display);
    const child_t c = run_child(bundle, env);
    ASSERT_TRUE(WIFEXITED(c.status)) << "the host died of signal " << (WIFSIGNALED(c.status) ? WTERMSIG(c.status) : 0)
                                     << "\n" << c.output;
    EXPECT_EQ(WEXITSTATUS(c.status), 0) << c.output;
    EXPECT_NE(c.output.find("played "), std::string::npos) << c.output;
    // Once per construction (a JUCE host constructs the plug-in to scan it, then to use it), each
    // of which also announces its logger; never again by the reporter.
    EXPECT_GE(count(c.output, "exception during reading file"), 1u) << c.output;
    EXPECT_EQ(count(c.output, "exception during reading file"), count(c.output, "Logger created")) << c.output;
    EXPECT_EQ(c.output.find("Config read error!"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("config_t::read_from_file exception during reading file: " + config +
                            " and parsing JSON, it says: "),
              std::string::npos)
        << c.output;
    EXPECT_NE(c.output.find(r.says), std::string::npos) << c.output;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--host") return host_bundle(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
