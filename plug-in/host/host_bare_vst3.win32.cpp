/*
 * Loads a VST3 module, resolves its three entry points and walks the factory's classes, running
 * each audio effect class through a full life cycle. The steps of that cycle go through one helper
 * that prints the result and remembers the first failure. Teardown mirrors setup: interfaces are
 * released first, then ExitDll runs, then the library is unloaded.
 */
#include "plug-in/host/host_bare_vst3.win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

using namespace Steinberg;

namespace {

// Releases a VST3 interface at scope end.
template <class T>
struct held_t {
  // Owns one reference, or null when the call that should fill it gave nothing. Don't copy a
  // holder: both copies would release the same reference.
  T* p = nullptr;
  ~held_t() {
    if (p != nullptr) p->release();
  }
};

// A function of the module; through void* because FARPROC has no parameters.
template <class F>
F entry(HMODULE module, const char* name) {
  // The cast is unchecked, so F must match the export's signature and calling convention. A name
  // that is not exported gives null.
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Any result but kResultOk counts as a failure. The first one is kept, since later failures may
// merely follow from it.
void note(bare_vst3_result_t& r, const char* step, long result) {
  std::printf("bare_%s=%ld\n", step, result);
  if (result != kResultOk && r.failed_step.empty()) r.failed_step = step;
}

void run_component(IPluginFactory* factory, const PClassInfo& info, bare_vst3_result_t& r) {
  // Declared before the processor, so destruction in reverse order releases the processor first.
  // Both outlive the terminate call below.
  held_t<Vst::IComponent> component;
  note(r, "create_component",
       factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component.p)));
  if (component.p == nullptr) return;
  note(r, "initialize", component.p->initialize(nullptr));
  held_t<Vst::IAudioProcessor> processor;
  note(r, "query_processor", component.p->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor.p)));
  if (processor.p != nullptr) {
    // VST3 wants the setup while the component is inactive, hence before setActive. The 512 is the
    // largest block allowed and matches numSamples below.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
    note(r, "setup_processing", processor.p->setupProcessing(setup));
    note(r, "set_active", component.p->setActive(true));
    const int32 inputs = component.p->getBusCount(Vst::kAudio, Vst::kInput);
    const int32 outputs = component.p->getBusCount(Vst::kAudio, Vst::kOutput);
    std::vector<std::vector<float>> samples(8, std::vector<float>(512, 0.0f));
    std::vector<float*> in_ptrs = {samples[0].data(), samples[1].data()};
    std::vector<float*> out_ptrs = {samples[2].data(), samples[3].data()};
    // A sawtooth from -0.1 to just under 0.1 with a period of 64 frames, 750 Hz at 48000. A block
    // holds 8 whole periods, so repeating the same buffer makes no jump.
    for (int i = 0; i < 512; ++i) samples[0][size_t(i)] = samples[1][size_t(i)] = 0.1f * float((i % 64) - 32) / 32.0f;
    Vst::AudioBusBuffers in_bus{};
    in_bus.numChannels = 2;
    in_bus.channelBuffers32 = in_ptrs.data();
    Vst::AudioBusBuffers out_bus{};
    out_bus.numChannels = 2;
    out_bus.channelBuffers32 = out_ptrs.data();
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 512;
    data.numInputs = inputs > 0 ? 1 : 0;
    data.numOutputs = outputs > 0 ? 1 : 0;
    data.inputs = inputs > 0 ? &in_bus : nullptr;
    data.outputs = outputs > 0 ? &out_bus : nullptr;
    tresult processed = kResultOk;
    // Stops at the first block that fails, so the noted result is that block's code, or kResultOk
    // after all 100.
    for (int block = 0; block < 100 && processed == kResultOk; ++block) processed = processor.p->process(data);
    note(r, "process", processed);
    note(r, "set_inactive", component.p->setActive(false));
    r.processed = processed == kResultOk;
  }
  note(r, "terminate", component.p->terminate());
}

}  // namespace

bare_vst3_result_t bare_vst3_run(const std::wstring& file) {
  bare_vst3_result_t r;
  const DWORD started = ::GetTickCount();
  HMODULE module = ::LoadLibraryW(file.c_str());
  if (module == nullptr) {
    r.failed_step = "load_library";
    return r;
  }
  std::printf("bare_load_ms=%lu\n", ::GetTickCount() - started);
  using init_t = bool(PLUGIN_API*)();
  using factory_t = IPluginFactory*(PLUGIN_API*)();
  auto init_dll = entry<init_t>(module, "InitDll");
  auto exit_dll = entry<init_t>(module, "ExitDll");
  auto get_factory = entry<factory_t>(module, "GetPluginFactory");
  // Checked before InitDll is called, so a module that lacks ExitDll is never started.
  if (init_dll == nullptr || exit_dll == nullptr || get_factory == nullptr) {
    r.failed_step = "entry_points";
    ::FreeLibrary(module);
    return r;
  }
  r.init_dll = init_dll();
  std::printf("bare_init_dll=%d\n", r.init_dll ? 1 : 0);
  {
    // The inner scope releases the factory before ExitDll and FreeLibrary; its release() is code
    // inside the module.
    held_t<IPluginFactory> factory;
    factory.p = get_factory();
    if (factory.p == nullptr) {
      r.failed_step = "get_plugin_factory";
    } else {
      for (int32 i = 0; i < factory.p->countClasses(); ++i) {
        PClassInfo info{};
        if (factory.p->getClassInfo(i, &info) != kResultOk) continue;
        r.categories.push_back(info.category);
        std::printf("bare_class=%s\n", info.category);
        if (std::strcmp(info.category, kVstAudioEffectClass) == 0) run_component(factory.p, info, r);
      }
    }
  }
  exit_dll();
  ::FreeLibrary(module);
  return r;
}
