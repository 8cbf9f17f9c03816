#pragma once
// The process-wide line logger: printf-style lines filtered by an area bit mask and a level
// threshold, stamped with the wall clock in milliseconds, written to one stdio stream.
//
// Conventions: every call may come from any thread; a line is one fprintf, so lines never interleave.
// Nothing here throws or reports failure: an output that cannot be opened is none, a failed write is
// ignored, a formatting error gives the empty text. Before the first lgr_init nothing is written.
// [any thread] lgr, lgr_err, ... do not allocate for texts under 1023 characters; they do write to a
// stream and so must not be called in a hot loop of a real-time thread.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

enum lgr_lod_e : int32_t {
  lgr_lod_no = -1,
  lgr_lod_death = 0,
  lgr_lod_error = 1,
  lgr_lod_message = 2,
  lgr_lod_debug = 3,
};

enum lgr_area_e : uint32_t {
  lgr_area_audio = 0x8,
  lgr_area_ui = 0x10,
  lgr_area_posix = 0x20,
  lgr_area_exception = 0x40,
  lgr_area_fs = 0x2000,
  lgr_area_rpc = 0x1000000,
  lgr_area_all = 0xFFFFFFFF,
};

// One module's logger state. The field order is shared between modules that join one logger
// through lgr_init_via_struct.
struct lgr_t {
  FILE* out1 = nullptr;  // the only stream lines are written to
  FILE* out2 = nullptr;  // opened, flushed and closed like out1, never written to
  uint32_t area = lgr_area_all;
  lgr_lod_e lod = lgr_lod_debug;
  uint64_t created_ms = 0;
};

struct lgr_init_t {
  std::string out1;  // "stderr", "stdout", a file path, or empty for none
  std::string out2;
  lgr_lod_e lod = lgr_lod_debug;
  uint32_t area = lgr_area_all;
  bool announce = true;  // write the "Logger created" line
};

// (Re)configures the logger: closes the files a previous call opened, opens the new outputs (a path
// is truncated), stores the filter. Safe against writers on other threads that are mid-line.
void lgr_init(const lgr_init_t& init);

// mingw formats with its own C99 printf (%zu, %lld; %S is a wide string): check against that one.
#ifdef __MINGW32__
#define LGR_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define LGR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

void lgr(uint32_t area, lgr_lod_e lod, const char* fmt, ...) LGR_PRINTF(3, 4);
void lgr_v(uint32_t area, lgr_lod_e lod, const char* fmt, va_list args);
void lgr_dbg(uint32_t area, const char* fmt, ...) LGR_PRINTF(2, 3);
void lgr_msg(uint32_t area, const char* fmt, ...) LGR_PRINTF(2, 3);
void lgr_err(uint32_t area, const char* fmt, ...) LGR_PRINTF(2, 3);

// The formatter behind all of the above: texts of 1023 characters or more go through the heap.
void lgr_ov(uint32_t area, lgr_lod_e lod, const char* fmt, va_list args);
// The line writer: "%04x %s %016llu: %s\n"; levels death and error also flush.
void lgr_str_o(uint32_t area, lgr_lod_e lod, const char* text);
void lgr_sync();

bool lgr_has_area(uint32_t area);
bool lgr_has_lod(lgr_lod_e lod);
bool lgr_has_area_and_lod(uint32_t area, lgr_lod_e lod);

// Two modules of one process share one logger: the second calls
// lgr_init_via_struct(first_module_lgr_struct_for_dll_init()).
lgr_t* lgr_struct_for_dll_init();
void lgr_init_via_struct(lgr_t* state);

uint64_t lgr_timestamp_ms();

// Text forms of levels and areas (the descriptions of lgr.descr.cpp).
const char* lgr_lod_str(int32_t lod);            // "no".."dbg"; "" outside -1..3
lgr_lod_e lgr_lod_from_str(const std::string&);  // exact names; 4 (everything) for any other text
std::string lgr_area_str(uint32_t area);         // "0x%08x"
uint32_t lgr_area_from_str(const std::string&);  // "0x" + hex digits, else 0
