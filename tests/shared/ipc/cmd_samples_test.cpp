// The samples frame codec: exact bytes, round trips, and refusal of every frame whose sizes do not
// hold together, before any sample of it is read.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "shared/ipc/cmd_opcode.h"
#include "shared/ipc/cmd_samples.h"

namespace {

using ipc::cmd_samples_error_e;
using ipc::cmd_samples_t;

const ipc::cmd_hdr_t* hdr_of(const std::vector<uint8_t>& frame) {
  return reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data());
}

void put_u32(std::vector<uint8_t>& frame, size_t offset, uint32_t v) { std::memcpy(frame.data() + offset, &v, 4); }

TEST(cmd_samples, request_and_reply_bytes) {
  const float left[] = {1.0f, -0.5f};
  const float* in[] = {left};
  // The time is held as a 64-bit pattern, so a double has to be turned into its bits first; 1.5 is
  // 0x3FF8000000000000.
  const cmd_samples_t request{
      .flags = ipc::cmd_flag_sync, .ticket_id = 100000, .frames = 2, .channels = 1, .out_channels = 2,
      .sample_time = std::bit_cast<uint64_t>(1.5)};
  const std::vector<uint8_t> frame = ipc::cmd_samples_build(request, in);
  // 40 bytes are the 32 of the header + 2 frames * 1 channel * 4.
  const std::vector<uint8_t> expected = {
      0x28, 0x00, 0x00, 0x00, 0x22, 0x01, 0x01, 0x00, 0xA0, 0x86, 0x01, 0x00,  // 40, 290, 0x1, 100000
      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // frames, channels, out
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,                          // 1.5
      0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF};                         // 1.0f, -0.5f
  EXPECT_EQ(frame, expected);

  cmd_samples_t parsed;
  ASSERT_TRUE(ipc::cmd_samples_parse(hdr_of(frame), &parsed));
  // The reply takes ticket, frame count and time from the request and has the 2 wanted channels as
  // its own, which makes 32 + 2 * 2 * 4 = 48 bytes.
  const cmd_samples_t reply = ipc::cmd_samples_reply_of(parsed);
  const float out0[] = {0.25f, 0.0f}, out1[] = {-1.0f, 2.0f};
  const float* out[] = {out0, out1};
  const std::vector<uint8_t> reply_frame = ipc::cmd_samples_build(reply, out);
  const std::vector<uint8_t> expected_reply = {
      0x30, 0x00, 0x00, 0x00, 0x22, 0x01, 0x02, 0x00, 0xA0, 0x86, 0x01, 0x00,  // 48, u32 at 4 = 0x20122
      0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,
      0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00,   // channel 0
      0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x40};  // channel 1
  EXPECT_EQ(reply_frame, expected_reply);
}

TEST(cmd_samples, round_trip_keeps_samples_and_time_bits) {
  // Signalling and quiet NaNs with payloads, an infinity, a negative zero: the 8 bytes travel as
  // they are, never through a double.
  const uint64_t times[] = {0x7FF0000000000001ull, 0x7FF8DEADBEEF0001ull, 0xFFF4000000000000ull,
                            0x7FF0000000000000ull, 0x8000000000000000ull, 0};
  for (const uint64_t bits : times) {
    std::vector<float> ch0(64), ch1(64), ch2(64);
    for (int i = 0; i < 64; ++i) {
      ch0[i] = static_cast<float>(i) / 64.0f;
      ch1[i] = -static_cast<float>(i);
      // A channel full of NaNs cannot be compared with ==, as a NaN differs from itself; the
      // checks below therefore compare bytes.
      ch2[i] = std::numeric_limits<float>::quiet_NaN();
    }
    const float* in[] = {ch0.data(), ch1.data(), ch2.data()};
    const cmd_samples_t s{.flags = ipc::cmd_flag_sync, .ticket_id = 42, .frames = 64, .channels = 3,
                          .out_channels = 7, .sample_time = bits};
    const std::vector<uint8_t> frame = ipc::cmd_samples_build(s, in);
    // 32 + 4 * 64 * 3 = 800: the 7 wanted channels are only a number in the header and take no
    // space in the request.
    ASSERT_EQ(frame.size(), 32u + 4u * 64u * 3u);

    cmd_samples_t got;
    ASSERT_EQ(ipc::cmd_samples_check(hdr_of(frame), &got), cmd_samples_error_e::none);
    EXPECT_EQ(got.flags, s.flags);
    EXPECT_EQ(got.ticket_id, 42u);
    EXPECT_EQ(got.frames, 64u);
    EXPECT_EQ(got.channels, 3u);
    EXPECT_EQ(got.out_channels, 7u);
    EXPECT_EQ(got.sample_time, bits);
    // 256 bytes are the 64 floats of one channel; a wrong stride between channels would show up in
    // the second or third comparison.
    EXPECT_EQ(std::memcmp(ipc::cmd_samples_channel(hdr_of(frame), 0), ch0.data(), 256), 0);
    EXPECT_EQ(std::memcmp(ipc::cmd_samples_channel(hdr_of(frame), 1), ch1.data(), 256), 0);
    EXPECT_EQ(std::memcmp(ipc::cmd_samples_channel(hdr_of(frame), 2), ch2.data(), 256), 0);

    const cmd_samples_t reply = ipc::cmd_samples_reply_of(got);
    EXPECT_EQ(reply.sample_time, bits);
    EXPECT_EQ(reply.ticket_id, 42u);
    EXPECT_EQ(reply.flags, ipc::cmd_flag_reply);
    EXPECT_EQ(reply.channels, 7u);
    EXPECT_EQ(reply.out_channels, 0u);
    // Null in place of the channel pointers still gives a frame of full size; only its header is
    // looked at here.
    const std::vector<uint8_t> reply_frame = ipc::cmd_samples_build(reply, nullptr);
    // The time field lies at offset 24; comparing its 8 bytes catches any change to a NaN that
    // passing through a double might cause.
    EXPECT_EQ(std::memcmp(reply_frame.data() + 24, frame.data() + 24, 8), 0);
  }
}

// The frame count is kept even though no samples follow, so reader and reply still know that 512
// frames were meant.
TEST(cmd_samples, zero_channel_frames_have_size_32) {
  cmd_samples_t request;
  request.flags = ipc::cmd_flag_sync;
  request.frames = 512;
  request.channels = 0;
  request.out_channels = 0;
  const std::vector<uint8_t> frame = ipc::cmd_samples_build(request, nullptr);
  ASSERT_EQ(frame.size(), 32u);
  EXPECT_EQ(hdr_of(frame)->size, 32u);
  cmd_samples_t got;
  ASSERT_TRUE(ipc::cmd_samples_parse(hdr_of(frame), &got));
  EXPECT_EQ(got.frames, 512u);
  const std::vector<uint8_t> reply = ipc::cmd_samples_build(ipc::cmd_samples_reply_of(got), nullptr);
  EXPECT_EQ(reply.size(), 32u);
}

TEST(cmd_samples, refuses_inconsistent_and_oversized_frames) {
  // Most rows break one rule and keep the sizes consistent otherwise, so that no other check can
  // refuse them first. 65536 * 16384 * 4 is exactly 2^32, which would be 0 in 32 bits and match a
  // size of 32. With several counts too large, the frame count is reported first.
  struct bad_t {
    const char* what;
    uint32_t size, frames, channels, out_channels;
    uint16_t opcode;
    cmd_samples_error_e error;
  };
  // frames * channels * 4 of 2^32 or more would wrap in 32 bits: the sizes are compared in 64.
  const bad_t cases[] = {
      {"short header", 31, 0, 0, 0, ipc::cmd_samples, cmd_samples_error_e::short_frame},
      {"bare header", 12, 0, 0, 0, ipc::cmd_samples, cmd_samples_error_e::short_frame},
      {"wrong opcode", 32, 0, 0, 0, ipc::cmd_ad_start, cmd_samples_error_e::opcode},
      {"more samples than the frame holds", 36, 2, 1, 0, ipc::cmd_samples, cmd_samples_error_e::size_mismatch},
      {"fewer samples than the frame holds", 44, 2, 1, 0, ipc::cmd_samples, cmd_samples_error_e::size_mismatch},
      {"sizes that wrap in 32 bits", 32, 65536, 16384, 0, ipc::cmd_samples, cmd_samples_error_e::channels_max},
      {"frames above the bound", 32 + 4 * 65537, 65537, 1, 0, ipc::cmd_samples, cmd_samples_error_e::frames_max},
      {"channels above the bound", 32 + 4 * 257, 1, 257, 0, ipc::cmd_samples, cmd_samples_error_e::channels_max},
      {"wanted channels above the bound", 36, 1, 1, 257, ipc::cmd_samples, cmd_samples_error_e::channels_max},
      {"huge counts", 32, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, ipc::cmd_samples, cmd_samples_error_e::frames_max},
      {"zero frames with channels but samples", 40, 0, 2, 0, ipc::cmd_samples, cmd_samples_error_e::size_mismatch},
      {"within the counts but above the frame bound", 32 + 4 * 65536 * 256, 65536, 256, 0, ipc::cmd_samples,
       cmd_samples_error_e::frame_size_max},
  };
  for (const bad_t& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame(32);  // the check reads no sample, so the storage may be short
    const ipc::cmd_hdr_t hdr{c.size, c.opcode, ipc::cmd_flag_sync, 1};
    std::memcpy(frame.data(), &hdr, sizeof hdr);
    // Overwrites the three counts behind the 12-byte header; the time field at 24 stays zero, as
    // no check depends on it.
    put_u32(frame, 12, c.frames);
    put_u32(frame, 16, c.channels);
    put_u32(frame, 20, c.out_channels);
    cmd_samples_t got;
    // A marker value, to see whether a refused frame leaves the output untouched.
    got.frames = 0xABCD;
    EXPECT_EQ(ipc::cmd_samples_check(hdr_of(frame), &got), c.error);
    EXPECT_EQ(got.frames, 0xABCDu) << "a refused frame fills nothing";
    EXPECT_FALSE(ipc::cmd_samples_parse(hdr_of(frame), nullptr));
  }

  // The sender side refuses what a reader would refuse.
  cmd_samples_t big;
  big.frames = ipc::cmd_samples_frames_max;
  big.channels = 63;  // 63 * 65536 * 4 + 32 bytes: just below the frame bound
  // 63 channels give 16515104 bytes and are accepted; 64 would give 16777248 and are refused
  // below, although both counts are within their own limits.
  EXPECT_EQ(ipc::cmd_samples_build(big, nullptr).size(), 32u + 4u * 65536u * 63u);
  uint8_t small[64];
  // The sizes are valid here, but the 64-byte buffer is too short, so write reports false.
  EXPECT_FALSE(ipc::cmd_samples_write(small, sizeof small, big)) << "does not fit";
  big.channels = 64;
  EXPECT_TRUE(ipc::cmd_samples_build(big, nullptr).empty()) << "above the frame bound";
  big.channels = 1;
  // The request itself would be small enough; it is the number of wanted channels, one above 256,
  // that makes the build return an empty frame.
  big.out_channels = 257;
  EXPECT_TRUE(ipc::cmd_samples_build(big, nullptr).empty());
}

TEST(cmd_samples, refuses_a_misaligned_frame) {
  std::vector<uint8_t> storage(64);
  cmd_samples_t s;
  // An offset of 4 suits a float but not an 8-byte value, and the frame is still accepted: 4-byte
  // alignment is enough, in spite of the 64-bit time field.
  ASSERT_TRUE(ipc::cmd_samples_write(storage.data() + 4, 60, s));
  EXPECT_EQ(ipc::cmd_samples_check(reinterpret_cast<const ipc::cmd_hdr_t*>(storage.data() + 4), nullptr),
            cmd_samples_error_e::none);
  // memmove, because the 32 bytes overlap their new place. The contents stay valid, so only the
  // odd address can be the reason for the refusal.
  std::memmove(storage.data() + 1, storage.data() + 4, 32);
  EXPECT_EQ(ipc::cmd_samples_check(reinterpret_cast<const ipc::cmd_hdr_t*>(storage.data() + 1), nullptr),
            cmd_samples_error_e::misaligned);
}

}  // namespace

#include "tests/log_capture.h"

namespace {

TEST(cmd_samples, parse_logs_why_it_refuses) {
  log_capture_t log;
  std::vector<uint8_t> frame(32);
  // The size is one byte short of the header, while the storage has the full 32, so nothing is
  // read beyond it.
  ipc::cmd_hdr_t hdr{31, ipc::cmd_samples, ipc::cmd_flag_reply, 5};
  std::memcpy(frame.data(), &hdr, sizeof hdr);
  EXPECT_FALSE(ipc::cmd_samples_parse(hdr_of(frame), nullptr));
  hdr = {32, ipc::cmd_ad_name, ipc::cmd_flag_reply, 5};
  std::memcpy(frame.data(), &hdr, sizeof hdr);
  EXPECT_FALSE(ipc::cmd_samples_parse(hdr_of(frame), nullptr));
  const std::string text = log.text();
  EXPECT_NE(text.find("cmd_samples_parse wrong cmd size: 31\n"), std::string::npos) << text;
  // The opcode is logged in decimal: 272 is 0x110.
  EXPECT_NE(text.find("cmd_samples_parse wrong cmd opcode: 272\n"), std::string::npos) << text;
}

}  // namespace
