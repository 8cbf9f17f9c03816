#pragma once
// The one reader of numbers that come from outside as text: command lines, the test server's
// property settings, the numbers of config.json. A number is read whole: an optional '-', decimal
// digits and, for a real number, a fraction and an exponent. Anything else is refused: hex, a '+',
// white space anywhere, trailing text, "inf", "nan", a value the type cannot hold (1e309) and one
// outside the key's range. Every refusal is one message that names the key and its range.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace shared {

class decimal_error_e : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `text` as a whole decimal integer, or nothing when it is not one or does not fit in 64 bits.
std::optional<int64_t> decimal_integer(std::string_view text);
// `text` as a finite decimal number, or nothing.
std::optional<double> decimal_real(std::string_view text);

// `key` + " must be a whole number from LO to HI: " + the text quoted (shortened, its bytes
// outside printable ASCII escaped).
std::string decimal_integer_refusal(std::string_view key, std::string_view text, int64_t lo, int64_t hi);
std::string decimal_real_refusal(std::string_view key, std::string_view text, double lo, double hi);

// The number in [lo, hi]; throws decimal_error_e with the refusal otherwise.
int64_t decimal_integer_in(std::string_view key, std::string_view text, int64_t lo, int64_t hi);
double decimal_real_in(std::string_view key, std::string_view text, double lo, double hi);

}  // namespace shared
