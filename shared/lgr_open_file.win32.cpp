// The Windows form of lgr_open_file: "N" keeps the handle from child processes.
#include <sys/stat.h>

#include "shared/lgr_open_file.h"

FILE* lgr_open_file(const std::string& name) {
  struct _stat64 st {};
  if (::_stat64(name.c_str(), &st) == 0 && !(st.st_mode & _S_IFREG)) {
    std::fprintf(stderr, "lgr_init: log file %s is not a regular file, logging to standard error\n", name.c_str());
    return stderr;
  }
  return std::fopen(name.c_str(), "wN");
}
