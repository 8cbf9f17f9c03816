// A libsoxr.dll for the loader's tests: its one function answers the module it lives in, so a caller
// sees which copy the delay-load hook chose.
#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" __declspec(dllexport) void* soxr_create(double, double, unsigned, const char** error, const void*,
                                                   const void*, const void*) {
  if (error)
    *error = nullptr;
  return &__ImageBase;
}
