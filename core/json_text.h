#pragma once
// JSON text of backup files, in the form the files users already have hold: UTF-8 written
// as itself, two-space indentation, reals in their shortest round-trip form (1000.0), and
// the bare words NaN, Infinity and -Infinity for reals that are not finite.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace valtemo {

// A text that cannot be read or written as JSON. The message is Portuguese, valid UTF-8 and
// never quotes the offending bytes.
class JsonTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Line break of the platform's text files: the returned text is meant to be written to the
// file byte for byte (binary mode), with no further translation.
inline constexpr std::string_view JSON_NEWLINE = platform::TEXT_NEWLINE;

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

// ---- The writer's and the reader's building blocks, for code that writes or reads a
// backup's text without a document in between. Their output and rules are those above.

// A text as a JSON string; JsonTextError when it is not valid UTF-8 (out is then unchanged).
void append_json_string(std::string& out, std::string_view s);
void append_json_real(std::string& out, double x);
void append_json_integer(std::string& out, std::int64_t n);
// A line break and the indentation of nesting level `level`.
void append_json_newline(std::string& out, int level);

// What the reader finds, in text order. A view is valid only during its call. Offsets are
// byte offsets into the whole text: `at` of a container's opening bracket, `end` just past
// its closing one. A handler may throw to stop the reading.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void null_value() = 0;
  virtual void bool_value(bool b) = 0;
  virtual void int_value(std::int64_t n) = 0;
  virtual void real_value(double x) = 0;
  virtual void string_value(std::string_view s) = 0;
  virtual void begin_object(std::size_t at) = 0;
  virtual void key(std::string_view k) = 0;  // each member's name, before its value
  virtual void end_object(std::size_t end) = 0;
  virtual void begin_array(std::size_t at) = 0;
  virtual void end_array(std::size_t end) = 0;
};

// Drops every event: for a caller that only asks whether, and how far, a text reads.
class IgnoredJsonEvents final : public JsonEvents {
 public:
  void null_value() override {}
  void bool_value(bool) override {}
  void int_value(std::int64_t) override {}
  void real_value(double) override {}
  void string_value(std::string_view) override {}
  void begin_object(std::size_t) override {}
  void key(std::string_view) override {}
  void end_object(std::size_t) override {}
  void begin_array(std::size_t) override {}
  void end_array(std::size_t) override {}
};

// The whole text, with every check and error of parse_json_text. Repeated keys reach the
// handler as they stand.
void read_json_text(std::string_view text, JsonEvents& h);
// The one value that starts at offset `at` of a text read_json_text accepted; returns the
// offset just past it.
std::size_t read_json_value(std::string_view text, std::size_t at, JsonEvents& h);
// The same value as a document, as parse_json_text would give it.
nlohmann::ordered_json parse_json_value(std::string_view text, std::size_t at);

}  // namespace valtemo
