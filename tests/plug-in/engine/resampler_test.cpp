/*
 * Checks the resampler against libsoxr itself: the same seeded noise goes through the
 * block-by-block calls of the audio road and through one direct conversion, and the two outputs
 * are compared bit for bit. Smaller tests cover when a converter is made, how large its ring is,
 * priming, frame planning, overflow and the silent path without a converter. Internal state is
 * read through resampler_probe_t. Two wrappers with libsoxr's own names sit in front of the
 * library and share one call counter, which the last test uses to show that the library stays
 * untouched when it is declared unavailable.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/plug-in/engine/engine_probes.h"

// Every call this program makes into libsoxr's two entry points without a converter passes here
// first and is counted; a converter exists only after soxr_create.
static std::atomic<int> g_soxr_entry_calls{0};

// C linkage gives the wrapper the library's plain symbol name, so calls from this program bind
// here instead of to libsoxr.
extern "C" soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
  using fn_t = soxr_io_spec_t (*)(soxr_datatype_t, soxr_datatype_t);
  // RTLD_NEXT searches the objects loaded after this one; an ordinary lookup could find this
  // wrapper again and recurse without end. The static keeps the address after the first call.
  static const auto next = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "soxr_io_spec"));
  ++g_soxr_entry_calls;
  return next(itype, otype);
}

// Counts like the wrapper above. The reference conversions in soxr_direct pass through here as
// well, so the counter is meaningful only as a difference between two readings.
extern "C" soxr_t soxr_create(double in_rate, double out_rate, unsigned n, soxr_error_t* error,
                              soxr_io_spec_t const* io, soxr_quality_spec_t const* q, soxr_runtime_spec_t const* rt) {
  using fn_t = soxr_t (*)(double, double, unsigned, soxr_error_t*, soxr_io_spec_t const*,
                          soxr_quality_spec_t const*, soxr_runtime_spec_t const*);
  static const auto next = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "soxr_create"));
  ++g_soxr_entry_calls;
  return next(in_rate, out_rate, n, error, io, q, rt);
}

namespace {

// The pointer arrays below list two channels by hand; a larger value would leave their further
// entries null.
constexpr int channels = 2;

// Planar seeded noise: every sample distinct enough to spot a reordered or repeated frame.
struct signal_t {
  // In the initializers `frames` means the parameter, so `data` is sized correctly although the
  // member `frames` is set after it.
  signal_t(int frames, uint32_t seed) : data(size_t(channels) * size_t(frames)), frames(frames) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    for (float& v : data)
      v = d(rng);
  }
  // Channel c starts at c * frames: with 8192 frames, frame 10 of channel 1 is at index 8202. A
  // frame equal to `frames` gives an end position that may be formed but not read.
  const float* at(int c, int frame) const { return data.data() + size_t(c) * size_t(frames) + size_t(frame); }
  std::vector<float> data;
  int frames;
};

// libsoxr on its own, with the resampler's settings, given the whole input at once.
std::vector<std::vector<float>> soxr_direct(const signal_t& in, double in_rate, double out_rate) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(in_rate, out_rate, channels, &error, &io, nullptr, nullptr);
  // A fatal assertion needs a function returning void, so this check can only record the failure
  // and go on.
  EXPECT_EQ(error, nullptr);
  // The expected output length, truncated, plus 16 frames of slack: 8820 frames from 44100 to
  // 48000 Hz give 9600 + 16.
  const size_t capacity = size_t(double(in.frames) * out_rate / in_rate) + 16;
  std::vector<std::vector<float>> out(channels, std::vector<float>(capacity));
  // One call takes the whole input but returns before its last stage has delivered everything that
  // input allows; further calls without input (and without flushing) deliver the rest.
  size_t consumed = 0, total = 0;
  for (;;) {
    // Once all input is consumed these point at the end of each channel with a length of 0. They
    // must not become null: a null input tells soxr that the stream has ended, and it would flush
    // a tail that the streaming road never produces.
    const float* ip[channels] = {in.at(0, int(consumed)), in.at(1, int(consumed))};
    float* op[channels] = {out[0].data() + total, out[1].data() + total};
    size_t used = 0, produced = 0;
    soxr_process(s, ip, size_t(in.frames) - consumed, &used, op, capacity - total, &produced);
    consumed += used;
    total += produced;
    // Neither input taken nor output given means nothing more can come without flushing.
    if (used == 0 && produced == 0)
      break;
  }
  soxr_delete(s);
  for (auto& ch : out)
    ch.resize(total);
  return out;
}

// Runs the audio road's calls for `blocks` host blocks of n frames and collects the real frames
// that come out of the resampler, channel by channel.
struct road_t {
  // Takes the device rate first whatever the direction; the direction decides which of the two is
  // the converter's input.
  road_t(resampler_dir_e dir, double device_rate, double host_rate, int n) : r(dir), dir(dir), n(n) {
    in_rate = dir == resampler_dir_e::device_to_host ? device_rate : host_rate;
    out_rate = dir == resampler_dir_e::device_to_host ? host_rate : device_rate;
  }
  // Feeds input frames from `src` in order; false when it ran out.
  bool block(const signal_t& src) {
    // Called before each block, as on the road; with unchanged arguments it keeps the converter
    // and the ring, so the stream runs on across blocks.
    if (!r.prepare(in_rate, out_rate, channels, n))
      return false;
    // On the way in the host block is fixed and the plan decides how many device frames to feed;
    // on the way out n host frames are fed and the plan decides how many device frames to take.
    // The plan carries a fraction from call to call, so it is asked exactly once per block.
    if (dir == resampler_dir_e::device_to_host) {
      const int d = r.plan_device_frames(n);
      if (consumed + d > src.frames)
        return false;
      float** t = r.get_temp_buffer(d);
      for (int c = 0; c < channels; ++c)
        std::memcpy(t[c], src.at(c, consumed), size_t(d) * sizeof(float));
      consumed += d;
      r.push(t, d);
      // Measured between push and pull, where the ring is at its fullest in a block.
      note_fill();
      take(n);
    } else {
      if (consumed + n > src.frames)
        return false;
      const float* in[channels] = {src.at(0, consumed), src.at(1, consumed)};
      consumed += n;
      r.push(in, n);
      note_fill();
      const int d = r.plan_device_frames(n);
      take(d);
    }
    return true;
  }
  void note_fill() { max_fill = std::max(max_fill, resampler_probe_t::fill(r)); }
  void take(int frames) {
    // Prefilled with 7, a value neither the noise nor silence has, so a frame that pull leaves
    // unwritten fails the silence check.
    std::vector<float> buf(size_t(channels) * size_t(frames), 7.0f);
    float* out[channels] = {buf.data(), buf.data() + frames};
    const int got = r.pull(out, frames);
    for (int c = 0; c < channels; ++c) {
      // Only the `got` real frames are kept. Priming and shortfall silence would otherwise break
      // the comparison with libsoxr's continuous stream.
      collected[size_t(c)].insert(collected[size_t(c)].end(), out[c], out[c] + got);
      for (int i = got; i < frames; ++i)
        silence_ok = silence_ok && out[c][i] == 0.0f;
    }
    pulls.push_back(got);
  }
  resampler_t r;
  resampler_dir_e dir;
  double in_rate = 0, out_rate = 0;
  int n;
  int consumed = 0;
  uint64_t max_fill = 0;
  bool silence_ok = true;
  std::vector<int> pulls;
  std::vector<std::vector<float>> collected = std::vector<std::vector<float>>(channels);
};

}  // namespace

TEST(resampler, prepare_decides_bypass_and_sizes_the_ring) {
  log_capture_t log;
  struct row_t {
    double in, out;
    int channels, frames;
    bool converts;
    uint64_t ring;
    int kept_channels;
    resampler_dir_e dir = resampler_dir_e::host_to_device;
  };
  // The ring holds five converted blocks, rounded up: 512 * 48000 / 44100 is 557.28, times five
  // 2786.4, so 2787. From 192000 to 44100 on the way in a converted block is only 117.6 frames, so
  // the host block counts instead: 5 * 512 = 2560. For bypassed rows the ring and channel columns
  // are not checked.
  const row_t rows[] = {
      {44100, 44100, 2, 512, false, 0, 0},
      {8000, 48000, 2, 512, false, 0, 0},
      {48000, 8000, 2, 512, false, 0, 0},
      {0, 48000, 2, 512, false, 0, 0},
      {44100, 44100.001, 2, 512, false, 0, 0},  // a ratio of 1.0 in single precision
      {44100, 48000, 2, 512, true, 2787, 2},
      {44100, 48000, 40, 512, true, 2787, 16},  // the pointer tables hold 16 channels
      {48000, 44100, 1, 64, true, 294, 1},
      // On the way in a converted block is one host block: never fewer than five of them.
      {48000, 44100, 1, 64, true, 320, 1, resampler_dir_e::device_to_host},
      {44100, 48000, 2, 512, true, 2787, 2, resampler_dir_e::device_to_host},
      {192000, 44100, 2, 512, true, 2560, 2, resampler_dir_e::device_to_host},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " -> " << r.out << " x" << r.channels);
    resampler_t rs(r.dir);
    EXPECT_EQ(rs.prepare(r.in, r.out, r.channels, r.frames), r.converts);
    EXPECT_EQ(resampler_probe_t::has_converter(rs), r.converts);
    if (r.converts) {
      EXPECT_EQ(resampler_probe_t::ring_frames(rs), r.ring);
      EXPECT_EQ(resampler_probe_t::channels(rs), r.kept_channels);
      EXPECT_EQ(rs.error(), nullptr);
    }
  }
  // The 40-channel row has the same rates and block but another channel number, so it does not add
  // to the two.
  EXPECT_EQ(log.count("resampler_t::is_valid - create resampler:\n\t input sr = 44100.000000 \n\t output sr = "
                      "48000.000000 \n\t channes number = 2 \n\t samples number = 512\n"),
            2);  // one line per resampler created with these values
}

TEST(resampler, unchanged_parameters_keep_converter_and_ring) {
  log_capture_t log;
  road_t road(resampler_dir_e::host_to_device, 48000, 44100, 512);
  const signal_t src(512 * 20, 5);
  for (int b = 0; b < 10; ++b)
    ASSERT_TRUE(road.block(src));
  const uint64_t fill = resampler_probe_t::fill(road.r);
  EXPECT_TRUE(road.r.prepare(44100, 48000, channels, 512));
  EXPECT_EQ(resampler_probe_t::fill(road.r), fill);
  EXPECT_EQ(log.count("create resampler"), 1);
  // A bypass in between leaves it as it was; a new block size re-creates it.
  EXPECT_FALSE(road.r.prepare(48000, 48000, channels, 512));
  // Going back to the earlier rates after the bypass must count as unchanged, with the buffered
  // frames still there.
  EXPECT_TRUE(road.r.prepare(44100, 48000, channels, 512));
  EXPECT_EQ(resampler_probe_t::fill(road.r), fill);
  EXPECT_TRUE(road.r.prepare(44100, 48000, channels, 256));
  EXPECT_EQ(resampler_probe_t::fill(road.r), 0u);
  EXPECT_TRUE(resampler_probe_t::priming(road.r));
  EXPECT_EQ(log.count("create resampler"), 2);
}

TEST(resampler, integer_ratios) {
  struct row_t {
    double in, out;
    bool integer;
  };
  // Ratios count as whole in either direction: 88200 to 44100 is as much an integer ratio as 44100
  // to 88200.
  const row_t rows[] = {{44100, 88200, true},  {88200, 44100, true},  {48000, 192000, true},
                        {44100, 48000, false}, {192000, 44100, false}, {96000, 88200, false}};
  for (const row_t& r : rows) {
    resampler_t rs(resampler_dir_e::device_to_host);
    ASSERT_TRUE(rs.prepare(r.in, r.out, channels, 512));
    EXPECT_EQ(resampler_probe_t::integer_ratio(rs), r.integer) << r.in << " -> " << r.out;
  }
}

TEST(resampler, priming_and_shortfall) {
  resampler_t rs(resampler_dir_e::device_to_host);
  ASSERT_TRUE(rs.prepare(44100, 88200, channels, 512));
  const signal_t src(8192, 9);
  std::vector<float> buf(size_t(channels) * 2048);
  float* out[channels] = {buf.data(), buf.data() + 2048};
  // Feed until soxr has delivered more than one request.
  int fed = 0;
  // Two requests of 512 are buffered, so the silent first pull below can only come from priming
  // and not from a lack of frames. The assertion in the loop stops it before it reads past the
  // 8192 source frames.
  while (resampler_probe_t::fill(rs) < 1024) {
    const float* in[channels] = {src.at(0, fed), src.at(1, fed)};
    rs.push(in, 256);
    fed += 256;
    ASSERT_LT(fed, 8192);
  }
  const uint64_t fill = resampler_probe_t::fill(rs);
  // Filled with ones, so the zeros found afterwards were written by pull itself.
  std::fill(buf.begin(), buf.end(), 1.0f);
  EXPECT_EQ(rs.pull(out, 512), 0);  // ends priming, still silent
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < 512; ++i)
      ASSERT_EQ(out[c][i], 0.0f);
  // The pull that ends priming takes nothing from the ring; those frames are delivered by the next
  // one.
  EXPECT_EQ(resampler_probe_t::fill(rs), fill);
  EXPECT_EQ(rs.pull(out, 512), 512);
  // Leave 300 frames, then ask for 512.
  const int leave = 300;
  // At least 1024 frames were buffered and 512 have gone, so at least 212 remain to take. The
  // upper bound is what each channel of `buf` can hold.
  const int take = int(resampler_probe_t::fill(rs)) - leave;
  ASSERT_GE(take, 0);
  ASSERT_LE(take, 2048);
  EXPECT_EQ(rs.pull(out, take), take);
  std::fill(buf.begin(), buf.end(), 1.0f);
  EXPECT_EQ(rs.pull(out, 512), leave);
  for (int c = 0; c < channels; ++c)
    for (int i = leave; i < 512; ++i)
      ASSERT_EQ(out[c][i], 0.0f);
}

TEST(resampler, output_is_bit_exact_with_libsoxr) {
  const double rates[] = {44100, 48000, 88200, 96000, 192000};
  const int sizes[] = {64, 512};
  for (double device : rates)
    for (double host : rates) {
      if (device == host)
        continue;
      for (int n : sizes)
        for (resampler_dir_e dir : {resampler_dir_e::device_to_host, resampler_dir_e::host_to_device}) {
          const bool d2h = dir == resampler_dir_e::device_to_host;
          SCOPED_TRACE(testing::Message() << "device " << device << " host " << host << " N " << n
                                          << (d2h ? " in" : " out"));
          const double in_rate = d2h ? device : host;
          const double out_rate = d2h ? host : device;
          // A fifth of a second of input, whatever the rates.
          const int frames = int(in_rate / 5);
          const signal_t src(frames, uint32_t(device + host + n));
          road_t road(dir, device, host, n);
          while (road.block(src)) {
          }
          const auto direct = soxr_direct(src, in_rate, out_rate);
          EXPECT_TRUE(road.silence_ok);
          // A ring that never fills up has dropped nothing, which the gapless comparison below
          // depends on.
          EXPECT_LT(road.max_fill, resampler_probe_t::ring_frames(road.r));
          const size_t got = road.collected[0].size();
          // Guards against an empty or very short result passing as equal. For 44100 to 48000 Hz,
          // 8820 input frames should give 9600, so more than 2400 must have come out.
          ASSERT_GT(got, size_t(frames * out_rate / in_rate / 4));
          // The road's output is a prefix of the reference: some frames are still in the ring and
          // the last partial block was not fed.
          ASSERT_LE(got, direct[0].size());
          for (int c = 0; c < channels; ++c)
            ASSERT_EQ(std::memcmp(road.collected[size_t(c)].data(), direct[size_t(c)].data(), got * sizeof(float)), 0)
                << "channel " << c;
        }
    }
}

TEST(resampler, plans_device_frames_within_one_frame) {
  struct row_t {
    double device, host;
    int n, blocks;
    std::vector<int> first;
    uint64_t total;
  };
  // Each running total is the exact one rounded down. At 470.4 frames per block the exact sums are
  // 470.4, 940.8, 1411.2, 1881.6 and 2352, which gives 470, 470, 471, 470, 471. Likewise 100
  // blocks of 557.279 make 55727.9, hence 55727.
  const row_t rows[] = {
      {44100, 48000, 512, 1000, {470, 470, 471, 470, 471, 470}, 470400},
      {48000, 44100, 512, 100, {}, 55727},
      {192000, 44100, 32, 1000, {}, 139319},
      {44100, 192000, 32, 1000, {}, 7350},
  };
  for (const row_t& r : rows) {
    for (resampler_dir_e dir : {resampler_dir_e::device_to_host, resampler_dir_e::host_to_device}) {
      const bool d2h = dir == resampler_dir_e::device_to_host;
      SCOPED_TRACE(testing::Message() << r.device << "/" << r.host << " N " << r.n << (d2h ? " in" : " out"));
      resampler_t rs(dir);
      ASSERT_TRUE(d2h ? rs.prepare(r.device, r.host, channels, r.n) : rs.prepare(r.host, r.device, channels, r.n));
      const double exact = r.device / r.host * r.n;
      uint64_t total = 0;
      for (int b = 1; b <= r.blocks; ++b) {
        // Nothing is pushed here, so the plan has to follow from the rates and its carried
        // fraction alone.
        const int d = rs.plan_device_frames(r.n);
        if (size_t(b) <= r.first.size()) {
          EXPECT_EQ(d, r.first[size_t(b - 1)]) << "block " << b;
        }
        ASSERT_TRUE(d == int(std::ceil(exact)) || d == int(std::ceil(exact)) - 1) << "block " << b << ": " << d;
        total += uint64_t(d);
        // Bounds the running error at every block, since a drift could cancel out by the last one.
        ASSERT_LT(std::fabs(double(total) - exact * b), 1.0) << "block " << b;
      }
      EXPECT_EQ(total, r.total);
    }
  }
}

TEST(resampler, ring_overflow_drops_the_oldest_frames) {
  // Host 192 kHz, device 44.1 kHz, N = 32: soxr's uneven output runs both rings past full (the
  // input ring's fill would reach about 885 of its 697 frames).
  struct row_t {
    resampler_dir_e dir;
    uint64_t ring;
  };
  // Five converted blocks again: 5 * 139.32 rounds up to 697 and 5 * 7.35 to 37.
  const row_t rows[] = {{resampler_dir_e::device_to_host, 697}, {resampler_dir_e::host_to_device, 37}};
  for (const row_t& r : rows) {
    const bool d2h = r.dir == resampler_dir_e::device_to_host;
    SCOPED_TRACE(d2h ? "in" : "out");
    log_capture_t log;
    road_t road(r.dir, 44100, 192000, 32);
    const signal_t src(int(road.in_rate * 2), 11);
    while (road.block(src)) {
    }
    EXPECT_EQ(resampler_probe_t::ring_frames(road.r), r.ring);
    // Reaching the ring's size is allowed here, unlike in the bit-exact test, because this ring is
    // meant to fill.
    EXPECT_LE(road.max_fill, r.ring);
    EXPECT_EQ(log.count("resampler_t::push, ring overflow"), 1);  // once per creation
    EXPECT_TRUE(road.silence_ok);

    // What came out is libsoxr's stream with gaps: in order, nothing repeated or altered.
    const auto direct = soxr_direct(src, road.in_rate, road.out_rate);
    const auto& got = road.collected[0];
    ASSERT_LT(got.size(), direct[0].size());
    size_t at = 0;
    size_t dropped = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // Both channels must match at the same position, so a chance equal sample in one channel is
      // not taken for the frame. `at` only moves forward: a repeated or reordered frame finds no
      // match and runs to the end.
      while (at < direct[0].size() && (direct[0][at] != got[i] || direct[1][at] != road.collected[1][i])) {
        ++at;
        ++dropped;
      }
      ASSERT_LT(at, direct[0].size()) << "frame " << i << " is not in libsoxr's output after the previous one";
      ++at;
    }
    // Without a gap the search above would prove nothing about overflow.
    EXPECT_GT(dropped, 0u);
  }
}

TEST(resampler, failed_creation_leaves_a_silent_path) {
  log_capture_t log;
  struct row_t {
    resampler_dir_e dir;
    double in, out;
    int channels, frames;
  };
  const row_t rows[] = {
      {resampler_dir_e::host_to_device, 44100, 48000, 0, 512},        // no channels, nothing to convert
      {resampler_dir_e::host_to_device, 44100, 1e300, 2, 512},        // rings no memory holds
      {resampler_dir_e::device_to_host, 44100, 1e300, 2, 512},
      {resampler_dir_e::device_to_host, 1e300, 44100, 2, 512},        // soxr_create would never return
      {resampler_dir_e::host_to_device, 1e300, 48000, 2, 64},
      {resampler_dir_e::host_to_device, 48000, HUGE_VAL, 2, 64},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " -> " << r.out << " x" << r.channels << " N " << r.frames);
    resampler_t rs(r.dir);
    // True means that these rates need conversion, not that a converter exists; a false here would
    // send the caller down the bypass.
    EXPECT_TRUE(rs.prepare(r.in, r.out, r.channels, r.frames));
    EXPECT_FALSE(resampler_probe_t::has_converter(rs));
    std::vector<float> buf(2 * 64, 0.5f);
    float* ptrs[2] = {buf.data(), buf.data() + 64};
    rs.push(ptrs, 64);
    for (int b = 0; b < 3; ++b)
      EXPECT_EQ(rs.pull(ptrs, 64), 0);
    // Limited to the channels the resampler kept, since pull has no others to silence.
    for (int c = 0; c < resampler_probe_t::channels(rs); ++c)
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(ptrs[c][i], 0.0f);
    // Unchanged arguments stay without a converter; new ones build one.
    EXPECT_TRUE(rs.prepare(r.in, r.out, r.channels, r.frames));
    EXPECT_FALSE(resampler_probe_t::has_converter(rs));
    EXPECT_TRUE(rs.prepare(44100, 48000, 2, 64));
    EXPECT_TRUE(resampler_probe_t::has_converter(rs));
  }
}

TEST(resampler, without_the_library_paths_stay_silent_and_libsoxr_is_never_called) {
  // The availability flag is static and outlives this test. The destructor restores it even when a
  // fatal assertion returns early.
  struct restore_t {
    ~restore_t() { resampler_t::set_library_available(true); }
  } restore;
  resampler_t::set_library_available(false);
  // Earlier tests have already raised the counter, so only its change from here on counts.
  const int before = g_soxr_entry_calls.load();
  for (resampler_dir_e dir : {resampler_dir_e::device_to_host, resampler_dir_e::host_to_device}) {
    resampler_t rs(dir);
    EXPECT_TRUE(rs.prepare(44100, 48000, 2, 64));
    EXPECT_FALSE(resampler_probe_t::has_converter(rs));
    std::vector<float> buf(2 * 64, 0.5f);
    float* ptrs[2] = {buf.data(), buf.data() + 64};
    for (int b = 0; b < 3; ++b) {
      rs.push(ptrs, 64);
      EXPECT_EQ(rs.pull(ptrs, 64), 0);
    }
    for (float v : buf)
      ASSERT_EQ(v, 0.0f);
    // Rates that need no conversion still bypass.
    EXPECT_FALSE(rs.prepare(48000, 48000, 2, 64));
    // Asked inside the counted stretch, so the delay query too must answer without calling
    // libsoxr.
    EXPECT_EQ(resampler_t::path_delay(dir, 44100, 48000, 512), 0.0);
  }
  EXPECT_EQ(g_soxr_entry_calls.load(), before);

  // Available again: the same request builds a converter through libsoxr.
  resampler_t::set_library_available(true);
  resampler_t rs(resampler_dir_e::host_to_device);
  EXPECT_TRUE(rs.prepare(44100, 48000, 2, 64));
  EXPECT_TRUE(resampler_probe_t::has_converter(rs));
  // Also shows that the wrappers really see the resampler's calls; otherwise the unchanged count
  // above would mean nothing.
  EXPECT_GT(g_soxr_entry_calls.load(), before);
}
