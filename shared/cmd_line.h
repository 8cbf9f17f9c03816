#pragma once
// shared::cmd_line_t: the strict reader of a tool's command line. A value is read whole (a number
// with anything before or after it is refused, and so is one outside the range the tool can
// play), folders are checked to exist, and every fault is a shared::cmd_line_error_e whose text
// says what was wrong. The tool prints that text and its usage to standard error and exits 2
// (cmd_line_usage_exit).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace shared {

class cmd_line_error_e : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit code of a command line that was refused.
inline constexpr int cmd_line_usage_exit = 2;

// `text` as a whole decimal integer in [lo, hi] (as shared::decimal_integer reads it); `what`
// names it in the error, with the range.
int64_t cmd_line_integer(const std::string& what, const std::string& text, int64_t lo, int64_t hi);
// `text` as a whole finite decimal number in [lo, hi] (shared::decimal_real).
double cmd_line_real(const std::string& what, const std::string& text, double lo, double hi);

class cmd_line_t {
 public:
  cmd_line_t(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

  bool done() const { return m_i >= m_argc; }
  // The next token (an option); throws when there is none.
  std::string option();
  // The value after option `opt`; throws when it is missing.
  std::string text(const std::string& opt);
  // A non-empty value.
  std::string name(const std::string& opt);
  int64_t integer(const std::string& opt, int64_t lo, int64_t hi) { return cmd_line_integer(opt, text(opt), lo, hi); }
  double real(const std::string& opt, double lo, double hi) { return cmd_line_real(opt, text(opt), lo, hi); }
  // A file that exists.
  std::string existing_file(const std::string& opt);
  // A file to be written: its folder must exist.
  std::string file_to_write(const std::string& opt);

 private:
  int m_argc;
  char** m_argv;
  int m_i = 1;
};

}  // namespace shared
