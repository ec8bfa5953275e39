/*
 * Changes the case of UTF-8 text by way of UTF-16, the form ICU's string functions work on. Both
 * public functions hand mapped() a lambda around one ICU call; it returns early for text the
 * mapping cannot change, and otherwise converts, maps and converts back. An ICU failure leaves as
 * std::runtime_error.
 */
#include "core/search_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <stdexcept>
#include <vector>

namespace valtemo {

namespace {

std::vector<UChar> to_utf16(std::string_view s) {
  // A UTF-8 byte never yields more than one UTF-16 unit, so this cannot overflow.
  std::vector<UChar> out(s.size() + 1);
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string to_utf8(const std::vector<UChar>& s) {
  // One unit needs at most three bytes; a surrogate pair needs four for its two.
  std::string out(s.size() * 3, '\0');
  int32_t n = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Runs an ICU case mapping, growing the buffer once when the mapped text is longer.
template <class Map>
std::string mapped(std::string_view s, Map map) {
  // Also stays true for digits, punctuation and empty text, which neither mapping alters.
  bool ascii_lower = true;
  for (unsigned char c : s)
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) ascii_lower = false;
  if (ascii_lower) return std::string(s);
  const std::vector<UChar> in = to_utf16(s);
  std::vector<UChar> out(in.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = map(out.data(), static_cast<int32_t>(out.size()), in.data(),
                          static_cast<int32_t>(in.size()), &err);
    // ICU reports the full length needed, so the second pass fits: twenty "ß" fold to 40 units,
    // while the first buffer holds 36.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
    out.resize(static_cast<std::size_t>(n));
    return to_utf8(out);
  }
  throw std::runtime_error("case mapping did not fit");
}

}  // namespace

std::string lower_case(std::string_view s) {
  return mapped(s, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    return u_strToLower(dst, cap, src, len, "", e);
  });
}

std::string fold_case(std::string_view s) {
  return mapped(s, [](UChar* dst, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
    // Full folding may lengthen the text, which is why mapped() can retry.
    return u_strFoldCase(dst, cap, src, len, U_FOLD_CASE_DEFAULT, e);
  });
}

}  // namespace valtemo
