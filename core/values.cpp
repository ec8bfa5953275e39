/*
 * Reads typed or stored texts as amounts, dates and months, and writes such values back as storage
 * texts or as display texts. Readers either return a value or throw: ConversionError for a number,
 * UserError for a typed date or month, FormatError for a month key or stored date that the program
 * itself wrote. Overloads taking a Value sort out null, number and text, then pass texts to the
 * string_view overload, so the parsing rules live there. Dates go through one existence check
 * before they become a Date, and padded fields keep the storage texts sortable. Nothing is kept
 * between calls; only the functions at the end read the clock.
 */
#include "core/values.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/text.h"
#include "platform/system.h"

namespace valtemo {

namespace {

constexpr const char* BAD_DATE = "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026).";
constexpr const char* BAD_MONTH = "Mês inválido. Use MM/AAAA (ex.: 09/2026).";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text counts as not digits, so an empty date field is refused rather than read as zero.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Only `a` is folded to lower case, and only for ASCII letters; `b` must already be in lower case
// or its capitals never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Empty parts are kept and there is at least one part: "1//2026" gives "1", "" and "2026", so
// callers can check the shape by counting parts. The parts are views into `s` and must not outlive
// its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Zero-padded to `width` characters, a minus sign counting as one of them.
std::string pad(std::int64_t v, int width) {
  char digits[24];
  // The magnitude is taken in unsigned arithmetic because negating the smallest 64-bit integer
  // would overflow as a signed value.
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  auto end = std::to_chars(digits, digits + sizeof digits, mag).ptr;
  int len = static_cast<int>(end - digits);
  std::string out;
  if (v < 0) {
    out += '-';
    --width;
  }
  // Width is a minimum: longer numbers are written whole, never cut. For example, pad(-5, 4) gives
  // "-005" and pad(12345, 4) gives "12345".
  if (len < width) out.append(static_cast<std::size_t>(width - len), '0');
  out.append(digits, end);
  return out;
}

std::string int_text(std::int64_t v) { return pad(v, 1); }

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(std::int64_t y, std::int64_t m) {
  static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && leap(y) ? 29 : lengths[m - 1];
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 12 is 0 with
// remainder -1, the signs differ, so the result becomes -1. add_month needs this to keep its month
// within 1 to 12 when the month count is negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool exists(std::int64_t y, std::int64_t m, std::int64_t d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= month_length(y, m);
}

// Digits already checked, at most four of them.
int to_int(std::string_view digits) { return static_cast<int>(read_whole(digits).value_or(0)); }

// Extended "AAAA-MM-DD" or basic "AAAAMMDD", and only a date that exists.
std::optional<Date> read_iso_date(std::string_view s) {
  std::string_view y, m, d;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    y = s.substr(0, 4);
    m = s.substr(5, 2);
    d = s.substr(8, 2);
  } else if (s.size() == 8) {
    y = s.substr(0, 4);
    m = s.substr(4, 2);
    d = s.substr(6, 2);
  } else {
    return std::nullopt;
  }
  // The digit check has to come before to_int: read_whole also accepts signs and blanks, so "+1"
  // would otherwise pass as a two-character month.
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  Date out{to_int(y), to_int(m), to_int(d)};
  if (!exists(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

// "D/M/AAAA" with one- or two-digit day and month.
std::optional<Date> read_br_date(std::string_view s) {
  auto parts = split(s, '/');
  if (parts.size() != 3) return std::nullopt;
  const auto& d = parts[0];
  const auto& m = parts[1];
  const auto& y = parts[2];
  // Sizes are limited before conversion, which keeps to_int within its four digits; the year must
  // have all four, so "1/2/26" is refused.
  if (d.empty() || d.size() > 2 || m.empty() || m.size() > 2 || y.size() != 4) return std::nullopt;
  if (!all_digits(d) || !all_digits(m) || !all_digits(y)) return std::nullopt;
  Date out{to_int(y), to_int(m), to_int(d)};
  if (!exists(out.year, out.month, out.day)) return std::nullopt;
  return out;
}

std::string date_text(const Date& d) {
  return pad(d.year, 4) + "-" + pad(d.month, 2) + "-" + pad(d.day, 2);
}

// `typed` is the text as the user wrote it, before any reading.
double read_or_throw(std::string_view text, std::string_view typed) {
  auto v = parse_plain_number(text);
  if (!v) throw ConversionError(unreadable_number(typed));
  return *v;
}

// Year and month of a key the program made; FormatError otherwise.
std::pair<std::int64_t, std::int64_t> split_month_key(std::string_view m) {
  // One-digit months pass here ("2026-9"), and neither year nor month is range-checked; a caller
  // that uses the month as an index must check it first. A leading minus sign makes a third part,
  // so negative years are refused.
  auto parts = split(m, '-');
  std::optional<std::int64_t> y, mo;
  if (parts.size() == 2) {
    y = read_whole(parts[0]);
    mo = read_whole(parts[1]);
  }
  if (!y || !mo) throw FormatError("malformed month key: '" + std::string(m) + "'");
  return {*y, *mo};
}

std::string tm_date(const std::tm& tm) {
  return pad(tm.tm_year + 1900, 4) + "-" + pad(tm.tm_mon + 1, 2) + "-" + pad(tm.tm_mday, 2);
}

}  // namespace

std::string unreadable_number(std::string_view typed, bool whole) {
  const char* as = whole ? "” como número inteiro." : "” como número.";
  if (trim_blanks(typed).empty())
    return whole ? "Informe um número inteiro." : "Informe um número.";
  constexpr std::size_t SHOWN = 40;
  // Cut by code points, not bytes, so the quoted text never ends in the middle of a UTF-8
  // character. The ellipsis is added only when something was dropped.
  std::string_view cut = first_code_points(typed, SHOWN);
  std::string out = "Não foi possível ler “";
  out += cut;
  if (cut.size() < typed.size()) out += "…";
  out += as;
  return out;
}

// Takes a point as the decimal mark, with blanks around the number and one sign allowed; nullopt
// for anything else. The text is checked in full first and converted afterwards, so from_chars
// sees only a form accepted here.
std::optional<double> parse_plain_number(std::string_view s) {
  s = trim_blanks(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  if (iequals(s, "inf") || iequals(s, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity()
               : std::numeric_limits<double>::infinity();
  if (iequals(s, "nan"))
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), neg ? -1.0 : 1.0);

  // Checked by hand: from_chars would also take "1e" as 1 or read hexadecimal digits.
  std::size_t i = 0;
  std::size_t int_len = 0;
  // Position of the first digit that is not zero, counted without the point: 3 for "0.001".
  // Together with int_len it gives the decimal order of magnitude if the conversion runs out of
  // range.
  std::size_t first_nonzero = std::string_view::npos;  // among all mantissa digits
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) {
    if (s[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = mantissa_digits;
    ++i, ++int_len, ++mantissa_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (s[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = mantissa_digits;
      ++i, ++mantissa_digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass this check, "." and "e5"
  // do not.
  if (mantissa_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_neg = s[i++] == '-';
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    // The exponent stops growing once it reaches 1,000,000,000, so a very long run of digits
    // cannot overflow it; the remaining digits are still consumed so that the end-of-text check
    // holds.
    for (; i < s.size() && is_digit(s[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    if (exp_neg) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  double v = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Out of range means beyond the largest double or below the smallest: the decimal
    // order of magnitude tells which.
    std::int64_t order = static_cast<std::int64_t>(int_len) - 1 -
                         static_cast<std::int64_t>(first_nonzero) + exponent;
    // "1e400" has order 1 - 1 - 0 + 400 = 400 and becomes infinity; "0.001e-400" has order 1 - 1 -
    // 3 - 400 = -403 and becomes zero.
    v = order >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  // The sign was removed before the conversion because from_chars does not accept a leading "+";
  // it is put back here, for zero and infinity too.
  return neg ? -v : v;
}

std::string money(double v) {
  if (std::isnan(v)) return "R$ nan";
  if (std::isinf(v)) return v > 0 ? "R$ inf" : "R$ -inf";
  if (v == 0) v = 0.0;  // negative zero is zero; only a negative amount shows "-"

  char buf[400];  // the longest fixed text of a double is 309 digits plus sign and decimals
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2).ptr;
  std::string_view t(buf, static_cast<std::size_t>(end - buf));
  bool neg = !t.empty() && t.front() == '-';
  if (neg) t.remove_prefix(1);
  std::size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  std::string_view cents = t.substr(point + 1);

  std::string out = "R$ ";
  if (neg) out += '-';
  for (std::size_t k = 0; k < whole.size(); ++k) {
    // A point goes in wherever the digits left are a multiple of three: in "1234567" before the
    // second and the fifth digit, so 1234567.5 shows as "R$ 1.234.567,50".
    if (k > 0 && (whole.size() - k) % 3 == 0) out += '.';
    out += whole[k];
  }
  out += ',';
  out += cents;
  return out;
}

std::string money(const Value& v) {
  if (v.is_null()) return money(0.0);
  if (v.is_number()) return money(v.number_or());
  const std::string& text = v.as_text();
  if (text.empty()) return money(0.0);
  // Text is read as a plain number, not through num(): "1234.56" is accepted, while "1.234,56"
  // throws ConversionError.
  return money(read_or_throw(text, text));
}

double num(std::string_view s) {
  // The comma decides how points are read. With one, points are thousands marks: "R$ 1.234,56"
  // loses its prefix, spaces and point and is read as 1234.56. Without one, the point is the
  // decimal mark, so "1.234" is a little over one.
  if (s.find(',') != std::string_view::npos) {
    std::string_view t = trim_blanks(s);
    std::string noprefix;
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Near the end compare() looks at the characters that are left, so a final "R" is not a
      // match. On a match, this step and the loop's own skip both characters.
      if (t.compare(i, 2, "R$") == 0) {
        ++i;
        continue;
      }
      noprefix += t[i];
    }
    std::string plain;
    for (char c : noprefix) {
      if (c == ' ' || c == '.') continue;
      plain += c == ',' ? '.' : c;
    }
    // The second argument is the untouched input, so the error message quotes what was typed and
    // not the rewritten text.
    return read_or_throw(plain, s);
  }
  // Only a truly empty text means zero; one made of blanks alone is refused by the reader with the
  // request to enter a number.
  if (s.empty()) return 0.0;
  return read_or_throw(s, s);
}

double num(const Value& v) {
  if (v.is_text()) return num(std::string_view(v.as_text()));
  double d = v.number_or(0.0);
  // Turns negative zero into plain zero, since both compare equal to 0; other values, NaN
  // included, pass unchanged.
  return d == 0 ? 0.0 : d;
}

std::string month_label(std::string_view m) {
  auto [y, mo] = split_month_key(m);
  // This check must precede the lookup, as split_month_key lets months such as 0 or 13 through and
  // they would index outside MONTHS.
  if (mo < 1 || mo > 12) throw FormatError("month out of range in key: '" + std::string(m) + "'");
  return std::string(MONTHS[static_cast<std::size_t>(mo - 1)]) + " " + int_text(y);
}

// Moves a stored date by n months, backwards when n is negative, cutting the day to the target
// month's length. From "2026-01-31" with n = 1, i is 2026 * 12 + 0 + 1 = 24313, giving year 2026,
// month 2 and day 28. The lost days do not return: one more month from there gives "2026-03-28",
// while n = 2 from the first date gives "2026-03-31".
std::string add_month(std::string_view d, int n) {
  auto parts = split(d, '-');
  std::optional<std::int64_t> y, m, day;
  if (parts.size() == 3) {
    y = read_whole(parts[0]);
    m = read_whole(parts[1]);
    day = read_whole(parts[2]);
  }
  if (!y || !m || !day) throw FormatError("malformed stored date: '" + std::string(d) + "'");
  std::int64_t i = 0;
  // read_whole allows years across the whole 64-bit range, so the count of months can overflow;
  // that becomes a FormatError instead of undefined behaviour.
  if (__builtin_mul_overflow(*y, std::int64_t{12}, &i) ||
      __builtin_add_overflow(i, *m - 1, &i) || __builtin_add_overflow(i, std::int64_t{n}, &i))
    throw FormatError("stored date out of range: '" + std::string(d) + "'");
  std::int64_t yy = floor_div(i, 12);
  std::int64_t mm = i - 12 * yy + 1;
  std::int64_t dd = std::min<std::int64_t>(*day, month_length(yy, mm));
  return pad(yy, 4) + "-" + pad(mm, 2) + "-" + pad(dd, 2);
}

Date valid_date(std::string_view s) {
  std::string_view t = trim_blanks(s);
  std::optional<Date> d =
      t.find('/') != std::string_view::npos ? read_br_date(t) : read_iso_date(t);
  if (!d) throw UserError(BAD_DATE);
  return *d;
}

Date valid_date(const Value& v) {
  // Null is treated as empty text, which no date form matches, so it ends in the same UserError as
  // a bad date.
  if (v.is_null()) return valid_date(std::string_view());
  if (!v.is_text()) throw UserError(BAD_DATE);
  return valid_date(std::string_view(v.as_text()));
}

// A Date is passed on as it stands, without the existence check; the iso_date overload for Date
// therefore relies on its caller for a real day.
Date valid_date(const Date& d) { return d; }

std::string iso_date(std::string_view s) { return date_text(valid_date(s)); }
std::string iso_date(const Value& v) { return date_text(valid_date(v)); }
std::string iso_date(const Date& d) { return date_text(valid_date(d)); }

std::string parse_month(std::string_view s) {
  std::string_view t = trim_blanks(s);
  std::optional<std::int64_t> y, m;
  if (t.find('/') != std::string_view::npos) {
    auto parts = split(t, '/');
    if (parts.size() == 2 && parts[0].size() == 2 && parts[1].size() == 4) {
      m = read_whole(parts[0]);
      y = read_whole(parts[1]);
    }
  } else if (t.size() == 7 && t[4] == '-') {
    y = read_whole(t.substr(0, 4));
    m = read_whole(t.substr(5, 2));
  }
  // A text of the wrong shape leaves y and m unset, so shape and range errors share this one
  // refusal. With a slash the month needs two characters: "09/2026" gives "2026-09", "9/2026" is
  // refused.
  if (!y || !m || *m < 1 || *m > 12 || *y < 1 || *y > 9999) throw UserError(BAD_MONTH);
  return pad(*y, 4) + "-" + pad(*m, 2);
}

std::string parse_month(const Value& v) {
  if (v.is_null()) return parse_month(std::string_view());
  if (!v.is_text()) throw UserError(BAD_MONTH);
  return parse_month(std::string_view(v.as_text()));
}

std::string br_month(std::string_view m) {
  auto [y, mo] = split_month_key(m);
  return pad(mo, 2) + "/" + pad(y, 4);
}

// Meant for display, so it does not throw on odd text: "2026-09-25" becomes "25/09/2026", and
// anything that is not an existing date comes back unchanged.
std::string br(std::string_view d) {
  if (auto date = read_iso_date(d))
    return pad(date->day, 2) + "/" + pad(date->month, 2) + "/" + pad(date->year, 4);
  return std::string(d);
}

std::string br(const Value& v) {
  if (v.is_text()) return br(std::string_view(v.as_text()));
  if (v.is_int()) return int_text(v.as_int());
  if (v.is_real()) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v.as_real()).ptr;
    return std::string(buf, end);
  }
  return {};
}

std::string card_text_color(std::string_view hex_color) {
  std::string_view s = hex_color;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  int rgb[3] = {0, 0, 0};
  for (std::size_t k = 0; k < 3; ++k) {
    // The start is held to the text's length because substr throws beyond it. A short text then
    // yields an empty pair: "#fff" splits into "ff", "f" and "", and the answer is white.
    // Characters after the third pair are ignored.
    std::string_view pair = s.substr(std::min(s.size(), 2 * k), 2);
    if (pair.empty()) return "white";
    auto [ptr, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), rgb[k], 16);
    if (ec != std::errc() || ptr != pair.data() + pair.size()) return "white";
  }
  // Each product rounded on its own (no fused multiply-add): #a0a0a0 sits exactly on the
  // threshold in exact arithmetic and must fall just below it.
  volatile double r = 0.2126 * rgb[0];
  volatile double g = 0.7152 * rgb[1];
  volatile double b = 0.0722 * rgb[2];
  double light = (r + g) + b;
  return light > 160 ? "#17291e" : "white";
}

std::string card_text_color(const Value& v) {
  return v.is_text() ? card_text_color(std::string_view(v.as_text())) : "white";
}

bool is_month_key(std::string_view m) {
  // Size is tested first, so the fixed positions after it exist. The year may be any four digits,
  // "0000" included, unlike in parse_month.
  if (m.size() != 7 || m[4] != '-' || !all_digits(m.substr(0, 4)) || !all_digits(m.substr(5, 2)))
    return false;
  int mo = to_int(m.substr(5, 2));
  return mo >= 1 && mo <= 12;
}

int days_in_month(int y, int m) { return month_length(y, m); }

std::string today_iso() {
  // Rounded down rather than towards zero, so a time before 1970 still falls in the second that
  // contains it.
  const auto secs = std::chrono::floor<std::chrono::seconds>(clock_now().time_since_epoch());
  return tm_date(platform::local_time(static_cast<std::time_t>(secs.count())));
}

std::string current_month_key() { return today_iso().substr(0, 7); }

std::string now_timestamp() {
  using namespace std::chrono;
  auto us = floor<microseconds>(clock_now().time_since_epoch());
  // Seconds and fraction come from one clock reading, and rounding down keeps the fraction between
  // 0 and 999999, which fits the six digits written below.
  auto secs = floor<seconds>(us);
  auto frac = (us - secs).count();
  std::tm tm = platform::local_time(static_cast<std::time_t>(secs.count()));
  // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm) on the chained form.
  std::string out = tm_date(tm);
  out += 'T';
  out += pad(tm.tm_hour, 2);
  out += ':';
  out += pad(tm.tm_min, 2);
  out += ':';
  out += pad(tm.tm_sec, 2);
  // A whole second is written without a fraction, so the text has two possible forms, such as
  // "2026-09-25T08:05:00" and "2026-09-25T08:05:00.000042"; readers must accept both.
  if (frac != 0) {
    out += '.';
    out += pad(frac, 6);
  }
  return out;
}

}  // namespace valtemo
