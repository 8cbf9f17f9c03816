/*
 * Lists a folder through the POSIX directory calls, keeps the paths of old regular files with a
 * matching name, and unlinks them once the listing is closed.
 */
#include "plug-in/engine/log_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <regex>
#include <vector>

void clean_files_older_than(std::string const& folder, std::string const& pattern, int64_t age_seconds) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::fprintf(stderr, "Error: in: %s cannot open dir: %s errno: %d\n", "clean_files_older_than", folder.c_str(), errno);
    return;
  }
  const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
  // Deletion waits until the folder is closed, so that removing entries can't disturb the readdir
  // walk.
  std::vector<std::string> doomed;
  while (dirent* entry = readdir(dir)) {
    const std::string path = folder + entry->d_name;
    struct stat st {};
    bool regular = entry->d_type == DT_REG;
    // Some file systems leave the type as DT_UNKNOWN; lstat decides then, without following a
    // link.
    if (entry->d_type == DT_UNKNOWN) regular = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || !std::regex_match(entry->d_name, re)) continue;
    // lstat: the entry itself, never what a link names; it must still be a regular file now.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Strictly older: a file exactly age_seconds old stays.
    if (static_cast<int64_t>(st.st_mtime) < now - age_seconds) doomed.push_back(path);
  }
  closedir(dir);
  for (std::string const& path : doomed) {
    if (unlink(path.c_str()) != 0) {
      std::fprintf(stderr, "Error: in: %s cannot delete file: %s errno: %d\n", "clean_files_older_than", path.c_str(), errno);
    }
  }
}
