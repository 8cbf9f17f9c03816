/*
 * Filters, formats and writes log lines, and lets modules share one logger state. The variadic
 * entry points lead to lgr_ov, which builds the text, and from there to lgr_str_o, which applies
 * the filter and prints under the shared lock. An atomic pointer selects the state in use, so a
 * module can be switched to the streams and filter of another. Error lines are flushed at once;
 * others wait for lgr_sync or for the C library.
 */
#include "shared/lgr.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "shared/lgr_debug_output.h"
#include "shared/lgr_open_file.h"

namespace {

lgr_t g_own_state;
std::atomic<lgr_t*> g_state{&g_own_state};

// Writers hold it shared for the length of one line; lgr_init holds it exclusively while it swaps
// the streams, so a writer never prints to a stream that is being closed.
std::shared_mutex g_streams_mutex;

FILE* open_output(const std::string& name) {
  if (name.empty()) return nullptr;
  if (name == "stderr") return stderr;
  if (name == "stdout") return stdout;
  return lgr_open_file(name);
}

void close_output(FILE*& f) {
  // The standard streams belong to the process and stay open.
  if (f != nullptr && f != stderr && f != stdout) std::fclose(f);
  f = nullptr;
}

void flush_outputs(const lgr_t& s) {
  if (s.out1 != nullptr) std::fflush(s.out1);
  if (s.out2 != nullptr) std::fflush(s.out2);
}

}  // namespace

void lgr_init(const lgr_init_t& init) {
  lgr_t* s = g_state.load(std::memory_order_acquire);
  {
    std::unique_lock lock(g_streams_mutex);
    close_output(s->out1);
    close_output(s->out2);
    s->out1 = open_output(init.out1);
    s->out2 = open_output(init.out2);
    // Stored atomically although the lock is held, because the filter functions read these fields
    // without it.
    std::atomic_ref<lgr_lod_e>(s->lod).store(init.lod, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(s->area).store(init.area, std::memory_order_relaxed);
    s->created_ms = lgr_timestamp_ms();
  }
  // Logged after the lock is released: the line takes the same mutex in shared mode and would
  // block on it inside the scope above.
  if (init.announce) {
    lgr(lgr_area_all, lgr_lod_death, "Logger created: area: %x, lod: %s, time: %llu", s->area,
        lgr_lod_str(s->lod), static_cast<unsigned long long>(s->created_ms));
  }
}

void lgr_v(uint32_t area, lgr_lod_e lod, const char* fmt, va_list args) { lgr_ov(area, lod, fmt, args); }

void lgr(uint32_t area, lgr_lod_e lod, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  lgr_ov(area, lod, fmt, args);
  va_end(args);
}

#define LGR_LEVEL_FN(name, level)                 \
  void name(uint32_t area, const char* fmt, ...) { \
    va_list args;                                  \
    va_start(args, fmt);                           \
    lgr_ov(area, level, fmt, args);                \
    va_end(args);                                  \
  }
LGR_LEVEL_FN(lgr_dbg, lgr_lod_debug)
LGR_LEVEL_FN(lgr_msg, lgr_lod_message)
LGR_LEVEL_FN(lgr_err, lgr_lod_error)
#undef LGR_LEVEL_FN

void lgr_ov(uint32_t area, lgr_lod_e lod, const char* fmt, va_list args) {
  char stack_text[1024];
  stack_text[0] = '\0';
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(stack_text, sizeof stack_text, fmt, args);
  // Up to 1022 characters take the stack path; from 1023 on the text is formatted again into a
  // heap buffer of its length plus the NUL, and the line is dropped if that allocation fails. A
  // negative length is a formatting error and passes on an empty text.
  if (length < 1023) {
    lgr_str_o(area, lod, length < 0 ? "" : stack_text);
  } else {
    char* heap_text = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (heap_text != nullptr) {
      std::vsnprintf(heap_text, static_cast<size_t>(length) + 1, fmt, again);
      lgr_str_o(area, lod, heap_text);
      std::free(heap_text);
    }
  }
  va_end(again);
}

void lgr_str_o(uint32_t area, lgr_lod_e lod, const char* text) {
  if (!lgr_has_area_and_lod(area, lod)) return;
  const lgr_t* s = g_state.load(std::memory_order_acquire);
  {
    std::shared_lock lock(g_streams_mutex);
    if (s->out1 != nullptr) {
      std::fprintf(s->out1, "%04x %s %016llu: %s\n", area, lgr_lod_str(lod),
                   static_cast<unsigned long long>(lgr_timestamp_ms()), text);
      lgr_debug_output(text);
    }
  }
  // The shared lock is released by now, since lgr_sync takes it again and one thread must not lock
  // it twice.
  if (lod <= lgr_lod_error) lgr_sync();
}

void lgr_sync() {
  std::shared_lock lock(g_streams_mutex);
  flush_outputs(*g_state.load(std::memory_order_acquire));
}

// The filter is read without the lock: a line that races a re-configuration may pass either filter.
bool lgr_has_area(uint32_t area) {
  // One common bit is enough: 0x6 against a filter of 0x4 passes, 0x1 does not, and area 0 never
  // does.
  return (area & std::atomic_ref<uint32_t>(g_state.load(std::memory_order_acquire)->area).load(std::memory_order_relaxed)) != 0;
}

bool lgr_has_lod(lgr_lod_e lod) {
  return lod <= std::atomic_ref<lgr_lod_e>(g_state.load(std::memory_order_acquire)->lod).load(std::memory_order_relaxed);
}

bool lgr_has_area_and_lod(uint32_t area, lgr_lod_e lod) { return lgr_has_area(area) && lgr_has_lod(lod); }

lgr_t* lgr_struct_for_dll_init() { return &g_own_state; }

// Release pairs with the acquire loads, so a thread that sees the new pointer also sees what was
// written to the state before. Null returns to this module's own state.
void lgr_init_via_struct(lgr_t* state) { g_state.store(state != nullptr ? state : &g_own_state, std::memory_order_release); }

uint64_t lgr_timestamp_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
