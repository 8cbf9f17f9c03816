#pragma once
// Sample converters between a driver channel's buffer and the feeder's planar 32-bit float.
// Lengths are frames of one channel; samples follow each other at the type's byte stride.
// Converters hold no state: any number of threads may use one at once.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "feeder/asio/asio.h"

struct sample_converter_it {
  // [device thread] never blocks or allocates
  virtual void decode(float* dst, const void* src, int frames) const = 0;
  // [device thread] never blocks or allocates
  virtual void encode(void* dst, const float* src, int frames) const = 0;
};

// The converter of a sample type, or null for a type without one (negative values included).
// The instances live for the whole run. [any thread] never blocks or allocates
const sample_converter_it* find_sample_converter(int32_t type);

// Decode and encode one channel buffer. Without a converter, one error line and the destination is
// left untouched. [device thread] allocates nothing; logs only for an unsupported type.
void asio_decode_buffer(int32_t type, float* dst, const void* src, int frames);
void asio_encode_buffer(int32_t type, void* dst, const float* src, int frames);

// asio_converter_tt: the one implementation of sample_converter_it, a template on the sample's
// size in bytes, its significant bits, float or integer, and byte order. Integer samples are read
// from and written to their first ceil(bits / 8) bytes; the other bytes of a 4-byte sample with
// fewer than 25 bits are neither read nor written. Encoding clamps into [-1, 1]; NaN gives code 0.
template <int Bytes, int Bits, bool IsFloat, bool BigEndian>
class asio_converter_tt final : public sample_converter_it {
 public:
  static constexpr int used_bytes = (Bits + 7) / 8;

  void decode(float* dst, const void* src, int frames) const override {
    const auto* in = static_cast<const uint8_t*>(src);
    if constexpr (IsFloat && Bytes == 4 && !BigEndian) {
      std::memcpy(dst, in, static_cast<size_t>(frames) * 4);
    } else if constexpr (IsFloat) {
      for (int i = 0; i < frames; ++i, in += Bytes) dst[i] = static_cast<float>(read_float(in));
    } else {
      for (int i = 0; i < frames; ++i, in += Bytes) dst[i] = decode_int(read_int(in));
    }
  }

  void encode(void* dst, const float* src, int frames) const override {
    auto* out = static_cast<uint8_t*>(dst);
    if constexpr (IsFloat && Bytes == 4 && !BigEndian) {
      std::memcpy(out, src, static_cast<size_t>(frames) * 4);
    } else if constexpr (IsFloat) {
      for (int i = 0; i < frames; ++i, out += Bytes) write_float(out, src[i]);
    } else {
      for (int i = 0; i < frames; ++i, out += Bytes) write_int(out, encode_int(src[i]));
    }
  }

 private:
  using float_t = std::conditional_t<Bytes == 8, double, float>;
  using bits_t = std::conditional_t<Bytes == 8, uint64_t, uint32_t>;

  static constexpr float positive_scale = Bits == 32 ? 2147483648.0f : float((1u << (Bits - 1)) - 1);
  static constexpr float negative_scale = Bits == 32 ? 2147483648.0f : float(1u << (Bits - 1));
  static constexpr float negative_reciprocal = 1.0f / negative_scale;

  static float_t read_float(const uint8_t* in) {
    bits_t v = 0;
    for (int b = 0; b < Bytes; ++b) v |= bits_t(in[BigEndian ? Bytes - 1 - b : b]) << (8 * b);
    float_t f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }

  static void write_float(uint8_t* out, float x) {
    const float_t f = static_cast<float_t>(x);
    bits_t v;
    std::memcpy(&v, &f, sizeof v);
    for (int b = 0; b < Bytes; ++b) out[BigEndian ? Bytes - 1 - b : b] = uint8_t(v >> (8 * b));
  }

  // The low Bits bits of the first used_bytes bytes, sign-extended.
  static int32_t read_int(const uint8_t* in) {
    uint32_t v = 0;
    for (int b = 0; b < used_bytes; ++b) v |= uint32_t(in[BigEndian ? used_bytes - 1 - b : b]) << (8 * b);
    if constexpr (Bits < 32) {
      v &= (1u << Bits) - 1;
      v = (v ^ (1u << (Bits - 1))) - (1u << (Bits - 1));
    }
    return static_cast<int32_t>(v);
  }

  static void write_int(uint8_t* out, int32_t code) {
    const auto v = static_cast<uint32_t>(code);
    for (int b = 0; b < used_bytes; ++b) out[BigEndian ? used_bytes - 1 - b : b] = uint8_t(v >> (8 * b));
  }

  static float decode_int(int32_t v) {
    const float f = static_cast<float>(v);
    return v > 0 ? f / positive_scale : f * negative_reciprocal;
  }

  static int32_t encode_int(float x) {
    if (x != x) return 0;
    if constexpr (Bits == 32) {
      if (x >= 1.0f) return INT32_MAX;
      if (x <= -1.0f) return INT32_MIN;
      return static_cast<int32_t>(x * 2147483648.0f);
    } else {
      x = x < -1.0f ? -1.0f : x;
      x = x > 1.0f ? 1.0f : x;
      return static_cast<int32_t>(x > 0.0f ? x * positive_scale : x * negative_scale);
    }
  }
};
