#pragma once
// The plug-in module driven through its bare entry points, as a host without JUCE would: LoadLibrary,
// InitDll, GetPluginFactory, the audio module's component initialised, set up for 48000 Hz and
// 512 frames, activated and processed for 100 blocks, then everything undone. Each step prints
// "bare_<step>=<result>".

#include <string>
#include <vector>

struct bare_vst3_result_t {
  bool init_dll = false;
  bool processed = false;               // 100 blocks answered kResultOk
  std::vector<std::string> categories;  // the factory's classes, in order
  std::string failed_step;              // the first step that failed; empty when none did
};

bare_vst3_result_t bare_vst3_run(const std::wstring& file);
