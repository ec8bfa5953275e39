/*
 * Checks lowering and case folding of UTF-8 text, which work on whole characters, and what becomes
 * of bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/search_text.h"

namespace valtemo {
namespace {

TEST(SearchText, LowerAndFoldOnCodePoints) {
  struct Case {
    const char* in;
    const char* lower;
    const char* folded;
  } cases[] = {
      {"", "", ""},
      {"aluguel", "aluguel", "aluguel"},
      {"ALUGUEL Março", "aluguel março", "aluguel março"},
      {"ÇÃO ÉÊÍÓÚ", "ção éêíóú", "ção éêíóú"},
      {"Straße", "straße", "strasse"},            // folding, not lowering, expands ß
      {"💰 SALÁRIO 🏠", "💰 salário 🏠", "💰 salário 🏠"},  // four-byte characters kept whole
      {"[EXEC X] $Y {Z} \\ %", "[exec x] $y {z} \\ %", "[exec x] $y {z} \\ %"},
      {"İ", "i̇", "i̇"},                          // the root locale, not Turkish
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower_case(c.in), c.lower) << c.in;
    EXPECT_EQ(fold_case(c.in), c.folded) << c.in;
  }
}

TEST(SearchText, InvalidBytesBecomeReplacementCharacters) {
  // 0xFF can occur nowhere in UTF-8, and ED A0 BD encodes half of a surrogate pair, so each of
  // these four bytes becomes its own U+FFFD.
  const std::string bad = std::string("A") + "\xff" + "B" + "\xed\xa0\xbd";
  // The literal is split before "b" because b is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(lower_case(bad), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(fold_case(bad), lower_case(bad));
}

}  // namespace
}  // namespace valtemo
