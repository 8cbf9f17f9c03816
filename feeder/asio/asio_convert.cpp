/*
 * Maps a sample type number to a shared constant converter and runs one channel buffer through it.
 * The table holds base-class pointers to template instances, so the byte layout is chosen by one
 * virtual call per buffer, not per sample. Decoding and encoding use the same lookup, and a null
 * result is how both recognise an unsupported type.
 */
#include "feeder/asio/asio_convert.h"

#include "shared/lgr.h"

namespace {

// One constant instance per supported type: {bytes, bits, float, big endian}.
const asio_converter_tt<2, 16, false, true> cv_int16_msb;
const asio_converter_tt<3, 24, false, true> cv_int24_msb;
const asio_converter_tt<4, 32, false, true> cv_int32_msb;
const asio_converter_tt<4, 32, true, true> cv_float32_msb;
const asio_converter_tt<8, 64, true, true> cv_float64_msb;
const asio_converter_tt<4, 16, false, true> cv_int32_msb16;
const asio_converter_tt<4, 18, false, true> cv_int32_msb18;
const asio_converter_tt<4, 20, false, true> cv_int32_msb20;
const asio_converter_tt<4, 24, false, true> cv_int32_msb24;
const asio_converter_tt<2, 16, false, false> cv_int16_lsb;
const asio_converter_tt<3, 24, false, false> cv_int24_lsb;
const asio_converter_tt<4, 32, false, false> cv_int32_lsb;
// Both directions are a plain memcpy here, so NaN and values beyond [-1, 1] pass unchanged;
// clamping happens in the integer instances.
const asio_converter_tt<4, 32, true, false> cv_float32_lsb;
const asio_converter_tt<8, 64, true, false> cv_float64_lsb;
const asio_converter_tt<4, 16, false, false> cv_int32_lsb16;
// 18 bits use (18 + 7) / 8 = 3 of the 4 bytes. Decoding masks and sign-extends, so 0x3FFFF becomes
// -1 and then -1/131072.
const asio_converter_tt<4, 18, false, false> cv_int32_lsb18;
const asio_converter_tt<4, 20, false, false> cv_int32_lsb20;
const asio_converter_tt<4, 24, false, false> cv_int32_lsb24;

// Indexed by type number 0..27; the gaps have no converter.
const sample_converter_it* const converters[] = {
    &cv_int16_msb, &cv_int24_msb, &cv_int32_msb, &cv_float32_msb, &cv_float64_msb, nullptr, nullptr, nullptr,
    &cv_int32_msb16, &cv_int32_msb18, &cv_int32_msb20, &cv_int32_msb24, nullptr, nullptr, nullptr, nullptr,
    &cv_int16_lsb, &cv_int24_lsb, &cv_int32_lsb, &cv_float32_lsb, &cv_float64_lsb, nullptr, nullptr, nullptr,
    &cv_int32_lsb16, &cv_int32_lsb18, &cv_int32_lsb20, &cv_int32_lsb24,
};
// Taken from the array, 28 here, so the bound check follows when rows are added.
constexpr int32_t converter_count = sizeof converters / sizeof converters[0];

}  // namespace

const sample_converter_it* find_sample_converter(int32_t type) {
  return type >= 0 && type < converter_count ? converters[type] : nullptr;
}

void asio_decode_buffer(int32_t type, float* dst, const void* src, int frames) {
  if (const auto* cv = find_sample_converter(type)) {
    // src must hold frames times the type's stride in bytes (3 for type 17), and dst must hold
    // frames floats.
    cv->decode(dst, src, frames);
    return;
  }
  lgr_err(lgr_area_audio, "asio_decode_buffer - unsupported/unknown ASIOSampleType format: %d", type);
}

void asio_encode_buffer(int32_t type, void* dst, const float* src, int frames) {
  if (const auto* cv = find_sample_converter(type)) {
    cv->encode(dst, src, frames);
    return;
  }
  lgr_err(lgr_area_audio, "asio_encode_buffer - unsupported/unknown ASIOSampleType format: %d", type);
}
