/*
 * Works out the path of the devices file. The home folder comes first, then a configuration folder
 * named in user-dirs.dirs, or .config under home when no line there is usable. Nothing is cached,
 * so each call reads the environment and that file again.
 */
#include "stand-in/standin_settings.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string home_folder() {
  // An empty HOME counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each "$HOME" replaced once, left to right; the inserted text is never scanned again (a HOME that
// itself holds "$HOME" must not expand for ever).
std::string expand_home(const std::string& value, const std::string& home) {
  std::string out;
  size_t from = 0;
  // Steps over the 5 characters of "$HOME": with home /home/u, "$HOME/cfg" becomes "/home/u/cfg".
  for (size_t at; (at = value.find("$HOME", from)) != std::string::npos; from = at + 5) {
    out.append(value, from, at - from);
    out += home;
  }
  out.append(value, from, std::string::npos);
  return out;
}

// The XDG_CONFIG_HOME line of user-dirs.dirs, "$HOME" expanded and quotes removed.
std::string user_dirs_config_home(const std::string& home) {
  std::ifstream in(home + "/.config/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    // Matches only at the start of the trimmed line, so a line commented out with # is skipped.
    if (line.rfind("XDG_CONFIG_HOME", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = trim(line.substr(eq + 1));
    // The length test keeps a lone quote character from counting as both opening and closing
    // quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    value = expand_home(value, home);
    // The first line that names an existing folder wins; an unusable one does not end the search.
    if (!value.empty() && is_folder(value)) return value;
  }
  return {};
}

}  // namespace

std::string standin_settings_folder() {
  const std::string home = home_folder();
  std::string base = user_dirs_config_home(home);
  if (base.empty()) base = home + "/.config";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/com.veltrona.tarnel";
}

std::string standin_devices_file_path() { return standin_settings_folder() + "/" + standin_devices_file_name; }
