#pragma once
// JSON text of backup files, in the form the files users already have hold: UTF-8 written
// as itself, two-space indentation, reals in their shortest round-trip form (1000.0), and
// the bare words NaN, Infinity and -Infinity for reals that are not finite.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace valtemo {

// A text that cannot be read or written as JSON. The message is Portuguese, valid UTF-8 and
// never quotes the offending bytes.
class JsonTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Line break of the platform's text files: the returned text is meant to be written to the
// file byte for byte (binary mode), with no further translation.
#ifdef _WIN32
inline constexpr std::string_view JSON_NEWLINE = "\r\n";
#else
inline constexpr std::string_view JSON_NEWLINE = "\n";
#endif

// Every member and element on a line of its own, members in the document's order, no line
// break after the last one. JsonTextError for a text that is not valid UTF-8 and for
// values JSON cannot carry (binary data).
std::string backup_to_json_text(const nlohmann::ordered_json& doc);

// One JSON value, member order kept; a repeated key keeps its first place and its last value.
// Either line break is accepted. Refused with JsonTextError: a byte-order mark, invalid
// UTF-8, anything that is not JSON (besides NaN, Infinity and -Infinity), nesting deeper
// than 512 levels and integers outside the 64-bit signed range. A real too large for a
// double reads as an infinity, one too small as zero.
nlohmann::ordered_json parse_json_text(std::string_view text);

}  // namespace valtemo
