#include "plug-in/engine/resampler_library.h"

// Linked normally: the process would not have started without it.
bool resampler_library_present() { return true; }
