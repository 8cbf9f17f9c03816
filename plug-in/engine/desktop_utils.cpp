/*
 * Decides from a numeric host type whether the host is Ableton Live, and searches the host's path
 * only for the two types that leave the question open.
 */
#include "plug-in/engine/desktop_utils.h"

#include <algorithm>
#include <cctype>

namespace shared {

namespace {

bool contains_ignoring_case(std::string text, std::string const& word) {
  // std::tolower is undefined for negative values, which a plain char can hold in a non-ASCII
  // path.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(lower) != std::string::npos;
}

}  // namespace

bool is_ableton(int host_type, std::function<std::string()> const& host_path) {
  constexpr int live6 = 1, live11 = 6, live_generic = 7;
  if (host_type > live6 && host_type <= live11) return true;
  if (host_type == live6 || host_type == live_generic) return host_path && contains_ignoring_case(host_path(), "Ableton");
  return false;
}

}  // namespace shared
