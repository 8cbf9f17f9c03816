/*
 * Gives a test that loaded this module at run time C-named entry points into the loader,
 * delay-load hook and resampler probe linked into it.
 */
#include "tests/plug-in/win/engine_win/plugin_stub.h"

#include <cstring>

#include "plug-in/engine/resampler_library.h"
#include "plug-in/win/delayed_libraries.win32.h"
#include "tests/log_capture.h"

// As libsoxr declares it, reached through the delay-import library made from soxr_stub.def.
extern "C" void* soxr_create(double, double, unsigned, const char**, const void*, const void*, const void*);

#define EWP_EXPORT extern "C" __declspec(dllexport)

EWP_EXPORT void ewp_set_sub_folder(const wchar_t* folder) { product_library_set_sub_folder(folder); }

EWP_EXPORT HMODULE ewp_load(const char* name) { return product_library_load(name); }

EWP_EXPORT void ewp_set_module_file_name(module_file_name_fn_t fn) {
  product_library_set_module_file_name_for_tests(fn);
}

// The hook pointer belongs to the module that links the delay-load helper, so it has to be read
// from in here.
EWP_EXPORT void ewp_hooks(PfnDliHook* installed, PfnDliHook* hook) {
  *installed = __pfnDliNotifyHook2;
  *hook = delay_load_hook;
}

EWP_EXPORT bool ewp_probe(char* log, int size) {
  // Must exist before the probe runs, or its log lines are missed.
  log_capture_t capture;
  const bool present = resampler_library_present();
  const std::string text = capture.text();
  // strncpy adds no terminator when the text fills the count: with size 4096 it copies at most
  // 4095 bytes, and log[4095] ends the string. Size must be at least 1.
  strncpy(log, text.c_str(), size_t(size) - 1);
  log[size - 1] = '\0';
  return present;
}

EWP_EXPORT void* ewp_soxr_create() {
  const char* error = nullptr;
  return soxr_create(44100, 48000, 2, &error, nullptr, nullptr, nullptr);
}
