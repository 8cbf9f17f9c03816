/*
 * Checks the type of the path, then reads up to one byte past the bound and judges the size by
 * what arrived.
 */
#include "shared/io/small_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace shared {

// Windows has no FIFOs or devices among its files: the checks are the type and the size.
small_file_e read_small_file(std::string const& path, std::size_t max_bytes, std::string& text) {
  text.clear();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before error, because a missing path may set error as well and would then be reported
  // as unreadable.
  if (status.type() == std::filesystem::file_type::not_found) return small_file_e::missing;
  if (error) return small_file_e::unreadable;
  if (status.type() == std::filesystem::file_type::directory) return small_file_e::folder;
  if (status.type() != std::filesystem::file_type::regular) return small_file_e::refused;
  std::ifstream in(path, std::ios::binary);
  if (!in) return small_file_e::unreadable;
  text.resize(max_bytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer puts the stream in a failed state, so the length comes from
  // gcount: 40 bytes under a bound of 100 leave a text of 40.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > max_bytes) {
    text.clear();
    return small_file_e::refused;
  }
  return small_file_e::ok;
}

}  // namespace shared
