/*
 * Turns an update server's reply into a version, notes and a download address, and decides whether
 * a version is newer. parse_update_manifest() accepts plain JSON or a script that assigns an
 * object; the script form is first rewritten into JSON. Both then pass through ManifestReader,
 * which keeps the top-level members known under some alias, and first_of() picks among them by
 * priority. The version must satisfy version_parts() and a non-empty address
 * is_allowed_download_address(), or the whole manifest is refused with a UserError.
 */
#include "core/update_manifest.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/text.h"

namespace valtemo {

namespace {

// Offset of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t first_invalid(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    // U8_NEXT moves i past the bad bytes, so the start is kept for the report.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return static_cast<std::size_t>(at);
  }
  return std::string_view::npos;
}

void require_utf8(std::string_view s) {
  if (std::size_t bad = first_invalid(s); bad != std::string_view::npos)
    throw UserError("A resposta do servidor não é texto UTF-8 válido (byte inválido na posição " +
                    std::to_string(bad) + ").");
}

// Unicode's White_Space property; unlike trim_blanks(), it leaves out the separators U+001C to
// U+001F.
bool white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// s (valid UTF-8) without Unicode white space at both ends.
std::string_view trim_white(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t start = 0, end = static_cast<std::int32_t>(s.size());
  while (start < end) {
    // A trial offset: start advances only once the character proves to be white space.
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(p, next, end, c);
    if (c < 0 || !white(c)) break;
    start = next;
  }
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    // Steps back over one whole character and does not go below start.
    U8_PREV(p, start, prev, c);
    if (c < 0 || !white(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Compiled once and never destroyed: a check still running while the process exits keeps
// using them.
const icu::RegexPattern& pattern(const char* text, std::uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexPattern* p =
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(text), flags, status);
  // The patterns are literals of this file, so a failure is a programming error and not a
  // UserError.
  if (U_FAILURE(status) || p == nullptr) throw std::logic_error("update manifest pattern");
  return *p;
}

// White space inside the patterns is Unicode's White_Space, as in trimming (ICU's own \s
// leaves out U+000B and U+0085).
#define WS "\\p{White_Space}"

// Matches a declaration such as const info = {...}; where the name is free. With DOTALL the group
// spans lines and runs to the last closing brace.
const icu::RegexPattern& declaration() {
  static const icu::RegexPattern& p = pattern(
      "(?:const|let|var)" WS "+[\\w\\$]+" WS "*=" WS "*(\\{.*\\})" WS "*;?" WS "*", UREGEX_DOTALL);
  return p;
}
// The same without a keyword, with an optional window. before the name.
const icu::RegexPattern& assignment() {
  static const icu::RegexPattern& p =
      pattern("(?:window\\.)?[\\w\\$]+" WS "*=" WS "*(\\{.*\\})" WS "*;?" WS "*", UREGEX_DOTALL);
  return p;
}
// The lookbehind requires a brace or comma before the key without consuming it, so the replacement
// leaves that character in place. A quoted key does not match, as the name must follow directly
// after optional white space.
const icu::RegexPattern& bare_key() {
  static const icu::RegexPattern& p = pattern("(?<=[\\{,])" WS "*([A-Za-z_\\$][\\w\\$]*)" WS "*:");
  return p;
}
// Captures the closing bracket, so that the replacement can drop the comma and keep the bracket.
const icu::RegexPattern& trailing_comma() {
  static const icu::RegexPattern& p = pattern("," WS "*([\\}\\]])");
  return p;
}
// ICU's \d takes the decimal digits of every script, which is why version_parts() converts them to
// ASCII.
const icu::RegexPattern& version_text() {
  static const icu::RegexPattern& p = pattern("\\d+(?:\\.\\d+)*");
  return p;
}

#undef WS

void check(UErrorCode status) {
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
}

// ICU's matcher refers to the input and does not copy it, so the string must outlive the matcher.
std::unique_ptr<icu::RegexMatcher> matcher(const icu::RegexPattern& p,
                                           const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p.matcher(input, status));
  check(status);
  return m;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The object text of the script form, or nullopt when neither form matches.
std::optional<icu::UnicodeString> script_object(const icu::UnicodeString& text) {
  for (const icu::RegexPattern* p : {&declaration(), &assignment()}) {
    auto m = matcher(*p, text);
    UErrorCode status = U_ZERO_ERROR;
    // matches() wants the whole text to fit, so other code after the object makes the form fail.
    if (m->matches(status)) {
      icu::UnicodeString object = m->group(1, status);
      check(status);
      return object;
    }
    // matches() also returns false on an ICU error; this keeps such an error from passing as a
    // mere mismatch.
    check(status);
  }
  return std::nullopt;
}

icu::UnicodeString replace_all(const icu::RegexPattern& p, const icu::UnicodeString& text,
                               const char* replacement) {
  auto m = matcher(p, text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  check(status);
  return out;
}

// A top-level member value, as far as the aliases care.
struct Member {
  // Number also covers booleans, and Other stands for a nested object or array.
  enum Kind { Null, Text, Number, Other } kind = Other;
  std::string text;  // a text, or a number's text form
};

// The order of these lists is the priority: first_of() returns the first alias that holds a usable
// value, wherever it stands in the document.
constexpr std::array<std::string_view, 4> VERSION_KEYS = {"versao", "version", "latestVersion",
                                                          "ultimaVersao"};
constexpr std::array<std::string_view, 6> NOTES_KEYS = {"novidades", "notas",     "notes",
                                                        "changelog", "descricao", "description"};
constexpr std::array<std::string_view, 5> DOWNLOAD_KEYS = {"download", "downloadUrl", "urlDownload",
                                                           "url", "link"};

bool is_alias(std::string_view k) {
  auto in = [k](const auto& keys) {
    for (std::string_view a : keys)
      if (a == k) return true;
    return false;
  };
  return in(VERSION_KEYS) || in(NOTES_KEYS) || in(DOWNLOAD_KEYS);
}

// Keeps only the top-level members that an alias names; a repeated key keeps its last value.
class ManifestReader : public JsonEvents {
 public:
  bool top_is_object = false;
  std::map<std::string, Member, std::less<>> members;

  void null_value() override { scalar({Member::Null, {}}); }
  // Counted as a number, so a version of true is refused as an invalid version and not reported as
  // missing.
  void bool_value(bool b) override { scalar({Member::Number, b ? "True" : "False"}); }
  void int_value(std::int64_t n) override { scalar({Member::Number, std::to_string(n)}); }
  void real_value(double x) override { scalar({Member::Number, real_version_text(x)}); }
  void string_value(std::string_view s) override { scalar({Member::Text, std::string(s)}); }
  void begin_object(std::size_t) override { open(true); }
  void end_object(std::size_t) override { --depth_; }
  void begin_array(std::size_t) override { open(false); }
  void end_array(std::size_t) override { --depth_; }
  void key(std::string_view k) override {
    // Depth 1 is the inside of the top-level value. Keys further down are ignored and leave key_
    // and wanted_ as they were.
    if (depth_ == 1) {
      key_ = std::string(k);
      wanted_ = is_alias(k);
    }
  }

 private:
  void scalar(Member m) {
    // top_is_object keeps out the elements of a top-level array, which are at depth 1 as well.
    if (depth_ == 1 && top_is_object && wanted_) members[key_] = std::move(m);
  }
  // A nested container is recorded as Other while the depth is still that of its parent, so it
  // replaces an earlier value of the same key. The depth rises afterwards, and end_object() or
  // end_array() lowers it again.
  void open(bool object) {
    if (depth_ == 0)
      top_is_object = object;
    else
      scalar({Member::Other, {}});
    ++depth_;
  }

  int depth_ = 0;
  std::string key_;
  bool wanted_ = false;
};

// Skips aliases whose value has an unusable kind, so a null versao gives way to version. The
// result points into r.members and is valid as long as the reader is.
template <std::size_t N>
const Member* first_of(const ManifestReader& r, const std::array<std::string_view, N>& keys,
                       bool numbers_too) {
  for (std::string_view k : keys) {
    auto it = r.members.find(k);
    if (it == r.members.end()) continue;
    const Member& m = it->second;
    if (m.kind == Member::Text || (numbers_too && m.kind == Member::Number)) return &m;
  }
  return nullptr;
}

// Touches ASCII letters only, whatever the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

}  // namespace

// Writes a JSON number as version text. Scientific to_chars() supplies the digits and the
// exponent, and the branches below place the decimal point. The text comes from the value, not
// from how it was typed: a number sent as 1.10 gives "1.1".
std::string real_version_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  // Without a precision, to_chars() gives the fewest digits that read back as the same double.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
  std::string_view s(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  std::string out;
  if (s.front() == '-') {
    out = "-";
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  std::string_view exp_text = s.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const auto n = static_cast<int>(digits.size());
  // Exponents from -4 to 15 are written out in full; beyond them the exponent form stays, so 1e16
  // gives "1e+16".
  if (exp < -4 || exp >= 16) {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    std::string e_digits = std::to_string(exp < 0 ? -exp : exp);
    // The exponent has at least two digits: 0.00001 gives "1e-05".
    if (e_digits.size() < 2) e_digits.insert(0, "0");
    out += e_digits;
  } else if (exp < 0) {
    // 0.05 has digits "5" and exponent -2: one zero goes after the point.
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  } else if (n <= exp + 1) {
    // 120 has digits "12" and exponent 2: one zero fills the units, then ".0" is added.
    out += digits + std::string(static_cast<std::size_t>(exp + 1 - n), '0') + ".0";
  } else {
    // 12.5 has digits "125" and exponent 1, so the point goes after two digits.
    out += digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
           digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

// Splits a version into its numbers, kept as ASCII digit text so that no length can overflow: "
// v1.02.0" gives "1", "2", "0". Throws UserError when the text is not digits separated by single
// dots.
std::vector<std::string> version_parts(std::string_view version) {
  if (first_invalid(version) != std::string_view::npos) throw UserError(VERSION_INVALID);
  std::string_view t = trim_white(version);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(t.data(), static_cast<std::int32_t>(t.size())));
  auto m = matcher(version_text(), u);
  UErrorCode status = U_ZERO_ERROR;
  if (!m->matches(status)) {
    // An ICU failure also ends up here and must not be reported as an invalid version.
    check(status);
    throw UserError(VERSION_INVALID);
  }
  // Starts with one empty part; the pattern guarantees at least one digit for it and after each
  // dot.
  std::vector<std::string> parts(1);
  for (std::int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (c == '.') {
      parts.emplace_back();
      continue;
    }
    std::string& part = parts.back();
    const auto digit = static_cast<char>('0' + u_charDigitValue(c));
    if (part == "0") part.clear();  // leading zeros do not count
    part += digit;
  }
  return parts;
}

// Compares number by number from the left; the first difference decides. Throws UserError when
// either version is invalid.
bool is_newer_version(std::string_view remote, std::string_view installed) {
  std::vector<std::string> a = version_parts(remote);
  std::vector<std::string> b = version_parts(installed);
  const std::size_t n = std::max(a.size(), b.size());
  // Missing numbers count as zero, so 1.2 and 1.2.0 are equal.
  a.resize(n, "0");
  b.resize(n, "0");
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // Without leading zeros the longer number is the larger one.
    if (a[i].size() != b[i].size()) return a[i].size() > b[i].size();
    // Digit texts of equal length sort as their numbers do. Length was settled just before, which
    // is what makes 1.10 newer than 1.9.
    return a[i] > b[i];
  }
  return false;
}

// Accepts an https address whose host is the domain itself or a subdomain of it. Only the host is
// lowered, so the domain must be given in lower case.
bool is_allowed_download_address(std::string_view address, std::string_view domain) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(address.data());
  const auto n = static_cast<std::int32_t>(address.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Refused anywhere in the address, not just in the host: browsers read a backslash as a slash,
    // so the host they see could differ from the one checked below.
    if (c < 0 || c == '\\' || white(c) || u_charType(c) == U_CONTROL_CHAR) return false;
  }
  constexpr std::string_view scheme = "https://";
  if (address.size() < scheme.size() || lower_ascii(address.substr(0, scheme.size())) != scheme)
    return false;
  std::string_view authority = address.substr(scheme.size());
  // The authority ends at the first slash, question mark or hash.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // What stands before the last @ is user information and not the host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return false;
  for (char c : host)
    if (!host_char(c)) return false;
  const std::string h = lower_ascii(host);
  const std::string d(domain);
  // The character before the suffix must be a dot, so a longer name that merely ends in the same
  // letters is refused. The size test keeps that index in range and asks for at least one
  // character before the dot.
  return h == d || (h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
                    h[h.size() - d.size() - 1] == '.');
}

UpdateManifest parse_update_manifest(std::string_view text) {
  require_utf8(text);
  std::string_view t = trim_white(text);
  while (t.substr(0, BOM.size()) == BOM) t.remove_prefix(BOM.size());

  std::string document;
  // An opening brace means plain JSON, which goes to the reader without the key and comma repairs
  // of the script form.
  if (!t.empty() && t.front() == '{') {
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    document = std::string(trim_white(t));
  } else {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(t.data(), static_cast<std::int32_t>(t.size())));
    std::optional<icu::UnicodeString> object = script_object(u);
    if (!object) throw UserError(MANIFEST_NOT_RECOGNISED);
    // Quotes bare keys, then drops trailing commas: {versao: "1.2",} becomes { "versao": "1.2"}.
    icu::UnicodeString quoted = replace_all(bare_key(), *object, " \"$1\":");
    document = utf8(replace_all(trailing_comma(), quoted, "$1"));
  }

  ManifestReader reader;
  read_json_text(document, reader);
  // Also refuses a lone text or number, for which the flag was never set.
  if (!reader.top_is_object) throw UserError(MANIFEST_INVALID);

  const Member* version = first_of(reader, VERSION_KEYS, true);
  if (!version) throw UserError(MANIFEST_NO_VERSION);
  // Called for its exception alone; the result keeps the version text as it was sent, a leading v
  // included.
  version_parts(version->text);

  UpdateManifest result;
  result.version = version->text;
  if (const Member* notes = first_of(reader, NOTES_KEYS, false))
    result.notes = std::string(first_code_points(notes->text, UPDATE_NOTES_LIMIT));
  if (const Member* download = first_of(reader, DOWNLOAD_KEYS, false))
    result.download = download->text;
  // A manifest without an address is accepted; one with a refused address fails as a whole.
  if (!result.download.empty() && !is_allowed_download_address(result.download))
    throw UserError(DOWNLOAD_NOT_ALLOWED);
  return result;
}

// Drops one byte order mark before checking, so a position in the error message counts from the
// byte after it.
std::string decode_update_body(std::string_view bytes) {
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  require_utf8(bytes);
  return std::string(bytes);
}

// Accepts malformed text, since it prepares the detail of an error: bad bytes become U+FFFD
// instead of raising another error, and the result is cut to the limit in code points.
std::string update_error_detail(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    // Start of the current character, so that a valid one can be copied byte for byte.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0)
      clean += "\xEF\xBF\xBD";
    else
      clean.append(text.data() + at, static_cast<std::size_t>(i - at));
  }
  return std::string(first_code_points(clean, UPDATE_DETAIL_LIMIT));
}

}  // namespace valtemo
