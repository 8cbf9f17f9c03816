#pragma once
// Driving the device's IO cycles directly, as the audio server's IO thread does.

#include <cstdint>

#include "stand-in/audio_server/as_harness.h"

namespace iotest {

// One IO cycle's ReadInput or WriteMix on the device (3) and its streams (4, 5).
inline OSStatus io_step(as_harness_t& h, uint32_t op, uint64_t sample_time, uint32_t frames, float* buf) {
  AudioServerPlugInIOCycleInfo info{};
  info.mNominalIOBufferFrameSize = frames;
  info.mInputTime.mSampleTime = double(sample_time);
  info.mOutputTime.mSampleTime = double(sample_time);
  const AudioObjectID stream = op == kAudioServerPlugInIOOperationReadInput ? 4 : 5;
  return h.drv()->DoIOOperation(h.ref(), 3, stream, 1, op, frames, &info, buf, nullptr);
}
inline OSStatus read_input(as_harness_t& h, uint64_t st, uint32_t frames, float* buf) {
  return io_step(h, kAudioServerPlugInIOOperationReadInput, st, frames, buf);
}
inline OSStatus write_mix(as_harness_t& h, uint64_t st, uint32_t frames, float* buf) {
  return io_step(h, kAudioServerPlugInIOOperationWriteMix, st, frames, buf);
}

}  // namespace iotest
