/*
 * Trims, parses and shortens UTF-8 text. The trimming and cutting functions return views into the
 * caller's text, which must outlive them. Both ends share one table of blanks: blank_at_end()
 * tries the last one to three bytes against blank_at_start().
 */
#include "core/text.h"

#include <limits>

namespace valtemo {

namespace {

// Length of the white-space character that starts s (0 when none).
std::size_t blank_at_start(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  // Bytes 0x80 to 0xC1 cannot start a UTF-8 sequence; non-blank ASCII leaves here too.
  if (c < 0xc2) return 0;
  // Gives 0 past the end, so a truncated sequence matches no blank.
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && at(1) == 0x80) {
    unsigned char d = at(2);
    // U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends s (0 when none).
std::size_t blank_at_end(std::string_view s) {
  // The match must span exactly n bytes, so a lone continuation byte is not taken for a blank.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (blank_at_start(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (std::size_t n = blank_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = blank_at_end(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::int64_t> read_whole(std::string_view s, OutOfRange beyond) {
  s = trim_blanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further than the positive one.
  const std::uint64_t limit = max + (negative ? 1 : 0);
  std::uint64_t n = 0;
  bool too_large = false;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot overflow. After an overflow the loop goes on, since a
    // later non-digit must still refuse the text.
    if (too_large || n > (limit - digit) / 10)
      too_large = true;
    else
      n = n * 10 + digit;
  }
  if (too_large) {
    if (beyond == OutOfRange::Refuse) return std::nullopt;
    n = limit;
  }
  if (!negative) return static_cast<std::int64_t>(n);
  // The lowest value has no positive counterpart to negate.
  return n == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
}

std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point n + 1, after the last continuation byte of the one
      // before.
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
}

}  // namespace valtemo
