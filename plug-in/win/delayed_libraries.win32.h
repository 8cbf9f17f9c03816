#pragma once
// The delayed libraries of the plug-in (only libsoxr.dll): the delay-load notification hook that
// takes them from the product's folders, and the construction-time check that they are there.
// The hook and its pointer live in the same object as resampler_library_present, which the
// processor calls: a static link then always takes this hook instead of the run time's empty one.
#include <windows.h>

// delayimp.h has no include guard: include it through this header only.
#include <delayimp.h>

// Called by the delay-load helper on the thread that first calls into a delayed library. Answers
// the product library loader's module for the pre-load notification of libsoxr.dll (any case),
// null for every other notification and name (the helper then loads the library its own way).
FARPROC WINAPI delay_load_hook(unsigned notification, PDelayLoadInfo info);
