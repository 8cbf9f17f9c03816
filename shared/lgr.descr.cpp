// The text forms of the logger's levels and areas, as configuration files and log lines spell them.
#include <cstdio>

#include "shared/lgr.h"

namespace {
struct lod_name_t {
  lgr_lod_e lod;
  const char* short_name;
  const char* long_name;
};
constexpr lod_name_t k_lod_names[] = {
    {lgr_lod_no, "no", "no"},
    {lgr_lod_death, "dth", "death"},
    {lgr_lod_error, "err", "error"},
    {lgr_lod_message, "msg", "message"},
    {lgr_lod_debug, "dbg", "debug"},
};
}  // namespace

const char* lgr_lod_str(int32_t lod) {
  // An unknown level gives empty text, not null, so the result can go straight to a %s.
  for (const auto& n : k_lod_names)
    if (n.lod == lod) return n.short_name;
  return "";
}

lgr_lod_e lgr_lod_from_str(const std::string& text) {
  // The comparison is exact and case-sensitive, so "ERR" matches nothing and takes the fallback.
  for (const auto& n : k_lod_names)
    if (text == n.short_name || text == n.long_name) return n.lod;
  return static_cast<lgr_lod_e>(4);
}

std::string lgr_area_str(uint32_t area) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", area);
  return text;
}

uint32_t lgr_area_from_str(const std::string& text) {
  unsigned int value = 0;
  // Scanning stops at the first character that is not a hex digit: "0x1fz" gives 0x1f, while "1f"
  // and a bare "0x" give 0.
  if (text.rfind("0x", 0) != 0 || std::sscanf(text.c_str(), "0x%x", &value) != 1) return 0;
  return value;
}
