/*
 * Checks the conversion between float samples and the sample formats of ASIO drivers, in both
 * directions. Exact byte rows pin down scaling, clamping and byte order, and round trips then
 * cover the integer and 64-bit float formats more broadly. Formats without a converter must leave
 * the destination alone and log a line. Expected bytes taken from host floats and doubles assume a
 * little-endian machine.
 */
#include "feeder/asio/asio_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/log_capture.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Starts from a value that no row expects, so a decoder that writes nothing is noticed.
float decode_one(int32_t type, const bytes_t& in) {
  float out = -99.0f;
  asio_decode_buffer(type, &out, in.data(), 1);
  return out;
}

// The fill shows through wherever the encoder leaves a byte unwritten.
bytes_t encode_one(int32_t type, float x, size_t size, uint8_t fill = 0xAA) {
  bytes_t out(size, fill);
  asio_encode_buffer(type, out.data(), &x, 1);
  return out;
}

// bytes is the space a sample takes on the wire, bits the part that carries its value: 18 bits in
// 4 bytes for ASIOSTInt32LSB18.
struct type_info_t {
  int32_t type;
  int bytes;
  int bits;
};
const type_info_t integer_types[] = {
    {ASIOSTInt16MSB, 2, 16},   {ASIOSTInt24MSB, 3, 24},   {ASIOSTInt32MSB, 4, 32},   {ASIOSTInt32MSB16, 4, 16},
    {ASIOSTInt32MSB18, 4, 18}, {ASIOSTInt32MSB20, 4, 20}, {ASIOSTInt32MSB24, 4, 24}, {ASIOSTInt16LSB, 2, 16},
    {ASIOSTInt24LSB, 3, 24},   {ASIOSTInt32LSB, 4, 32},   {ASIOSTInt32LSB16, 4, 16}, {ASIOSTInt32LSB18, 4, 18},
    {ASIOSTInt32LSB20, 4, 20}, {ASIOSTInt32LSB24, 4, 24},
};

}  // namespace

TEST(asio_convert, decode_rows) {
  double d = 0.1;
  bytes_t d_bytes(8);
  std::memcpy(d_bytes.data(), &d, 8);
  // Positive and negative values have different divisors: 0x7FFF / 32767 is 1.0 and -32768 / 32768
  // is -1.0, so both ends are reached exactly. Where the value is narrower than its 4 bytes, the
  // spare top byte is ignored: 0x00 and 0xEE there decode alike.
  struct row_t {
    int32_t type;
    bytes_t in;
    float value;
  } const rows[] = {
      {ASIOSTInt16LSB, {0xFF, 0x7F}, 1.0f},
      {ASIOSTInt16LSB, {0x00, 0x80}, -1.0f},
      {ASIOSTInt16LSB, {0xFF, 0xFF}, -1.0f / 32768.0f},
      {ASIOSTInt16LSB, {0x00, 0x00}, 0.0f},
      {ASIOSTInt32LSB, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
      {ASIOSTInt32LSB24, {0x00, 0x00, 0x40, 0x00}, 4194304.0f / 8388607.0f},
      {ASIOSTInt32LSB24, {0x00, 0x00, 0x40, 0xEE}, 4194304.0f / 8388607.0f},
      {ASIOSTInt32LSB20, {0x00, 0x00, 0x04, 0x00}, 262144.0f / 524287.0f},
      {ASIOSTInt32LSB20, {0x00, 0x00, 0x04, 0x99}, 262144.0f / 524287.0f},
      {ASIOSTFloat32MSB, {0x3F, 0x80, 0x00, 0x00}, 1.0f},
      {ASIOSTFloat64LSB, d_bytes, 0.1f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    EXPECT_EQ(decode_one(r.type, r.in), r.value);
  }
}

TEST(asio_convert, encode_rows) {
  // Input is clamped to -1..1 and NaN becomes zero. In 16 bits 0.5 * 32767 = 16383.5 is cut to
  // 16383, which is 0x3FFF, while -0.5 * 32768 = -16384 is 0xC000. In 32 bits 0.5 gives
  // 0x40000000, half of 2^31. An 0xAA in an expected row is a spare byte that the encoder must not
  // write.
  struct row_t {
    int32_t type;
    float x;
    bytes_t out;
  } const rows[] = {
      {ASIOSTInt16LSB, 1.0f, {0xFF, 0x7F}},
      {ASIOSTInt16LSB, 1.5f, {0xFF, 0x7F}},
      {ASIOSTInt16LSB, -1.0f, {0x00, 0x80}},
      {ASIOSTInt16LSB, 0.5f, {0xFF, 0x3F}},
      {ASIOSTInt16LSB, -0.5f, {0x00, 0xC0}},
      {ASIOSTInt16LSB, std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00}},
      {ASIOSTInt16LSB, std::numeric_limits<float>::infinity(), {0xFF, 0x7F}},
      {ASIOSTInt16LSB, -std::numeric_limits<float>::infinity(), {0x00, 0x80}},
      {ASIOSTInt24LSB, 1.0f, {0xFF, 0xFF, 0x7F}},
      {ASIOSTInt24LSB, -1.0f, {0x00, 0x00, 0x80}},
      {ASIOSTInt24MSB, std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00}},
      {ASIOSTInt32LSB, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
      {ASIOSTInt32LSB, 2.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
      {ASIOSTInt32LSB, -1.0f, {0x00, 0x00, 0x00, 0x80}},
      {ASIOSTInt32LSB, -3.0f, {0x00, 0x00, 0x00, 0x80}},
      {ASIOSTInt32LSB, 0.5f, {0x00, 0x00, 0x00, 0x40}},
      {ASIOSTInt32LSB, std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0x00, 0x00}},
      {ASIOSTInt32MSB, 1.0f, {0x7F, 0xFF, 0xFF, 0xFF}},
      {ASIOSTInt32MSB, -1.0f, {0x80, 0x00, 0x00, 0x00}},
      {ASIOSTInt32LSB16, 1.0f, {0xFF, 0x7F, 0xAA, 0xAA}},
      {ASIOSTInt32LSB16, std::numeric_limits<float>::quiet_NaN(), {0x00, 0x00, 0xAA, 0xAA}},
      {ASIOSTInt32LSB24, -1.0f, {0x00, 0x00, 0x80, 0xAA}},
      {ASIOSTInt32MSB24, 1.0f, {0x7F, 0xFF, 0xFF, 0xAA}},
      {ASIOSTFloat32MSB, 1.0f, {0x3F, 0x80, 0x00, 0x00}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type << " x " << r.x);
    EXPECT_EQ(encode_one(r.type, r.x, r.out.size()), r.out);
  }
}

TEST(asio_convert, float32_lsb_is_a_byte_copy_both_ways) {
  // Values beyond full scale and NaN must survive, as this format is neither clamped nor cleaned
  // up. The bytes are compared because NaN would fail an equality test.
  const float in[4] = {0.25f, -7.5f, std::numeric_limits<float>::quiet_NaN(), 3e38f};
  uint8_t wire[16];
  asio_encode_buffer(ASIOSTFloat32LSB, wire, in, 4);
  EXPECT_EQ(std::memcmp(wire, in, 16), 0);
  float back[4];
  asio_decode_buffer(ASIOSTFloat32LSB, back, wire, 4);
  EXPECT_EQ(std::memcmp(back, in, 16), 0);
}

TEST(asio_convert, float64_round_trips) {
  for (int32_t type : {ASIOSTFloat64LSB, ASIOSTFloat64MSB}) {
    // Every float fits exactly into a double, so the way there and back must not change a single
    // bit, not even for 1e-30.
    const float in[3] = {0.1f, -2.5f, 1e-30f};
    uint8_t wire[24];
    asio_encode_buffer(type, wire, in, 3);
    float back[3];
    asio_decode_buffer(type, back, wire, 3);
    EXPECT_EQ(std::memcmp(back, in, sizeof in), 0) << type;
  }
  double one = 1.0;
  uint8_t msb[8];
  const float x = 1.0f;
  asio_encode_buffer(ASIOSTFloat64MSB, msb, &x, 1);
  uint8_t lsb[8];
  std::memcpy(lsb, &one, 8);
  // The big-endian form is the little-endian one with its 8 bytes reversed.
  for (int b = 0; b < 8; ++b) EXPECT_EQ(msb[b], lsb[7 - b]);
}

TEST(asio_convert, integer_round_trips_within_one_step) {
  for (const auto& t : integer_types) {
    // One step is the weight of the lowest bit, 1 / 32768 for 16 bits.
    const double step = std::ldexp(1.0, -(t.bits - 1));
    for (double x : {-1.0, -0.5, 0.0, 0.5, 1.0 - step}) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << " x " << x);
      // Three samples in a row also test that the converter moves on by the right number of bytes.
      const float in[3] = {float(x), float(x), float(x)};
      // Spare bytes keep this fill, so the decoder has to ignore them to stay within one step.
      std::vector<uint8_t> wire(3 * t.bytes, 0x5A);
      asio_encode_buffer(t.type, wire.data(), in, 3);
      float out[3];
      asio_decode_buffer(t.type, out, wire.data(), 3);
      // Measured against float(x), because 1.0 - step is already rounded to 1.0 as a float in the
      // 32-bit formats, and that loss is not the converter's.
      for (float y : out) EXPECT_LE(std::fabs(double(y) - double(float(x))), step);
    }
  }
}

TEST(asio_convert, types_without_converter_log_and_leave_the_destination) {
  log_capture_t log;
  const float src[2] = {0.5f, -0.5f};
  for (int32_t type : {32, 33, 40, -1, 7}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(find_sample_converter(type), nullptr);
    uint8_t raw[8];
    // A recognisable pattern, so that any byte written by the refused encode shows up.
    std::memset(raw, 0x11, sizeof raw);
    asio_encode_buffer(type, raw, src, 2);
    for (uint8_t b : raw) EXPECT_EQ(b, 0x11);
    float dst[2] = {7.0f, 7.0f};
    asio_decode_buffer(type, dst, raw, 2);
    EXPECT_EQ(dst[0], 7.0f);
    EXPECT_EQ(dst[1], 7.0f);
    const std::string n = std::to_string(type);
    // The closing newline makes the number match as a whole. Each direction logs its own line,
    // once for this type.
    EXPECT_EQ(log.count("asio_decode_buffer - unsupported/unknown ASIOSampleType format: " + n + "\n"), 1);
    EXPECT_EQ(log.count("asio_encode_buffer - unsupported/unknown ASIOSampleType format: " + n + "\n"), 1);
  }
  // The counterpart of the loop above: every format used in these tests does have a converter.
  for (const auto& t : integer_types) EXPECT_NE(find_sample_converter(t.type), nullptr) << t.type;
  for (int32_t type : {ASIOSTFloat32MSB, ASIOSTFloat64MSB, ASIOSTFloat32LSB, ASIOSTFloat64LSB})
    EXPECT_NE(find_sample_converter(type), nullptr) << type;
}
