#include "plug-in/win/delayed_libraries.win32.h"

#include <cstring>
#include <mutex>

#include "plug-in/engine/resampler_library.h"
#include "plug-in/win/product_library.win32.h"
#include "shared/lgr.h"

namespace {
constexpr char soxr_dll[] = "libsoxr.dll";
}

FARPROC WINAPI delay_load_hook(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || !info || !info->szDll || _stricmp(info->szDll, soxr_dll) != 0)
    return nullptr;
  // mingw's hook type answers a procedure; for this notification the helper takes it as the module.
  return reinterpret_cast<FARPROC>(product_library_load(info->szDll));
}

// delayimp.h declares the pointer extern "C"; this definition replaces the run time's empty one.
PfnDliHook __pfnDliNotifyHook2 = delay_load_hook;

bool resampler_library_present() {
  // The first success keeps its module loaded for the process, so that the hook later finds the
  // same copy; a failure is asked again by the next processor.
  static std::mutex mutex;
  static HMODULE held = nullptr;
  std::lock_guard lock(mutex);
  if (held)
    return true;
  held = product_library_load(soxr_dll);
  if (!held)
    lgr_err(lgr_area_audio,
            "resampler_library_present, %s is neither in the product folder nor beside the plug-in: "
            "resampling is unavailable",
            soxr_dll);
  return held != nullptr;
}
