#pragma once
// Whether the resampler's library (libsoxr) can be called in this process. The processor asks once
// at construction and passes the answer to resampler_t::set_library_available, so that a missing
// library leaves the resampled paths silent instead of failing at the first call into it. Where the
// library is linked normally the answer is always true. [message thread, or the constructing thread]
bool resampler_library_present();
