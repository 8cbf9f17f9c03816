#pragma once
// The exports of the test "plug-in" module, which carries the product library loader, the delay-load
// hook and a delay-loaded libsoxr.dll (the stub) as the plug-in does. Each case loads a fresh copy
// from a folder of its own.
#include <windows.h>

#include "plug-in/win/delayed_libraries.win32.h"
#include "plug-in/win/product_library.win32.h"

extern "C" {
using ewp_set_sub_folder_fn = void (*)(const wchar_t*);
using ewp_load_fn = HMODULE (*)(const char*);
using ewp_set_module_file_name_fn = void (*)(module_file_name_fn_t);
// The installed hook pointer and the hook itself.
using ewp_hooks_fn = void (*)(PfnDliHook* installed, PfnDliHook* hook);
// resampler_library_present, with the log lines it wrote in that call copied to `log`.
using ewp_probe_fn = bool (*)(char* log, int size);
// Calls soxr_create through the delay-load thunk; the stub answers its own module.
using ewp_soxr_create_fn = void* (*)();
}
