/*
 * Reads the command line through one cursor, m_i, that option() and text() each move on by one
 * token. The stricter readers take their token from text() and then test it, so a refused value
 * has already been consumed. Callers alternate option() and a value reader until done() is true.
 */
#include "shared/cmd_line.h"

#include <filesystem>

#include "shared/decimal_number.h"

namespace shared {

namespace {
// Gives messages such as: --in needs a file that exists: "a.wav".
[[noreturn]] void fail(const std::string& what, const std::string& text, const char* why) {
  throw cmd_line_error_e(what + " " + why + ": \"" + text + "\"");
}
}  // namespace

int64_t cmd_line_integer(const std::string& what, const std::string& text, int64_t lo, int64_t hi) {
  const auto v = decimal_integer(text);
  // The test for no value comes first, so *v is read only when there is a number; both bounds are
  // allowed values.
  if (!v || *v < lo || *v > hi) throw cmd_line_error_e(decimal_integer_refusal(what, text, lo, hi));
  return *v;
}

double cmd_line_real(const std::string& what, const std::string& text, double lo, double hi) {
  const auto v = decimal_real(text);
  if (!v || *v < lo || *v > hi) throw cmd_line_error_e(decimal_real_refusal(what, text, lo, hi));
  return *v;
}

std::string cmd_line_t::option() {
  if (done()) throw cmd_line_error_e("an option is missing");
  return m_argv[m_i++];
}

std::string cmd_line_t::text(const std::string& opt) {
  if (done()) throw cmd_line_error_e(opt + " needs a value");
  return m_argv[m_i++];
}

std::string cmd_line_t::name(const std::string& opt) {
  std::string v = text(opt);
  if (v.empty()) throw cmd_line_error_e(opt + " needs a value that is not empty");
  return v;
}

std::string cmd_line_t::existing_file(const std::string& opt) {
  std::string v = name(opt);
  // With an error code, a failing file-system query counts as "no such file" instead of throwing
  // filesystem_error, which callers do not expect.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(v, ec)) fail(opt, v, "needs a file that exists");
  return v;
}

std::string cmd_line_t::file_to_write(const std::string& opt) {
  std::string v = name(opt);
  std::filesystem::path folder = std::filesystem::path(v).parent_path();
  // A bare "out.wav" has an empty parent path, which is no directory; "." makes it mean the
  // current folder.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) fail(opt, v, "needs a file in a folder that exists");
  if (std::filesystem::is_directory(v, ec)) fail(opt, v, "needs a file name, not a folder");
  return v;
}

}  // namespace shared
