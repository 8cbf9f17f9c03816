// Cost of the ASIO sample converters: for every supported type, nanoseconds per frame to decode
// and to encode one channel of 480 frames, and the ratio to a memcpy of the same bytes measured in
// the same run (so Float32LSB, a plain copy, comes out near 1). Prints figures; never fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "feeder/asio/asio_convert.h"

namespace {

constexpr int frames = 480;
constexpr int reps = 20000;
constexpr int rounds = 7;

struct type_t {
  const char* name;
  int32_t type;
  int bytes;
};
const type_t types[] = {
    {"Int16MSB", ASIOSTInt16MSB, 2},     {"Int24MSB", ASIOSTInt24MSB, 3},     {"Int32MSB", ASIOSTInt32MSB, 4},
    {"Float32MSB", ASIOSTFloat32MSB, 4}, {"Float64MSB", ASIOSTFloat64MSB, 8}, {"Int32MSB16", ASIOSTInt32MSB16, 4},
    {"Int32MSB18", ASIOSTInt32MSB18, 4}, {"Int32MSB20", ASIOSTInt32MSB20, 4}, {"Int32MSB24", ASIOSTInt32MSB24, 4},
    {"Int16LSB", ASIOSTInt16LSB, 2},     {"Int24LSB", ASIOSTInt24LSB, 3},     {"Int32LSB", ASIOSTInt32LSB, 4},
    {"Float32LSB", ASIOSTFloat32LSB, 4}, {"Float64LSB", ASIOSTFloat64LSB, 8}, {"Int32LSB16", ASIOSTInt32LSB16, 4},
    {"Int32LSB18", ASIOSTInt32LSB18, 4}, {"Int32LSB20", ASIOSTInt32LSB20, 4}, {"Int32LSB24", ASIOSTInt32LSB24, 4},
};

volatile uint8_t sink;

// Median over rounds of the ns per frame of fn() called reps times.
template <typename F>
double ns_per_frame(F&& fn) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) fn(i);
    const auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / (double(reps) * frames));
  }
  std::sort(samples.begin(), samples.end());
  return samples[rounds / 2];
}

}  // namespace

int main() {
  std::vector<float> planar(frames);
  for (int i = 0; i < frames; ++i) planar[i] = float(i % 97) / 97.0f - 0.5f;
  std::vector<float> decoded(frames);
  std::vector<uint8_t> wire(frames * 8), copy(frames * 8);
  std::printf("%-11s %12s %12s %12s %12s %12s\n", "type", "decode ns/f", "encode ns/f", "memcpy ns/f",
              "decode/copy", "encode/copy");
  for (const auto& t : types) {
    const size_t n = size_t(frames) * t.bytes;
    asio_encode_buffer(t.type, wire.data(), planar.data(), frames);
    const double copy_ns = ns_per_frame([&](int i) {
      wire[0] = uint8_t(i);
      std::memcpy(copy.data(), wire.data(), n);
      sink = copy[n - 1];
    });
    const double dec_ns = ns_per_frame([&](int i) {
      wire[0] = uint8_t(i);
      asio_decode_buffer(t.type, decoded.data(), wire.data(), frames);
      sink = uint8_t(decoded[frames - 1]);
    });
    const double enc_ns = ns_per_frame([&](int i) {
      planar[0] = float(i & 1);
      asio_encode_buffer(t.type, wire.data(), planar.data(), frames);
      sink = wire[n - 1];
    });
    std::printf("%-11s %12.3f %12.3f %12.3f %12.2f %12.2f\n", t.name, dec_ns, enc_ns, copy_ns, dec_ns / copy_ns,
                enc_ns / copy_ns);
  }
  return 0;
}
