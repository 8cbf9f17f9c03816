/*
 * Creates a uniquely named folder and points both variables at it, so an instance must exist
 * before the tested code looks them up.
 */
#pragma once
// A temporary HOME and XDG_CONFIG_HOME for a test program, removed at the end.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class temp_home_t {
 public:
  temp_home_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / ".config");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  }
  ~temp_home_t() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  temp_home_t(temp_home_t const&) = delete;
  temp_home_t& operator=(temp_home_t const&) = delete;

  std::filesystem::path root;
};
