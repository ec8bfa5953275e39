#pragma once
// Readers of typed and stored texts that every part of the program shares: one way to drop
// blanks, one way to read a whole number, one way to shorten a text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace valtemo {

// s without the white space at both ends: ASCII blanks and separators and the Unicode
// spaces (no-break space, em space, ideographic space...), those a Python strip() drops.
std::string_view trim_blanks(std::string_view s);

// What read_whole makes of a text of digits beyond the 64-bit range.
enum class OutOfRange { Refuse, Clamp };

// A whole number: blanks around it, an optional sign, ASCII decimal digits and nothing else.
// Nullopt for any other text. Beyond the 64-bit range: nullopt, or with Clamp the nearest end
// of the range (a count that a later range check refuses with its own sentence).
std::optional<std::int64_t> read_whole(std::string_view s,
                                       OutOfRange beyond = OutOfRange::Refuse);

// The first n code points of the UTF-8 text s. The cut never falls inside a sequence: a
// code point is its lead byte with the continuation bytes that follow it.
std::string_view first_code_points(std::string_view s, std::size_t n);

}  // namespace valtemo
