#include "core/money_math.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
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

void check_amount(double v) {
  if (std::fabs(v) > MAX_AMOUNT) throw UserError(AMOUNT_TOO_LARGE);
}

namespace {
// The number reader's sentence, naming the value; null names nothing.
[[noreturn]] void not_a_number(const Value& v, bool whole) {
  std::string text;
  if (v.is_text()) {
    text = v.as_text();
  } else if (v.is_real()) {
    char buf[32];
    text.assign(buf, std::to_chars(buf, buf + sizeof buf, v.as_real()).ptr);
  }
  throw ConversionError(unreadable_number(text, whole));
}
}  // namespace

double real_arg(const Value& v) {
  if (v.is_number()) return v.number_or();
  if (v.is_text()) {
    if (auto parsed = parse_plain_number(v.as_text())) return *parsed;
  }
  not_a_number(v, false);
}

std::int64_t whole_arg(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_real()) {
    double d = v.as_real();
    // Beyond ±2^62 every count is refused later anyway; the bound keeps the cast defined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 4.6e18)
      return static_cast<std::int64_t>(d);
    not_a_number(v, true);
  }
  if (v.is_text()) {
    // All digits but too many: a count that the range check refuses.
    if (auto n = read_whole(v.as_text(), OutOfRange::Clamp)) return *n;
  }
  not_a_number(v, true);
}

bool truthy(const Value& v) {
  if (v.is_int()) return v.as_int() != 0;
  if (v.is_real()) return v.as_real() != 0.0;  // NaN counts as true, as any non-zero
  if (v.is_text()) return !v.as_text().empty();
  return false;
}

}  // namespace valtemo
