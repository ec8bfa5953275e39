// The shared text readers: blanks at both ends, whole numbers, cuts at a number of characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/text.h"

namespace valtemo {
namespace {

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

TEST(TrimBlanks, AsciiAndUnicodeSpacesAtBothEndsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  12,5 \t", "12,5"},
      {"\x1c\x1d\x1e\x1fx\x1f", "x"},  // the separators Python counts as white space
      {"\u00a0\u2003motivo do\u00a0estorno\u3000", "motivo do\u00a0estorno"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fx", "x"},
      {"x\u200b", "x\u200b"},  // a zero-width space is not white space
      {"ção", "ção"},
      {"\xc2", "\xc2"},  // a sequence cut short is kept, not misread
      {"💰 ", "💰"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_blanks(c.in), c.want) << c.in;
}

TEST(ReadWhole, SignDigitsAndBlanksOnly) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {" +7 ", 7},
      {"-7", -7},
      {"\u00a012\u3000", 12},
      {"9223372036854775807", MAX},
      {"-9223372036854775808", MIN},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"- 5", std::nullopt},
      {"1 000", std::nullopt},
      {"12abc", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"١٢", std::nullopt},  // other scripts' digits
  };
  for (const Case& c : cases) EXPECT_EQ(read_whole(c.in), c.want) << c.in;
}

TEST(ReadWhole, BeyondSixtyFourBitsIsRefusedOrClamped) {
  struct Case {
    std::string in;
    std::int64_t clamped;
  } cases[] = {
      {"9223372036854775808", MAX},
      {"-9223372036854775809", MIN},
      {"99999999999999999999999", MAX},
      {"-00000000000000000000000099999999999999999999", MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_whole(c.in), std::nullopt) << c.in;
    EXPECT_EQ(read_whole(c.in, OutOfRange::Clamp), c.clamped) << c.in;
  }
  EXPECT_EQ(read_whole("0000000000000000000000000042"), 42) << "leading zeros are no overflow";
  EXPECT_EQ(read_whole("99999999999999999999x", OutOfRange::Clamp), std::nullopt);
}

TEST(FirstCodePoints, CutsBetweenCharactersNeverInsideOne) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 99, "abc"},
      {"ação", 2, "aç"},
      {"€uro", 1, "€"},
      {"x💰nfo", 2, "x💰"},
      {"💰💰💰", 2, "💰💰"},
      {"🛍️x", 1, "🛍"},  // the variation selector is a code point of its own
  };
  for (const Case& c : cases) EXPECT_EQ(first_code_points(c.in, c.n), c.want) << c.in << " " << c.n;
}

TEST(FirstCodePoints, AnUpdateDetailOfManyEmojiKeepsWholeOnes) {
  std::string detail;
  for (int i = 0; i < 200; ++i) detail += i % 3 ? "💰" : "é";
  const std::string_view cut = first_code_points(detail, 160);
  std::size_t chars = 0;
  for (unsigned char c : cut) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 160u);
  // The next byte starts a character: nothing of one was left behind.
  ASSERT_LT(cut.size(), detail.size());
  EXPECT_NE(static_cast<unsigned char>(detail[cut.size()]) & 0xC0, 0x80);
}

}  // namespace
}  // namespace valtemo
