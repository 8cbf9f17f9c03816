// The per-packet cost of a WASAPI stream's two paths, on the fake audio engine at 480 frames of 2
// channels: capture (GetNextPacketSize, GetBuffer, deinterleave, callback, ReleaseBuffer) and
// render (free frames, callback, GetBuffer, interleave, ReleaseBuffer), each called on this thread
// as the stream thread calls it for one event. Beside them, a memcpy of the same 3840 bytes
// measured in the same run. Prints figures, ratios last; never fails.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "plug-in/win/audio_devices.win.wasapi.cx.h"
#include "plug-in/win/audio_devices.win.wasapi.h"
#include "plug-in/win/audio_devices.win.wasapi.stream.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_engine_fakes.h"
#include "tests/plug-in/win/wasapi_fakes/wasapi_fakes.h"

namespace {

constexpr int frames = 480, channels = 2, packets = 20000, rounds = 7;

// [stream thread] reads one sample of each input and writes one of each output.
struct touch_callback_t final : wasapi::audio_callback_it {
  void process_block(wasapi::audio_callback_cx_t* cx) override {
    for (int c = 0; c < cx->num_inputs; ++c) sink = sink + cx->inputs[c][cx->frames - 1];
    for (int c = 0; c < cx->num_outputs; ++c) cx->outputs[c][0] = 0.5f;
  }
  volatile float sink = 0;
};

// The best of `rounds` rounds of `packets` calls, in nanoseconds per call.
double best_ns(const std::function<void()>& one) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < packets; ++i) one();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / packets);
  }
  return best;
}

}  // namespace

int main() {
  wasapi_fakes::system_t system;
  wasapi::install_system(&system);
  auto engine = std::make_shared<wasapi_fakes::engine_t>();
  engine->repeat_packets = true;
  engine->record_render = false;
  engine->default_period = frames;
  engine->current_period = frames;
  for (auto [id, flow] : {std::pair{L"{in}", eCapture}, std::pair{L"{out}", eRender}}) {
    wasapi_fakes::endpoint_t e{id, L"Bench", flow, 48000, channels};
    e.engine = engine;
    system.enumerator->endpoints.push_back(e);
    wasapi_fakes::pin_t pin;
    pin.flow = flow == eRender ? 1 : 2;
    system.filters[id] = {pin};
  }
  std::vector<float> words(size_t(frames) * channels);
  for (size_t i = 0; i < words.size(); ++i) words[i] = float(i);
  engine->queue_packet(words, frames);

  double capture = 0, render = 0, copy = 0;
  {
    auto adm = wasapi::adm_create();
    auto in = adm ? wasapi::adm_enum(adm, true) : std::vector<std::shared_ptr<wasapi::ad_cx_t>>{};
    auto out = adm ? wasapi::adm_enum(adm, false) : std::vector<std::shared_ptr<wasapi::ad_cx_t>>{};
    touch_callback_t callback;
    // Started streams whose engine never ticks: their own threads stay idle while this thread
    // runs their packet paths.
    auto cs = in.empty() ? nullptr : wasapi::ad_prepare_stream(in[0], &callback, 48000, frames, channels);
    auto rs = out.empty() ? nullptr : wasapi::ad_prepare_stream(out[0], &callback, 48000, frames, channels);
    if (!cs || !rs) {
      std::printf("wasapi_packet_bench: the streams could not be prepared\n");
      wasapi::install_system(nullptr);
      return 0;
    }
    capture = best_ns([&] {
      engine->rearm();
      wasapi::ad_audio_process_input(*cs, in[0]);
    });
    render = best_ns([&] { wasapi::ad_audio_process_output(*rs, out[0]); });
    std::vector<float> to(words.size());
    copy = best_ns([&] {
      std::memcpy(to.data(), words.data(), words.size() * sizeof(float));
      asm volatile("" : : "r"(to.data()) : "memory");  // the copy is kept
    });
  }
  wasapi::install_system(nullptr);

  std::printf("wasapi_packet_bench: %d frames x %d channels, best of %d rounds of %d packets\n", frames, channels,
              rounds, packets);
  std::printf("  capture path  %8.1f ns/packet\n", capture);
  std::printf("  render path   %8.1f ns/packet\n", render);
  std::printf("  memcpy        %8.1f ns/packet (%zu bytes)\n", copy, words.size() * sizeof(float));
  std::printf("  ratio capture/memcpy %.2f, render/memcpy %.2f\n", capture / copy, render / copy);
  return 0;
}
