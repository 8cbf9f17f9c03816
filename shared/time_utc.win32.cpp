/*
 * Derives Unix microseconds from a FILETIME, filled by the system or by a replacement function
 * held in an atomic pointer.
 */
#include "shared/time_utc.h"

#include <atomic>

#include "shared/time_utc.win32.h"

namespace shared {
namespace {
std::atomic<file_time_fn_t> g_file_time{nullptr};
// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t unix_epoch_file_time = 116444736000000000;
}  // namespace

void set_file_time_source_for_tests(file_time_fn_t fn) { g_file_time.store(fn, std::memory_order_release); }

int64_t time_utc_us() {
  FILETIME ft{};
  if (file_time_fn_t fn = g_file_time.load(std::memory_order_acquire))
    fn(&ft);
  else
    GetSystemTimeAsFileTime(&ft);
  const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  // Ten units of 100 ns make a microsecond, so 25 units past the epoch give 2.
  return (t - unix_epoch_file_time) / 10;
}
}  // namespace shared
