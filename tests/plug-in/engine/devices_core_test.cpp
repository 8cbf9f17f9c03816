/*
 * Checks, without a real device, how channel selections become channel ranges, how saved state is
 * framed, parsed and judged, and how latency is reported and measured. Many cases are tables of
 * inputs and expected results walked by one loop. The latency measurement runs against a simulated
 * loop: the rig feeds what it sent back as later input and moves its own clock on, so flush and
 * timeout pass without waiting. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug-in/engine/device_parameters.h"
#include "plug-in/engine/latency_measure.h"
#include "plug-in/engine/state_chunk.h"
#include "plug-in/engine/state_settings.h"

using nlohmann::json;

TEST(device_parameters, selection_table) {
  struct row_t {
    // In order: device name, channel type, channel selection. The later two may be empty or left
    // out.
    std::vector<std::string> items;
    std::string type, channels;
    // Zero-based and inclusive, while the selection text counts from 1: "Input 3-4" gives 2 and 3.
    int first, last;
  } rows[] = {
      {{"Dev", "Stereo", "Output 1-2"}, "Stereo", "Output 1-2", 0, 1},
      {{"Dev", "", ""}, "Mono", "Channel 1", 0, 0},
      {{"Dev", "Mono"}, "Mono", "Channel 1", 0, 0},
      {{"Dev", "Mono", "Input 3"}, "Mono", "Input 3", 2, 2},
      {{"Dev", "Mono", "Input 3-4"}, "Mono", "Input 3-4", 2, 3},
      {{"Dev", "16", "Input 1-40"}, "16", "Input 1-40", 0, 15},   // cut to 16 channels
      {{"Dev", "Mono", "Input 3-1"}, "Mono", "Input 3-1", 0, 0},  // backwards: the first channel
      {{"Dev", "Mono", "Input 0"}, "Mono", "Input 0", 0, 0},
      {{"Dev", "Mono", "7"}, "Mono", "7", 6, 6},  // no blank: the whole text
  };
  for (auto const& r : rows) {
    device_parameters_t p;
    set_device_parameters(p, r.items, "ASIO");
    EXPECT_EQ(p.dev_name, "Dev");
    EXPECT_EQ(p.api_name, "ASIO");
    EXPECT_EQ(p.dev_ch_type, r.type);
    EXPECT_EQ(p.dev_channels, r.channels);
    EXPECT_EQ(p.first_channel, r.first) << r.channels;
    EXPECT_EQ(p.last_channel, r.last) << r.channels;
    // Even the backwards range and channel 0 must leave one channel selected, so callers never get
    // a width of zero or less.
    EXPECT_GE(p.selected_channels(), 1);
  }
  // A name alone keeps type, selection and range.
  device_parameters_t p;
  // The empty third argument is the API name; this call only sets up a range that differs from the
  // defaults, so that the next one can show it is kept.
  set_device_parameters(p, {"A", "Stereo", "Input 3-4"}, "");
  set_device_parameters(p, {"B"}, "");
  EXPECT_EQ(p.dev_name, "B");
  EXPECT_EQ(p.dev_channels, "Input 3-4");
  EXPECT_EQ(p.first_channel, 2);
  EXPECT_THROW(set_device_parameters(p, {"A", "Mono", "Input x"}, ""), std::invalid_argument);
}

// Channel numbers are whole decimal numbers up to device_channels_max: nothing wraps on its way to
// the road's channel arithmetic.
TEST(device_parameters, selections_that_do_not_parse_are_refused) {
  // Some of these would turn into valid channels if parsed loosely: 4294967297 is 2^32 + 1 and
  // would wrap to 1 in 32 bits, "0x2" would pass as hexadecimal, and "1e1" would stop after the 1.
  // The second blank in "Input  1" belongs to the number's text and spoils it.
  for (char const* text : {"Input 2147483647", "Input 1--2147483648", "Input 4294967297", "Input 257", "Input 0x2",
                           "Input  1", "Input 1 ", "Input 1-", "Input -1", "Input 1e1", "Input ",
                           "Input 99999999999999999999"}) {
    int first = -1, last = -1;
    EXPECT_THROW(channel_range(text, 16, first, last), std::invalid_argument) << text;
  }
  // The limit of 16 bounds how many channels are taken, not how high they are numbered: channel
  // 256 alone is accepted.
  int first = -1, last = -1;
  channel_range("Input 256", 16, first, last);
  EXPECT_EQ(first, 255);
  EXPECT_EQ(last, 255);
  // Seven channels are asked for and four allowed, so the end moves and the start stays: 249 to
  // 252.
  channel_range("Input 250-256", 4, first, last);
  EXPECT_EQ(first, 249);
  EXPECT_EQ(last, 252);
}

// What a chunk may set, judged before anything changes: a selection for the device a path keeps
// open must fit its channels; one for a device chosen anew is judged when it opens.
TEST(state_chunk, settings_against_the_open_devices) {
  // Index 0 is the input path and index 1 the output path, each with the name and channel count of
  // the device now open.
  const state_chunk::open_device_t open[2] = {{"Loop", 2}, {"None", 0}};
  state_chunk::settings_t current;
  current.paths[0].dev_name = "Loop";
  struct row_t {
    char const* text;
    bool refused;
  } rows[] = {
      {R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 2"})", false},
      {R"({"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 3"})", true},
      {R"({"ext_input_dev_channels":"Input 2-3"})", true},  // the name kept: still the open device
      {R"({"ext_input_dev_name":"Other","ext_input_dev_channels":"Input 3"})", false},
      {R"({"ext_output_dev_channels":"Output 16"})", false},  // "None" has no channels to judge by
      {R"({"ext_output_dev_channels":"Output 2147483647"})", true},
  };
  for (auto const& r : rows) {
    // Fresh for each row; read_settings appends a line here for a value it had to clamp.
    std::vector<std::string> clamped;
    const json o = state_chunk::parse_object(r.text);
    if (r.refused) {
      EXPECT_THROW(state_chunk::read_settings(o, current, open, false, clamped), std::invalid_argument) << r.text;
    } else {
      EXPECT_NO_THROW(state_chunk::read_settings(o, current, open, false, clamped)) << r.text;
    }
  }
  // Latency and delays: clamped into the editor's bounds, one line each; beyond 32 bits the user
  // latency refuses the chunk.
  std::vector<std::string> clamped;
  // 2147483647 still fits an int and is cut to 999999, and -3 rises to 0. The output delay of
  // 999999 is exactly the bound and passes untouched, which is why only two lines are expected.
  const state_chunk::settings_t s = state_chunk::read_settings(
      json{{"user_latency", 2147483647}, {"input_delay", -3}, {"output_delay", 999999}}, current, open, false, clamped);
  EXPECT_EQ(s.user_latency, 999999);
  EXPECT_EQ(s.input_delay, 0);
  EXPECT_EQ(s.output_delay, 999999);
  EXPECT_EQ(clamped.size(), 2u);
  EXPECT_THROW(state_chunk::read_settings(json{{"user_latency", 2147483648ll}}, current, open, false, clamped),
               json::type_error);
}

TEST(device_parameters, change_masks) {
  struct row_t {
    unsigned flags;
    // `input` tells which path the plan is for: the same flags can mean work for one path and
    // nothing for the other. 0x40 leaves the input as it is, but reconfigures and restarts the
    // output.
    bool input, started, reconfigure, restart;
  } rows[] = {
      {0x20, true, true, true, false},   // input channels: FIFO only
      {0x60, true, true, true, true},    // input and output channels: restart too
      {0x40, true, true, false, false},  // output channels leave the input alone
      {0x40, false, true, true, true},
      {0x20, false, true, false, false},
      {0x08, true, true, true, false},  // buffer size
      {0x08, false, true, true, false},
      {0x02, true, true, true, true},  // sample rate
      {0x02, true, false, true, false},  // not started: nothing to restart
      {0x10, true, true, false, false},  // buffer size list only
  };
  for (auto const& r : rows) {
    const auto plan = plan_device_change(r.flags, r.input, r.started);
    EXPECT_EQ(plan.reconfigure, r.reconfigure) << std::hex << r.flags << " input " << r.input;
    EXPECT_EQ(plan.restart, r.restart) << std::hex << r.flags << " input " << r.input;
  }
}

TEST(latency, report_formula) {
  // With the first argument true the user's own figure is reported, raised to 0 if negative, and
  // the measured parts are ignored.
  EXPECT_EQ(reported_latency(true, -5, 600, 800, 100, 50), 0);
  EXPECT_EQ(reported_latency(true, 300, 600, 800, 100, 50), 300);
  // Otherwise the user's figure is ignored and the parts are summed: 600 + 800 - 100 - 50 = 1250.
  // The next case shows that this sum may go below zero.
  EXPECT_EQ(reported_latency(false, 300, 600, 800, 100, 50), 1250);
  EXPECT_EQ(reported_latency(false, 0, 10, 0, 100, 0), -90);
  // Wraps in 32 bits instead of overflowing.
  EXPECT_EQ(reported_latency(false, 0, INT32_MAX, 1, 0, 0), INT32_MIN);
}

namespace {

// A loop of `delay` frames between the pulse written into the host input and the external input.
struct measure_rig_t {
  int frames;
  int delay;
  // Simulated time in milliseconds, handed to the measurement through the hooks; only block()
  // moves it.
  double ms = 1000.0;
  std::vector<float> line;  // everything sent, by frame
  std::vector<float> host;
  std::vector<float> ext_in;
  int reprimes = 0;
  std::vector<int> reports;
  latency_measure_t m;
  bool connected = true;
  bool present = false;  // a signal on the external input that is not the pulse
  float sign = 1.0f;

  // The delay should be at least one block, since block() can return only what earlier blocks
  // sent.
  measure_rig_t(int n, int d) : frames(n), delay(d), host(static_cast<size_t>(n)), ext_in(static_cast<size_t>(n)) {}

  // One block: the input is read first, then the measurement, then the output is sent.
  void block() {
    // Frames sent before this block, which is also the position of its first frame.
    const size_t start = line.size();
    for (int i = 0; i < frames; ++i) {
      // Signed, because the first frames look back before the start: at frame 0 with a delay of
      // 300 the source is -300, which is read as silence.
      const int64_t src = static_cast<int64_t>(start) + i - delay;
      const bool sent = src >= 0 && src < static_cast<int64_t>(start);
      ext_in[static_cast<size_t>(i)] = present ? 0.5f : connected && sent ? sign * line[static_cast<size_t>(src)] : 0.0f;
    }
    // A level that is neither silence nor the pulse, so a test can tell whether the measurement
    // overwrote the host's audio.
    std::fill(host.begin(), host.end(), 0.2f);
    float* ch[1] = {host.data()};
    latency_measure_t::hooks_t hooks{[this] { return ms; }, [this] { ++reprimes; },
                                     [this](int r) { reports.push_back(r); }};
    // The step works on the host buffer in place, so the line must be extended after it to carry
    // the silence and the pulse.
    m.step({ch, 1, frames, ext_in.data()}, hooks);
    line.insert(line.end(), host.begin(), host.end());
    // A block of 256 frames lasts 5.33 ms at 48000 Hz.
    ms += 1000.0 * frames / 48000.0;
  }
};

}  // namespace

TEST(latency, measurement_finds_the_loop_delay) {
  // 256 is the shortest delay the rig can return at this block size; the others fall within a
  // block, so the result must be exact to the frame, not rounded to blocks.
  for (int delay : {256, 549, 1000, 4103}) {
    measure_rig_t rig(256, delay);
    rig.m.arm();
    // The bound of 400 blocks, about 2.1 s of simulated time, ends the loop even if the
    // measurement never finishes.
    for (int b = 0; b < 400 && rig.m.armed(); ++b) rig.block();
    ASSERT_EQ(rig.reports.size(), 1u) << delay;
    EXPECT_EQ(rig.reports[0], delay);
    EXPECT_EQ(rig.m.result(), delay);
    EXPECT_EQ(rig.reprimes, 1);
    EXPECT_FALSE(rig.m.armed());
  }
}

TEST(latency, measurement_pulse_flush_and_timeout) {
  measure_rig_t rig(64, 300);
  // Nothing comes back, so the measurement must run into its timeout.
  rig.connected = false;
  rig.m.arm();
  rig.block();  // start: silenced, no pulse during the flush
  EXPECT_EQ(rig.line[0], 0.0f);
  while (rig.ms < 1000.0 + 501.0) rig.block();
  // This block starts past the 500 ms flush, so it is the one that must carry a pulse.
  rig.block();
  // A 64-frame block carries a 64-frame pulse.
  const size_t last = rig.line.size() - 64;
  EXPECT_EQ(rig.line[last], 0.7f);
  EXPECT_EQ(rig.line[last + 63], 0.7f);
  while (rig.m.armed()) rig.block();
  // A timeout reports 0 once and disarms.
  ASSERT_EQ(rig.reports, std::vector<int>{0});
  EXPECT_LT(rig.ms, 1000.0 + 1510.0);

  // An inverted return is never taken for the pulse.
  measure_rig_t inverted(256, 300);
  inverted.sign = -1.0f;
  inverted.m.arm();
  while (inverted.m.armed()) inverted.block();
  EXPECT_EQ(inverted.reports, std::vector<int>{0});

  // A pulse cut to 100 frames in a longer block.
  measure_rig_t wide(256, 300);
  // With the loop connected, the pulse would be back after 300 frames, 6.25 ms, and the
  // measurement could be over before the block examined below.
  wide.connected = false;
  wide.m.arm();
  while (wide.ms < 1000.0 + 520.0) wide.block();
  const size_t b = wide.line.size() - 256;
  // Frame 99 is the last of the pulse; frame 100 is silence, not the host's 0.2.
  EXPECT_EQ(wide.line[b + 99], 0.7f);
  EXPECT_EQ(wide.line[b + 100], 0.0f);
}

TEST(latency, measurement_of_a_signal_already_present_keeps_zero) {
  measure_rig_t rig(256, 300);
  rig.present = true;
  rig.m.arm();
  while (rig.m.armed()) rig.block();
  ASSERT_EQ(rig.reports.size(), 1u);
  // The report is minus one block, which tells this case from a timeout's 0, while the stored
  // result stays 0.
  EXPECT_EQ(rig.reports[0], -256);
  EXPECT_EQ(rig.m.result(), 0);
}

namespace {
// Builds a chunk by hand: eight length bytes, lowest first, then the text. The length is taken as
// given, so a test can state one that does not match the text.
std::string chunk_of(uint64_t length, std::string const& text) {
  std::string c(8, '\0');
  for (int i = 0; i < 8; ++i) c[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return c + text;
}
}  // namespace

TEST(state_chunk, framing) {
  // The keys are given out of order, since the JSON object sorts them: "a" comes first in the
  // encoded text.
  const json state = {{"b", 1}, {"a", "x\xC3\xA9"}};
  const std::string c = state_chunk::encode(state);
  // The length counts bytes, not characters: the accented letter takes two, which makes 17.
  const std::string text = "{\"a\":\"x\xC3\xA9\",\"b\":1}";
  EXPECT_EQ(c, chunk_of(text.size(), text));

  struct row_t {
    std::string chunk;
    // A chunk too short for its length field is not refused but read as empty text. Refusal is for
    // lengths above 0x80000000, which itself still passes.
    bool refused;
    std::string text;
  } rows[] = {
      {"", false, ""},
      {std::string(7, 'a'), false, ""},
      {chunk_of(0x80000000ull, "{}"), false, "{}"},
      {chunk_of(0x80000001ull, "{}"), true, ""},
      {chunk_of(~0ull, "{}"), true, ""},
      {chunk_of(2, "{}xyz"), false, "{}"},            // at most the length
      {chunk_of(100, "{}"), false, "{}"},             // at most what is there
      {chunk_of(6, std::string("{}\0\0ab", 6)), false, "{}"},  // a zero byte ends the text
  };
  for (auto const& r : rows) {
    const auto t = state_chunk::extract(r.chunk.data(), static_cast<int>(r.chunk.size()));
    EXPECT_EQ(t.refused, r.refused);
    EXPECT_EQ(t.text, r.text);
  }
  EXPECT_EQ(state_chunk::extract(nullptr, 100).text, "");
}

TEST(state_chunk, utf8_is_replaced_not_thrown) {
  EXPECT_EQ(state_chunk::valid_utf8("ok \xC3\xA9 \xF0\x9F\x8E\xB5"), "ok \xC3\xA9 \xF0\x9F\x8E\xB5");
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(state_chunk::valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // Each byte of a malformed sequence gets its own replacement character: two here, three for the
  // surrogate.
  EXPECT_EQ(state_chunk::valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(state_chunk::valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(state_chunk::valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
  // The repair must come before parsing, as the JSON parser rejects invalid UTF-8.
  const json o = state_chunk::parse_object("{\"n\":\"dev\xFF\"}");
  EXPECT_EQ(o["n"].get<std::string>(), "dev\xEF\xBF\xBD");
  const json bad = {{"n", std::string("dev\xFF")}};
  // The library's default dump throws on such a string, so encode has to deal with it itself.
  EXPECT_NO_THROW(state_chunk::encode(bad));
}

TEST(state_chunk, typed_reads) {
  const json o = json::parse(
      R"({"b":true,"s":"x","i":-7,"f":2.9,"nf":-2.9,"t":true,"big":4294967296,"huge":1e300,"neg":-1,"str":"5","arr":[1]})");
  EXPECT_EQ(state_chunk::read_bool(o, "b", false), true);
  EXPECT_EQ(state_chunk::read_bool(o, "missing", true), true);
  EXPECT_THROW(state_chunk::read_bool(o, "i", false), json::type_error);
  EXPECT_EQ(state_chunk::read_string(o, "s", "d"), "x");
  EXPECT_EQ(state_chunk::read_string(o, "missing", "d"), "d");
  EXPECT_THROW(state_chunk::read_string(o, "i", "d"), json::type_error);
  EXPECT_EQ(state_chunk::read_int(o, "i", 0), -7);
  // Fractions are cut toward zero: 2.9 gives 2, and -2.9 gives -2 where rounding down would give
  // -3.
  EXPECT_EQ(state_chunk::read_int(o, "f", 0), 2);
  EXPECT_EQ(state_chunk::read_int(o, "nf", 0), -2);
  EXPECT_EQ(state_chunk::read_int(o, "t", 0), 1);
  EXPECT_EQ(state_chunk::read_int(o, "missing", 42), 42);
  // 4294967296 is 2^32 and would become 0 if cut to 32 bits.
  EXPECT_THROW(state_chunk::read_int(o, "big", 0), json::type_error);
  // Needs a range check before the conversion: turning a double that does not fit into an integer
  // is undefined in C++.
  EXPECT_THROW(state_chunk::read_int(o, "huge", 0), json::type_error);
  EXPECT_THROW(state_chunk::read_int(o, "neg", 0, 0, state_chunk::max_delay), json::type_error);
  EXPECT_THROW(state_chunk::read_int(o, "str", 0), json::type_error);
  EXPECT_THROW(state_chunk::read_int(o, "arr", 0), json::type_error);
  // The upper bound is inclusive; one more is refused.
  EXPECT_EQ(state_chunk::read_int(json{{"d", 999999}}, "d", 0, 0, state_chunk::max_delay), 999999);
  EXPECT_THROW(state_chunk::read_int(json{{"d", 1000000}}, "d", 0, 0, state_chunk::max_delay), json::type_error);
  // Delays are clamped, not refused.
  bool clamped = true;
  EXPECT_EQ(state_chunk::read_delay(json{{"d", -5}}, "d", 9, clamped), 0);
  EXPECT_TRUE(clamped);
  EXPECT_EQ(state_chunk::read_delay(json{{"d", 1 << 21}}, "d", 9, clamped), 999999);
  EXPECT_TRUE(clamped);
  // The largest unsigned 64-bit value. Read as signed it would be -1 and clamp to 0, so reaching
  // the upper bound shows the sign is kept right.
  EXPECT_EQ(state_chunk::read_delay(json{{"d", 18446744073709551615ull}}, "d", 9, clamped), 999999);
  // Dropping the fraction does not count as clamping, and the call resets the flag that earlier
  // calls left true.
  EXPECT_EQ(state_chunk::read_delay(json{{"d", 64.7}}, "d", 9, clamped), 64);
  EXPECT_FALSE(clamped);
  EXPECT_EQ(state_chunk::read_delay(json::object(), "d", 9, clamped), 9);
  EXPECT_FALSE(clamped);
  EXPECT_THROW(state_chunk::read_delay(json{{"d", "5"}}, "d", 9, clamped), json::type_error);
  // Non-finite numbers from another writer.
  json inf = json::object();
  // Set directly, because JSON text has no way to write infinity or NaN.
  inf["x"] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(state_chunk::read_int(inf, "x", 0), json::type_error);
  inf["x"] = std::nan("");
  EXPECT_THROW(state_chunk::read_int(inf, "x", 0), json::type_error);
  EXPECT_THROW(state_chunk::read_double(inf, "x", 0), json::type_error);
  // A double key takes numbers only.
  EXPECT_EQ(state_chunk::read_double(o, "f", 0), 2.9);
  EXPECT_EQ(state_chunk::read_double(o, "i", 0), -7.0);
  EXPECT_EQ(state_chunk::read_double(o, "missing", 120.0), 120.0);
  // Stricter than read_int, which takes true as 1.
  EXPECT_THROW(state_chunk::read_double(o, "t", 0), json::type_error);
  EXPECT_THROW(state_chunk::read_double(o, "str", 0), json::type_error);

  // Valid JSON that is not an object is a type error; text that is not valid JSON as a whole is a
  // parse error.
  EXPECT_THROW(state_chunk::parse_object("[1]"), json::type_error);
  EXPECT_THROW(state_chunk::parse_object("{} x"), json::parse_error);
  EXPECT_THROW(state_chunk::parse_object(""), json::parse_error);
  try {
    state_chunk::parse_object("7");
  } catch (json::type_error const& e) {
    // Searched for rather than compared, since the library puts its exception id in front of the
    // message.
    EXPECT_NE(std::string(e.what()).find("cannot use value() with number"), std::string::npos);
  }
}
