/*
 * Turns text into numbers in two steps: a hand-written scan settles whether the whole text has the
 * allowed form, then from_chars computes the value and reports overflow. The plain readers return
 * nothing on refusal, while the _in variants add the range test and throw. The refusal texts are
 * built separately, so that other callers can throw them as their own error type.
 */
#include "shared/decimal_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace shared {

namespace {

// Compares with ASCII directly, so neither the locale nor a negative char value matters.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits from `i`.
size_t digits_from(std::string_view t, size_t i) {
  while (i < t.size() && is_digit(t[i])) ++i;
  // Returns `i` itself when no digit stands there; callers compare the two to detect an empty run.
  return i;
}

// A refused text may be anything (a megabyte, line breaks, invalid UTF-8): the message shows a
// bounded, printable piece of it.
std::string quoted(std::string_view text) {
  // Counts input bytes, not output: an escaped byte takes four characters, so the piece can grow
  // to 160 plus quotes and dots.
  constexpr size_t shown_max = 40;
  std::string q = "\"";
  for (size_t i = 0; i < text.size() && i < shown_max; ++i) {
    // Unsigned, so that byte 0xff prints as \xff and not as a sign-extended number.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      q += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      q += esc;
    }
  }
  if (text.size() > shown_max) q += "...";
  return q + "\"";
}

std::string real_text(double v) {
  // Large enough for both formats: below 1e15 a whole number has at most 15 digits, plus a sign
  // and the terminator.
  char buf[32];
  // Bounds are mostly whole: 384000 reads better than 3.84e+05.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::optional<int64_t> decimal_integer(std::string_view text) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t end = digits_from(text, i);
  // The first test refuses "" and "-", the second "12x", where the digits end at 2 but the size is
  // 3.
  if (end == i || end != text.size()) return std::nullopt;
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // The form is already right here, so what can still fail is the size: 9223372036854775808 is one
  // too many.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> decimal_real(std::string_view text) {
  // The grammar is checked here, not left to the converter: from_chars would take "inf", "nan"
  // and strtod hex and leading white space.
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t int_end = digits_from(text, i);
  // Digits on both sides of the point are counted together: "5." and ".5" each have one and pass,
  // "." and "-" have none and are refused.
  size_t mantissa_digits = int_end - i;
  i = int_end;
  if (i < text.size() && text[i] == '.') {
    const size_t frac_end = digits_from(text, i + 1);
    mantissa_digits += frac_end - (i + 1);
    i = frac_end;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exp_end = digits_from(text, e);
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (exp_end == e) return std::nullopt;
    i = exp_end;
  }
  // Whatever the grammar did not consume, such as the "x" in "1.5x", refuses the whole text.
  if (i != text.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string decimal_integer_refusal(std::string_view key, std::string_view text, int64_t lo, int64_t hi) {
  return std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
         ": " + quoted(text);
}

std::string decimal_real_refusal(std::string_view key, std::string_view text, double lo, double hi) {
  return std::string(key) + " must be a number from " + real_text(lo) + " to " + real_text(hi) + ": " + quoted(text);
}

int64_t decimal_integer_in(std::string_view key, std::string_view text, int64_t lo, int64_t hi) {
  const auto v = decimal_integer(text);
  if (!v || *v < lo || *v > hi) throw decimal_error_e(decimal_integer_refusal(key, text, lo, hi));
  return *v;
}

double decimal_real_in(std::string_view key, std::string_view text, double lo, double hi) {
  const auto v = decimal_real(text);
  if (!v || *v < lo || *v > hi) throw decimal_error_e(decimal_real_refusal(key, text, lo, hi));
  return *v;
}

}  // namespace shared
