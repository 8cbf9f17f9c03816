// The number reader on arbitrary text: what it takes is a decimal number that reads back to itself
// (an integer prints as its text without leading zeros; a real is finite and made only of digits,
// a sign, a point and an exponent), and what it refuses gives one bounded, printable line naming
// the key and the range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/decimal_number.h"

namespace {

void check_refusal(const std::string& m) {
  if (m.size() > 300 || m.rfind("key must be ", 0) != 0) std::abort();
  for (char c : m)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto v = shared::decimal_integer(text)) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    const std::string expect = (negative && digits != "0" ? "-" : "") + std::string(digits);
    if (std::to_string(*v) != expect) std::abort();
  }
  if (const auto v = shared::decimal_real(text)) {
    if (!std::isfinite(*v)) std::abort();
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) std::abort();
    if (text.front() == '+' || (text.front() == '.' && text.size() == 1)) std::abort();
  }

  try {
    const int64_t v = shared::decimal_integer_in("key", text, -2147483648LL, 4294967295LL);
    if (v < -2147483648LL || v > 4294967295LL) std::abort();
  } catch (const shared::decimal_error_e& e) {
    check_refusal(e.what());
  }
  try {
    const double v = shared::decimal_real_in("key", text, 8000, 384000);
    if (!(v >= 8000 && v <= 384000)) std::abort();
  } catch (const shared::decimal_error_e& e) {
    check_refusal(e.what());
  }
  return 0;
}
