// The Windows client of the Tarnel IO device against a fake kernel driver, and the production
// device access under wine, where no such driver is installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "plug-in/engine/shared_data.h"
#include "tests/plug-in/win/tarnel_io_fake_driver.h"

namespace {

// The whole part tells the channel and the fraction the frame: channel 1, frame 255 gives 2.0255.
// Frames stay below 4096, so the fraction stays under 0.41 and two channels never share a value.
float out_sample(uint32_t c, uint32_t k) { return float(c + 1) + float(k) * 1e-4f; }
// The negative mirror of out_sample. It is never 0, so a real input sample cannot pass for silence
// or for an output sample.
float in_sample(uint32_t c, uint32_t k) { return -float(c + 1) - float(k) * 1e-4f; }

// Polls on the calling thread, about once a millisecond. The condition is tested before the
// deadline, so one that already holds succeeds at once, and false means that ten seconds passed.
template <class F>
bool wait_until(F&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

vl_tarnel_io_format_t format_of(const vl_tarnel_io_client_t& client) {
  vl_tarnel_io_format_t f;
  EXPECT_TRUE(client.get_format(&f));
  return f;
}

// The client works on the driver and sinks by address, so they are declared before it and live
// longer. Opening happens in start(), not in the constructor, so a test can first set how the
// driver answers.
struct client_fixture_t {
  fake_tarnel_io_driver_t driver;
  recording_sink_t ext_input;
  recording_sink_t ext_output;
  std::unique_ptr<vl_tarnel_io_client_t> client;

  void start() {
    client = std::make_unique<vl_tarnel_io_client_t>(driver.device());
    client->set_audio_callbacks(&ext_input, &ext_output);
  }
  ~client_fixture_t() { client.reset(); }  // the threads end before the driver and sinks go

  // One input block delivered; returns the callback it gave, once the client took its position.
  recording_sink_t::call_t input(uint64_t position, uint32_t channels, uint32_t frames, float rate = 44100.f) {
    // The count is taken before the signal, so waiting for before + 1 means waiting for this
    // block, and index before picks its call out of the recorded ones.
    const size_t before = ext_input.calls.size();
    const int64_t start = client->input_position();
    driver.set_input(position, channels, frames, rate, in_sample);
    driver.signal_input();
    EXPECT_TRUE(ext_input.calls.wait(before + 1));
    const auto call = ext_input.calls.all().at(before);
    // The sink's record can be seen before the client has stored its new position, so a test that
    // read the position right away could get the old one. A call of 0 frames moves nothing and is
    // not waited for.
    EXPECT_TRUE(wait_until([&] { return client->input_position() != start || call.frames == 0; }));
    return call;
  }
  // Returns the block the driver received, not the sink's call. It does not wait for
  // output_position(), so a test that reads that position has to poll for it.
  fake_tarnel_io_driver_t::sent_block_t output(uint64_t position, uint32_t channels, uint32_t frames,
                                               float rate = 44100.f) {
    const size_t before = driver.sent.size();
    driver.set_request(position, channels, frames, rate);
    driver.signal_output();
    EXPECT_TRUE(driver.sent.wait(before + 1));
    return driver.sent.all().at(before);
  }
};

void expect_default_format(const vl_tarnel_io_client_t& client) {
  const vl_tarnel_io_format_t f = format_of(client);
  EXPECT_EQ(f.input_channels, 2);
  EXPECT_EQ(f.output_channels, 2);
  EXPECT_EQ(f.output_rate, 44100.0);
  EXPECT_EQ(f.input_rate, 44100.0);
  EXPECT_EQ(f.buffer_frames, 4096);
}

}  // namespace

// On the system's own device interfaces (in this prefix there is no driver to find).
TEST(tarnel_io_win, without_the_driver_the_client_is_ready_unconnected_with_the_default_format) {
  auto client = std::make_shared<vl_tarnel_io_client_t>();
  EXPECT_TRUE(client->is_ready());
  EXPECT_FALSE(client->is_connected());
  expect_default_format(*client);
}

TEST(tarnel_io_win, without_the_driver_or_its_output_event_no_thread_runs) {
  struct case_t {
    const char* name;
    bool present;
    int ioctls;  // requests the opening makes
  };
  for (const case_t& t : {case_t{"absent", false, 0}, case_t{"output event refused", true, 1}}) {
    SCOPED_TRACE(t.name);
    client_fixture_t f;
    f.driver.present = t.present;
    // Set in both cases. With the driver absent it plays no part, as the count of 0 requests
    // shows.
    f.driver.refuse_output_event = true;
    f.start();
    EXPECT_FALSE(f.client->is_connected());
    expect_default_format(*f.client);
    // The client is destroyed before the counts are read, so no thread of its own could still add
    // a request or a callback afterwards.
    f.client.reset();
    EXPECT_EQ(f.driver.ioctls(), t.ioctls);
    EXPECT_TRUE(f.ext_input.calls.all().empty());
    EXPECT_TRUE(f.ext_output.calls.all().empty());
  }
}

TEST(tarnel_io_win, opening_registers_both_events_and_reads_the_rates) {
  client_fixture_t f;
  f.start();
  EXPECT_TRUE(f.client->is_connected());
  EXPECT_TRUE(f.driver.events_registered());
  EXPECT_EQ(f.driver.ioctls(), 6);
  const vl_tarnel_io_format_t format = format_of(*f.client);
  // The two rates differ from each other and from the default 44100, so swapped or unread rates
  // would show.
  EXPECT_EQ(format.output_rate, 96000.0);
  EXPECT_EQ(format.input_rate, 88200.0);
  // The client's single sample rate is that of the input, not of the output.
  EXPECT_EQ(f.client->sample_rate(), 88200.f);
}

TEST(tarnel_io_win, an_output_request_of_6000_frames_moves_one_block_of_4096) {
  client_fixture_t f;
  f.start();
  f.ext_output.fill = out_sample;
  // More than the client's buffer of 4096 frames is asked for, so the block is cut to 4096 and the
  // other 1904 frames are not sent.
  const auto sent = f.output(1000, 2, 6000, 48000.f);
  ASSERT_EQ(f.ext_output.calls.all().size(), 1u);
  const auto call = f.ext_output.calls.all()[0];
  EXPECT_EQ(call.frames, 4096);
  EXPECT_EQ(call.num_outputs, 2);
  EXPECT_FALSE(call.has_inputs);
  EXPECT_TRUE(call.has_outputs);
  EXPECT_FALSE(call.has_device);
  EXPECT_EQ(sent.frames, 4096u);
  EXPECT_EQ(sent.channels, 2u);
  EXPECT_EQ(sent.position, 1000u + 4096u);  // right after the frames asked for
  for (uint32_t c = 0; c < 2; ++c) {
    // Steps of 511 check nine frames per channel, from 0 to 4088, close to the end of the block.
    for (uint32_t k = 0; k < 4096; k += 511) EXPECT_EQ(sent.samples[c][k], out_sample(c, k)) << c << " " << k;
  }
  // The rate in the request replaces the 96000 read at opening.
  EXPECT_EQ(format_of(*f.client).output_rate, 48000.0);

  // A sink that writes nothing sends silence, not the previous block; the stream continues.
  f.ext_output.fill = nullptr;
  // The position 2000 in this request is not used: the running stream goes on from its own count,
  // 5096 + 4096 = 9192.
  const auto next = f.output(2000, 2, 512, 48000.f);
  EXPECT_EQ(next.position, 1000u + 2u * 4096u);
  for (uint32_t c = 0; c < 2; ++c) {
    for (float v : next.samples[c]) ASSERT_EQ(v, 0.f);
  }
  // After the second block the position is 9192 + 512 = 9704. It is polled because the driver can
  // have the block before the client stores the position.
  EXPECT_TRUE(wait_until([&] { return f.client->output_position() == 1000 + 2 * 4096 + 512; }));
}

TEST(tarnel_io_win, missed_input_frames_are_silence_before_the_block) {
  struct case_t {
    uint64_t ahead;
    uint32_t frames;
    int expected_frames;
    uint32_t zeros;
  };
  const uint64_t start = 10000;
  // Silence and block together are cut to 4096 frames, silence first: 100 + 4090 leaves room for
  // 3996 samples, and a gap of 5000 leaves none. The low 32 bits of 2^40 are zero, so a gap
  // narrowed to 32 bits would vanish and give 512 frames. The last case has no gap but a huge
  // frame count.
  for (const case_t& t : {case_t{100, 512, 612, 100}, case_t{100, 4090, 4096, 100}, case_t{5000, 512, 4096, 4096},
                          case_t{uint64_t(1) << 40, 512, 4096, 4096}, case_t{0, 0xFFFFFFFFu, 4096, 0}}) {
    SCOPED_TRACE(testing::Message() << "ahead " << t.ahead << " frames " << t.frames);
    client_fixture_t f;
    f.start();
    // The first block sets the position, so its start at 10000 counts as no gap.
    const auto first = f.input(start, 2, 512);
    EXPECT_EQ(first.frames, 512);
    EXPECT_EQ(f.client->input_position(), int64_t(start + 512));

    const auto call = f.input(start + 512 + t.ahead, 2, t.frames);
    EXPECT_EQ(call.frames, t.expected_frames);
    EXPECT_EQ(call.num_inputs, 2);
    EXPECT_TRUE(call.has_inputs);
    EXPECT_FALSE(call.has_outputs);
    EXPECT_FALSE(call.has_device);
    for (uint32_t c = 0; c < 2; ++c) {
      ASSERT_EQ(call.inputs[c].size(), size_t(t.expected_frames));
      for (uint32_t k = 0; k < uint32_t(t.expected_frames); ++k) {
        // After the silence the block starts at its own first frame: with 100 zeros, index 100
        // holds frame 0.
        ASSERT_EQ(call.inputs[c][k], k < t.zeros ? 0.f : in_sample(c, k - t.zeros)) << c << " " << k;
      }
    }
    // The position moves by what was delivered, silence included, and not to the end of the
    // driver's block: a gap of 5000 gives 10512 + 4096 = 14608.
    EXPECT_EQ(f.client->input_position(), int64_t(start + 512 + t.expected_frames));
  }
}

TEST(tarnel_io_win, more_than_two_channels_are_handled_as_two) {
  client_fixture_t f;
  f.start();
  f.ext_output.fill = out_sample;
  const auto sent = f.output(0, 3, 256);
  EXPECT_EQ(sent.channels, 2u);
  EXPECT_EQ(f.ext_output.calls.all().at(0).num_outputs, 2);
  EXPECT_EQ(sent.samples[1][255], out_sample(1, 255));
  const auto call = f.input(0, 3, 256);
  EXPECT_EQ(call.num_inputs, 2);
  EXPECT_EQ(call.inputs[1][255], in_sample(1, 255));
}

TEST(tarnel_io_win, without_callbacks_events_make_no_request) {
  client_fixture_t f;
  f.start();
  f.driver.set_request(0, 2, 256, 44100.f);
  f.driver.set_input(0, 2, 256, 44100.f, in_sample);
  // Driver data is ready for both directions, so only the absence of sinks can keep the client
  // from asking for it.
  f.client->set_audio_callbacks(nullptr, nullptr);
  const int opened = f.driver.ioctls();
  f.driver.settle(true);
  f.driver.settle(false);
  EXPECT_EQ(f.driver.ioctls(), opened);
  // The threads still serve once the sinks are back.
  f.client->set_audio_callbacks(&f.ext_input, &f.ext_output);
  f.output(0, 2, 256);
  f.input(0, 2, 256);
  // One output block and one input block take three requests together.
  EXPECT_EQ(f.driver.ioctls(), opened + 3);
}

TEST(tarnel_io_win, reset_positions_starts_both_streams_over) {
  client_fixture_t f;
  f.start();
  f.output(5000, 2, 512);
  f.input(7000, 2, 512);
  // output() returns once the driver has the block. Without this wait the client could store its
  // position after the reset and undo it.
  EXPECT_TRUE(wait_until([&] { return f.client->output_position() != 0; }));
  f.client->reset_positions();
  EXPECT_EQ(f.client->output_position(), 0);
  EXPECT_EQ(f.client->input_position(), 0);
  // The next input block is taken as it comes, with no silence for a gap.
  const auto call = f.input(9000, 2, 512);
  EXPECT_EQ(call.frames, 512);
  EXPECT_EQ(call.inputs[0][0], in_sample(0, 0));
  // Measured against the old position 7512, this block would have had 1488 frames of silence in
  // front.
  EXPECT_EQ(f.client->input_position(), 9512);
}

TEST(tarnel_io_win, a_rate_that_is_not_a_rate_is_ignored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, 0.f, -48000.f}) {
    SCOPED_TRACE(bad);
    client_fixture_t f;
    f.driver.opening_output_rate = bad;
    f.driver.opening_input_rate = bad;
    f.start();
    // Bad rates at opening leave the default 44100 in both directions.
    expect_default_format(*f.client);
    f.output(0, 2, 256, 48000.f);
    f.input(0, 2, 256, 96000.f);
    // The blocks with a bad rate are still transferred, and the last good rates, 48000 and 96000,
    // stay in force.
    f.output(256, 2, 256, bad);
    f.input(256, 2, 256, bad);
    const vl_tarnel_io_format_t format = format_of(*f.client);
    EXPECT_EQ(format.output_rate, 48000.0);
    EXPECT_EQ(format.input_rate, 96000.0);
  }
}

TEST(tarnel_io_win, registration_and_resets_during_transfers_then_destruction) {
  client_fixture_t f;
  f.start();
  f.ext_output.fill = out_sample;
  f.driver.set_request(0, 2, 512, 48000.f);
  f.driver.set_input(0, 2, 512, 48000.f, in_sample);
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop.load()) {
      f.driver.signal_output();
      f.driver.signal_input();
      std::this_thread::yield();
    }
  });
  std::thread engine([&] {
    for (int round = 0; !stop.load(); ++round) {
      // Rounds 0, 3, 6 and so on take the sinks away and the others put them back, so transfers
      // meet both states as well as resets.
      if (round % 3 == 0) f.client->set_audio_callbacks(nullptr, nullptr);
      else f.client->set_audio_callbacks(&f.ext_input, &f.ext_output);
      f.client->reset_positions();
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(wait_until([&] { return f.ext_input.calls.size() > 200 && f.driver.sent.size() > 200; }));
  stop = true;
  // Both helper threads use the client through the fixture, so they have to end before it is
  // destroyed.
  driver.join();
  engine.join();
  f.client.reset();  // joins both threads, whichever event they are serving
  for (const auto& s : f.driver.sent.all()) {
    // Every block that was sent is complete up to the last frame of the second channel, even when
    // the sinks were withdrawn around it.
    ASSERT_EQ(s.frames, 512u);
    ASSERT_EQ(s.samples[1][511], out_sample(1, 511));
  }
}
