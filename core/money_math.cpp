#include "core/money_math.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/values.h"

namespace valtemo {

double round2(double x) {
  if (!std::isfinite(x)) return x;
  // Below 1e13 the hundredths n fit a double exactly, and n / 100.0 is the double nearest
  // to the decimal n/100, which is what reading the two-decimal text back gives. n is
  // the exact x * 100 rounded half to even: x * 100 in floating point may cross a half,
  // so the side of the half is taken from one fused multiply-add, whose sign is exact.
  if (std::fabs(x) < 1e13) {
    const double f = std::floor(x * 100.0);
    const double d = std::fma(x, 100.0, -(f + 0.5));
    double n = d > 0 ? f + 1 : f;
    if (d == 0 && std::fmod(f, 2.0) != 0) n = f + 1;
    return n / 100.0 + 0.0;  // -0.0 + 0.0 is +0.0
  }
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[400];
  auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  double r = 0.0;
  std::from_chars(buf, w.ptr, r);
  return r + 0.0;  // -0.0 + 0.0 is +0.0
}

namespace {
[[noreturn]] void not_a_number(const Value& v) {
  if (v.is_text()) throw ConversionError("não é um número: '" + v.as_text() + "'");
  throw ConversionError("não é um número: None");
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

double real_arg(const Value& v) {
  if (v.is_number()) return v.number_or();
  if (v.is_text()) {
    if (auto parsed = parse_plain_number(v.as_text())) return *parsed;
  }
  not_a_number(v);
}

std::int64_t whole_arg(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_real()) {
    double d = v.as_real();
    // Beyond ±2^62 every count is refused later anyway; the bound keeps the cast defined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 4.6e18)
      return static_cast<std::int64_t>(d);
    not_a_number(v);
  }
  if (v.is_text()) {
    std::string_view s = trim(v.as_text());
    if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-') s.remove_prefix(1);
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (!s.empty() && p == s.data() + s.size()) {
      if (ec == std::errc()) return n;
      // All digits but too many: a count that the range check refuses.
      if (ec == std::errc::result_out_of_range) return s.front() == '-' ? INT64_MIN : INT64_MAX;
    }
  }
  not_a_number(v);
}

bool truthy(const Value& v) {
  if (v.is_int()) return v.as_int() != 0;
  if (v.is_real()) return v.as_real() != 0.0;  // NaN counts as true, as any non-zero
  if (v.is_text()) return !v.as_text().empty();
  return false;
}

namespace {
// Length of the white-space character that starts s (0 when none): ASCII blanks and
// separators, and the Unicode spaces in UTF-8.
std::size_t blank_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && at(1) == 0x80) {
    unsigned char d = at(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool blank_at_end(std::string_view s, std::size_t& len) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (blank_at_start(tail) == n) {
      len = n;
      return true;
    }
  }
  return false;
}
}  // namespace

std::string strip_blanks(std::string_view s) {
  while (std::size_t n = blank_at_start(s)) s.remove_prefix(n);
  std::size_t n = 0;
  while (blank_at_end(s, n)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace valtemo
