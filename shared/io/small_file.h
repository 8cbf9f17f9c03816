#pragma once
// Small files that come from outside the process (a hand-edited settings file, the devices file):
// only a regular file of at most `max_bytes` is read. A FIFO, a device, a link to one, a file that is
// larger or grows past the bound while it is read are refused, and none of them can block the
// caller: the open does not wait for a FIFO's writer and nothing is read past the bound.

#include <cstddef>
#include <string>

namespace shared {

enum class small_file_e {
  ok,          // `text` holds the whole file
  missing,     // nothing of that name
  folder,      // a folder of that name
  refused,     // not a regular file, or more than max_bytes
  unreadable,  // it cannot be opened or read
};

// [any thread] waits only for the disk. `text` is empty unless the result is ok.
small_file_e read_small_file(std::string const& path, std::size_t max_bytes, std::string& text);

}  // namespace shared
