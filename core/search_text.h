#pragma once
// Case rules for searching typed text, on Unicode code points (ICU), so that accents,
// capitals and emoji compare as a reader expects.

#include <string>
#include <string_view>

namespace valtemo {

// s in lower case by the root locale's rules ("ÇÃO" -> "ção"). Invalid UTF-8 bytes
// become U+FFFD.
std::string lower_case(std::string_view s);

// s case-folded for caseless comparison ("Straße" -> "strasse"). Invalid UTF-8 bytes
// become U+FFFD.
std::string fold_case(std::string_view s);

}  // namespace valtemo
