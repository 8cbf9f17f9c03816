// Each bundle's editor in a real window on a private X server (scripts/with-x, WITH_X_FBDIR set):
// loaded through JUCE's VST3 hosting, opened in a host window, found as the plug-in's X window
// inside the host's, compared pixel by pixel with the headless render of a fresh editor (read from
// the server's XWD screen file), and opened and closed 20 times with the input pop-up open.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_home.h"
// After gtest and JUCE: Xlib's macros would break their headers.
#include <X11/Xlib.h>

namespace {

void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

template <typename F>
bool pump_until(F&& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    pump(20);
  }
  return done();
}

int g_x_errors = 0;
int count_x_error(::Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

struct x_t {
  ::Display* d = XOpenDisplay(nullptr);
  ~x_t() {
    if (d != nullptr) XCloseDisplay(d);
  }
  struct win_t {
    ::Window id;
    int x, y, w, h;  // root position and size
    bool mapped;
  };
  // Every window below `top`, depth first.
  void walk(::Window top, std::vector<win_t>& out) const {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &n) == 0) return;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) == 0) continue;
      int rx = 0, ry = 0;
      ::Window child = 0;
      XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
      out.push_back({children[i], rx, ry, a.width, a.height, a.map_state == IsViewable});
      walk(children[i], out);
    }
    if (children != nullptr) XFree(children);
  }
  std::vector<win_t> below(::Window top) const {
    XSync(d, False);
    std::vector<win_t> out;
    walk(top, out);
    return out;
  }
  static const win_t* sized(const std::vector<win_t>& ws, int w, int h, bool mapped_only) {
    for (const auto& x : ws)
      if (x.w == w && x.h == h && (x.mapped || !mapped_only)) return &x;
    return nullptr;
  }
};

// The screen as the server keeps it in its XWD file.
juce::Image read_screen(const std::string& fbdir) {
  std::ifstream in(fbdir + "/Xvfb_screen0", std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 100) return {};
  auto field = [&](int i, bool big) {
    const unsigned char* p = data.data() + 4 * i;
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  };
  const bool big = field(1, true) == 7;  // file_version
  const uint32_t header = field(0, big), width = field(4, big), height = field(5, big), bpp = field(11, big),
                 line = field(12, big), ncolors = field(19, big);
  if (bpp != 32) return {};
  const size_t start = header + size_t(ncolors) * 12;
  if (data.size() < start + size_t(line) * height) return {};
  juce::Image image(juce::Image::RGB, int(width), int(height), false);
  juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = data.data() + start + size_t(y) * line;
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* px = row + 4 * x;  // B, G, R, pad on this little-endian server
      bits.setPixelColour(int(x), int(y), juce::Colour(px[2], px[1], px[0]));
    }
  }
  return image;
}

double differing_share(const juce::Image& a, const juce::Image& b) {
  if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()) return 1.0;
  long n = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x) {
      const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      if (std::abs(p.getRed() - q.getRed()) > 8 || std::abs(p.getGreen() - q.getGreen()) > 8 || std::abs(p.getBlue() - q.getBlue()) > 8) ++n;
    }
  return double(n) / (double(a.getWidth()) * a.getHeight());
}

struct host_window_t : juce::Component {
  host_window_t() {
    setBounds(40, 30, 700, 950);
    setOpaque(true);
    addToDesktop(0);
    setVisible(true);
  }
  ~host_window_t() override { removeFromDesktop(); }
  void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkslategrey); }
};

struct variant_t {
  const char* bundle_env;
  const char* render_env;
  int height;
};

class editor_window : public ::testing::TestWithParam<variant_t> {};

TEST_P(editor_window, opens_renders_and_reopens_its_popup) {
  const variant_t v = GetParam();
  const char* library = std::getenv(v.bundle_env);  // .../Name.vst3/Contents/x86_64-linux/Name.so
  const char* render = std::getenv(v.render_env);
  const char* fbdir = std::getenv("WITH_X_FBDIR");
  ASSERT_TRUE(library && render && fbdir) << "run through ctest (scripts/with-x with WITH_X_FBDIR)";
  x_t x;
  ASSERT_NE(x.d, nullptr);
  XSetErrorHandler(count_x_error);

  juce::VST3PluginFormat format;
  juce::OwnedArray<juce::PluginDescription> found;
  const juce::String bundle = juce::File(library).getParentDirectory().getParentDirectory().getParentDirectory().getFullPathName();
  format.findAllTypesForFile(found, bundle);
  ASSERT_EQ(found.size(), 1);
  juce::String error;
  std::unique_ptr<juce::AudioPluginInstance> plugin = format.createInstanceFromDescription(*found[0], 48000.0, 256, error);
  ASSERT_NE(plugin, nullptr) << error;
  plugin->prepareToPlay(48000.0, 256);

  // Blocks keep coming, so the "Plugin Disabled" overlay stays hidden as in the headless render.
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    while (!stop.load()) {
      buffer.clear();
      midi.clear();
      plugin->processBlock(buffer, midi);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  host_window_t host;
  pump(100);
  const auto host_x = reinterpret_cast<::Window>(host.getWindowHandle());
  std::unique_ptr<juce::AudioProcessorEditor> editor;
  auto open = [&] {
    editor.reset(plugin->createEditor());
    ASSERT_NE(editor, nullptr);
    host.addAndMakeVisible(*editor);
    ASSERT_TRUE(pump_until([&] { return x_t::sized(x.below(host_x), 600, v.height, true) != nullptr; }));
  };
  auto close = [&] {
    host.removeChildComponent(editor.get());
    editor.reset();
    pump(50);
  };

  open();
  EXPECT_EQ(editor->getWidth(), 600);
  EXPECT_EQ(editor->getHeight(), v.height);
  pump(700);  // first paint and a few meter ticks
  const auto windows = x.below(host_x);
  const auto* mine = x_t::sized(windows, 600, v.height, true);
  ASSERT_NE(mine, nullptr);

  // The editor's area on the screen against the headless render of a fresh editor.
  const std::string png = std::string(fbdir) + "/fresh.png";
  ASSERT_EQ(std::system((std::string(render) + " " + png + " --fresh >/dev/null 2>&1").c_str()), 0);
  const juce::Image expected = juce::ImageFileFormat::loadFrom(juce::File(png));
  ASSERT_TRUE(expected.isValid());
  // The first paint comes when the message thread gets to it: on a busy machine later than the
  // pump above. The screen is read again until it matches or 10 s have passed.
  const juce::Image wanted = expected.convertedToFormat(juce::Image::RGB);
  juce::Image area;
  double share = 1.0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    XSync(x.d, False);
    const juce::Image screen = read_screen(fbdir);
    ASSERT_TRUE(screen.isValid());
    area = screen.getClippedImage({mine->x, mine->y, 600, v.height}).createCopy();
    share = differing_share(area, wanted);
    if (share <= 0.01 || std::chrono::steady_clock::now() > until) break;
    pump(100);
  }
  std::printf("editor window %d px high: %.3f %% of the pixels differ from the headless render\n", v.height, share * 100);
  EXPECT_LE(share, 0.01);
  if (share > 0.01) {
    juce::FileOutputStream s(juce::File(std::string(fbdir) + "/window.png"));
    juce::PNGImageFormat().writeImageToStream(area, s);
  }

  // The input pop-up, opened by a click on its button, comes back at its offset every time.
  const int bx = 11 + 10 + 18, by = (v.height == 850 ? 440 : 355) + 48 + 14;
  const std::string click = "xdotool mousemove " + std::to_string(mine->x + bx) + " " + std::to_string(mine->y + by) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  const x_t::win_t* popup = nullptr;
  ASSERT_TRUE(pump_until([&] {
    static std::vector<x_t::win_t> keep;
    keep = x.below(host_x);
    popup = x_t::sized(keep, 300, 290, true);
    return popup != nullptr;
  }));
  const auto first = x.below(host_x);
  const auto* editor_win = x_t::sized(first, 600, v.height, true);
  const auto* popup_win = x_t::sized(first, 300, 290, true);
  ASSERT_TRUE(editor_win && popup_win);
  const juce::Point<int> offset(popup_win->x - editor_win->x, popup_win->y - editor_win->y);
  for (int round = 0; round < 20; ++round) {
    close();
    open();
    std::vector<x_t::win_t> now;
    ASSERT_TRUE(pump_until([&] {
      now = x.below(host_x);
      return x_t::sized(now, 300, 290, true) != nullptr;
    })) << "round " << round;
    const auto* e = x_t::sized(now, 600, v.height, true);
    const auto* p = x_t::sized(now, 300, 290, true);
    ASSERT_TRUE(e && p);
    EXPECT_EQ(juce::Point<int>(p->x - e->x, p->y - e->y), offset) << "round " << round;
  }
  close();
  pump(200);
  EXPECT_EQ(x_t::sized(x.below(DefaultRootWindow(x.d)), 600, v.height, false), nullptr);
  EXPECT_EQ(x_t::sized(x.below(DefaultRootWindow(x.d)), 300, 290, false), nullptr);
  stop = true;
  audio.join();
  plugin->releaseResources();
  plugin.reset();
  EXPECT_EQ(g_x_errors, 0);
}

INSTANTIATE_TEST_SUITE_P(bundles, editor_window,
                         ::testing::Values(variant_t{"TARNEL_VST3_MIDI", "TARNEL_RENDER_MIDI", 850},
                                           variant_t{"TARNEL_VST3_PLAIN", "TARNEL_RENDER_PLAIN", 765}));

struct environment_t : ::testing::Environment {
  std::unique_ptr<temp_home_t> home;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
  void SetUp() override {
    home = std::make_unique<temp_home_t>();
    gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  }
  void TearDown() override {
    gui.reset();
    home.reset();
  }
};
::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new environment_t);

}  // namespace
