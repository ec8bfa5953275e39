/*
 * Checks how amounts, months, dates and card colours are read from text or stored values and
 * written back for display. Most tests walk a table whose rows pair one input with its exact
 * answer, so a changed rule shows up as a failing row that prints its input. The error type is
 * part of what is checked: numbers fail with ConversionError, stored month and date keys with
 * FormatError, typed dates and months with UserError and one fixed message. The tests share
 * constants and two helpers but no changing state, except the process-wide C locale, which the one
 * test that switches it puts back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cctype>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/values.h"

namespace valtemo {
namespace {

// Compared as whole strings, so the wording shown to the user is fixed here as well as the error
// type.
constexpr const char* BAD_DATE = "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026).";
constexpr const char* BAD_MONTH = "Mês inválido. Use MM/AAAA (ex.: 09/2026).";
const double INF = std::numeric_limits<double>::infinity();

// Runs f and gives the message of the E it throws. E comes first so that a caller names it and F
// is deduced. An exception of another type is not caught here and fails the test; no exception
// gives a marker that equals none of the expected messages.
template <class E, class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

// The double that the two-decimal text of x reads back as.
double cents_of(double x) {
  // Large enough for any finite double: the greatest has 309 digits before the point, and sign,
  // point and two decimals bring it to 313 characters.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2).ptr;
  double r = 0;
  // to_chars rounds the exact binary value and from_chars takes the nearest double, neither
  // looking at the locale, so the expected amount is reached without money() or num().
  std::from_chars(buf, end, r);
  return r;
}

// ---- money ----

TEST(Money, FormatsAmounts) {
  // An exact -0.0 loses its sign, but -0.004 keeps it after rounding to zero. Decimal literals are
  // rarely exact: 0.005 is stored slightly above the half cent and gives 0,01, while 1.115 is
  // stored slightly below and gives 1,11. Only values such as 0.125 are true ties.
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.0, "R$ 0,00"},
      {-0.0, "R$ 0,00"},
      {1234.56, "R$ 1.234,56"},
      {-1234.5, "R$ -1.234,50"},
      {1234567.891, "R$ 1.234.567,89"},
      {-0.004, "R$ -0,00"},
      {0.004, "R$ 0,00"},
      {0.005, "R$ 0,01"},
      {1e20, "R$ 100.000.000.000.000.000.000,00"},
      {1.0, "R$ 1,00"},
      {12.3, "R$ 12,30"},
      {999.0, "R$ 999,00"},
      {1000.0, "R$ 1.000,00"},
      {-999999.999, "R$ -1.000.000,00"},
      {100000.0, "R$ 100.000,00"},
      // Rounding of the exact binary value, ties to even.
      {0.125, "R$ 0,12"},
      {0.375, "R$ 0,38"},
      {2.675, "R$ 2,67"},
      {1.115, "R$ 1,11"},
      {0.615, "R$ 0,61"},
      {999.995, "R$ 1.000,00"},
      {-2.675, "R$ -2,67"},
      {INF, "R$ inf"},
      {-INF, "R$ -inf"},
      {std::numeric_limits<double>::quiet_NaN(), "R$ nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "R$ nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.v), c.want) << c.v;
}

TEST(Money, LargestDoubleIsWrittenInFull) {
  std::string s = money(std::numeric_limits<double>::max());
  EXPECT_EQ(s.substr(0, 11), "R$ 179.769.");
  EXPECT_EQ(s.substr(s.size() - 3), ",00");
  // 309 digits in groups of three: 102 separators.
  EXPECT_EQ(s.size(), 3 + 309 + 102 + 3);
}

TEST(Money, ReadsValues) {
  // Null and empty text count as zero. Other text is read by the plain grammar, with a point for
  // decimals, and not by the rules for typed money: "12.5" is twelve and a half here, and "1,5" is
  // refused below.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(), "R$ 0,00"},
      {Value(""), "R$ 0,00"},
      {Value(0), "R$ 0,00"},
      {Value(-0.0), "R$ 0,00"},
      {Value("12.5"), "R$ 12,50"},
      {Value(" -1234.5 "), "R$ -1.234,50"},
      {Value("+3"), "R$ 3,00"},
      {Value("1e3"), "R$ 1.000,00"},
      {Value("inf"), "R$ inf"},
      {Value(1234), "R$ 1.234,00"},
      {Value(2.675), "R$ 2,67"},
  };
  for (const auto& c : cases) EXPECT_EQ(money(c.v), c.want);
}

TEST(Money, UnreadableTextIsAConversionErrorNamingIt) {
  EXPECT_EQ(error_text<ConversionError>([] { money(Value("abc")); }),
            "Não foi possível ler “abc” como número.");
  // A lone blank is an error although empty text is zero.
  for (const char* bad : {" ", "1,5", "R$ 10", "0x10", "1.2.3"})
    EXPECT_THROW(money(Value(bad)), ConversionError) << bad;
}

// ---- num and the plain reading ----

TEST(Num, ReadsMoneyInput) {
  // A comma decides the reading. With one, points and spaces are dropped and the comma becomes the
  // decimal point: "1.234,56" becomes 1234.56, and "12,345.67" becomes 12.34567. Without one the
  // text is read plainly, so "1.000" is one, not a thousand.
  struct Case {
    const char* s;
    double want;
  } cases[] = {
      {"1.234,56", 1234.56},
      {"R$ 1.234,56", 1234.56},
      {"R$1.234,56", 1234.56},
      {"1 234,56", 1234.56},
      {"R$ -1.234,50", -1234.5},
      {"-5,5", -5.5},
      {",5", 0.5},
      {"1.000", 1.0},
      {"10", 10.0},
      {"  12,5  ", 12.5},
      {"\t12,5\n", 12.5},
      {"", 0.0},
      {"12,345.67", 12.34567},
      {"1234.56", 1234.56},
      {"  7  ", 7.0},
      {"+2,5", 2.5},
      {"1,5e2", 150.0},
      {"R$ 1.000.000,00", 1000000.0},
      {"10,", 10.0},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.s), c.want) << c.s;
}

TEST(Num, UnreadableTextIsAConversionError) {
  // "R$ 10" and "12 34" fail because they have no comma: the prefix and inner spaces are accepted
  // only in the form with a comma.
  for (const char* bad : {" ", "R$ 10", "1,2,3", "abc", "R$", ",", "1,5 R", "R$ 1,0 0x", "0x1A",
                          "1e", "12 34", "--1", "1_000", "R$ 1.234,56 reais"})
    EXPECT_THROW(num(bad), ConversionError) << bad;
  // The reader names the text as it was typed, in Portuguese, cut after 40 code points.
  const std::string forty = "ç" + std::string(39, 'x');
  // The forty code points take 41 bytes, since "ç" needs two, so a limit counted in bytes would
  // wrongly shorten the fourth row. In the fifth, "y,1" goes beyond the limit and an ellipsis
  // takes its place.
  const struct {
    std::string typed, said;
  } said[] = {
      {"R$ 10", "Não foi possível ler “R$ 10” como número."},
      {"1,2,3", "Não foi possível ler “1,2,3” como número."},
      {"R$ 1.234,56 reais", "Não foi possível ler “R$ 1.234,56 reais” como número."},
      {forty, "Não foi possível ler “" + forty + "” como número."},
      {forty + "y,1", "Não foi possível ler “" + forty + "…” como número."},
      {"   ", "Informe um número."},
  };
  for (const auto& c : said)
    EXPECT_EQ(error_text<ConversionError>([&] { num(c.typed); }), c.said) << c.typed;
  // The second argument selects the wording for whole numbers; with empty text the message asks
  // for a number instead of quoting nothing.
  EXPECT_EQ(unreadable_number("2.5", true), "Não foi possível ler “2.5” como número inteiro.");
  EXPECT_EQ(unreadable_number("", true), "Informe um número inteiro.");
}

TEST(Num, WordsAndValues) {
  EXPECT_EQ(num("inf"), INF);
  EXPECT_EQ(num("-Infinity"), -INF);
  EXPECT_TRUE(std::isnan(num("nan")));
  EXPECT_TRUE(std::isnan(num("NaN")));

  EXPECT_EQ(num(Value()), 0.0);
  EXPECT_EQ(num(Value("")), 0.0);
  EXPECT_EQ(num(Value(0)), 0.0);
  // 0.0 and -0.0 compare equal, so the lost sign has to be checked by itself.
  EXPECT_FALSE(std::signbit(num(Value(-0.0))));
  EXPECT_EQ(num(Value(42)), 42.0);
  EXPECT_EQ(num(Value(-2.5)), -2.5);
  EXPECT_EQ(num(Value("1.234,56")), 1234.56);
  EXPECT_THROW(num(Value("abc")), ConversionError);
}

TEST(PlainNumber, Grammar) {
  // A number needs a digit on at least one side of the point, and an exponent needs digits of its
  // own. Blanks are allowed only around the text, and hexadecimal and digit separators are
  // refused.
  struct Case {
    const char* s;
    std::optional<double> want;
  } cases[] = {
      {"1", 1.0},
      {"+1", 1.0},
      {"-1", -1.0},
      {" 1e3 ", 1000.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1E-2", 0.01},
      {"1e+2", 100.0},
      {"007", 7.0},
      {"Infinity", INF},
      {"+INF", INF},
      {"-inf", -INF},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x10", std::nullopt},
      {"0X1p3", std::nullopt},
      {"1_000", std::nullopt},
      {"1 2", std::nullopt},
      {"1,5", std::nullopt},
      {"+-1", std::nullopt},
      {"infinit", std::nullopt},
      {"nana", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plain_number(c.s), c.want) << "'" << c.s << "'";
  // NaN equals nothing, itself included, so it cannot be a row of the table.
  auto nan = parse_plain_number("-nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // Unlike num() on a stored -0.0, the plain reader keeps the sign of zero.
  auto negzero = parse_plain_number("-0");
  ASSERT_TRUE(negzero);
  EXPECT_TRUE(*negzero == 0.0 && std::signbit(*negzero));
}

TEST(PlainNumber, OutOfRangeOverflowsOrUnderflows) {
  // Out-of-range text is still a number: it becomes infinity or zero, not nullopt. The exponent
  // alone does not settle which: "0.001e312" is 1e309 and overflows, while "0e99999" is zero. Some
  // exponents here do not even fit in 64 bits.
  std::string hundreds_of_digits = "1" + std::string(400, '0');
  std::string tiny = "0." + std::string(400, '0') + "1";
  struct Case {
    std::string s;
    double want;
  } cases[] = {
      {"1e400", INF},
      {"-1e400", -INF},
      {"1e99999999999999999999", INF},
      {"0.001e312", INF},
      {hundreds_of_digits, INF},
      {"1e-400", 0.0},
      {"1e-99999999999999999999", 0.0},
      {"1000e-323", 1e-320},  // a denormal still reads as itself
      {tiny, 0.0},
      {"0e99999", 0.0},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plain_number(c.s), c.want) << c.s;
  auto neg_tiny = parse_plain_number("-1e-400");
  ASSERT_TRUE(neg_tiny);
  EXPECT_TRUE(*neg_tiny == 0.0 && std::signbit(*neg_tiny));
  EXPECT_EQ(num("1e400"), INF);
  EXPECT_EQ(money(Value("-1e400")), "R$ -inf");
}

TEST(Num, ReadsBackEveryMoneyTextAsItsAmountInCents) {
  // Besides ties and negative amounts that round to zero, the list has 2^53 + 1, which no double
  // holds and which is stored as 2^53.
  std::vector<double> xs = {0.125, 0.375, 2.675, 1.115, 0.615, 999.995, -0.004, -0.005,
                            1e15 + 0.3, 123456789012.345, 9007199254740993.0, 1e20, 5e-324};
  // Steps of a tenth of a cent from -20 to 20 pass over every half cent in that range, where
  // rounding is most delicate.
  for (int i = -20000; i <= 20000; ++i) xs.push_back(i * 0.001);
  for (int i = -3000; i <= 3000; ++i) xs.push_back(i * 7.77);
  // A fixed seed repeats the same amounts on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20260925);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-4, 15);
  for (int i = 0; i < 20000; ++i) xs.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  for (double x : xs) {
    std::string text = money(x);
    double back = num(text);
    // ASSERT stops at the first mismatch instead of reporting thousands. It compares by value, so
    // the sign of a zero is not checked here.
    ASSERT_EQ(back, cents_of(x)) << x << " -> " << text;
  }
}

TEST(Num, IgnoresTheCLocale) {
  // Copied because a later setlocale call may overwrite the string the pointer refers to.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  int tried = 0;
  // Systems spell the same locale differently, so both forms are tried. These locales use a
  // decimal comma, which would show in any step that followed the C locale.
  for (const char* name : {"pt_BR.UTF-8", "de_DE.UTF-8", "pt_BR.utf8", "de_DE.utf8"}) {
    if (!std::setlocale(LC_NUMERIC, name)) continue;
    ++tried;
    EXPECT_EQ(money(1234.5), "R$ 1.234,50") << name;
    EXPECT_EQ(money(2.675), "R$ 2,67") << name;
    EXPECT_EQ(money(Value("12.5")), "R$ 12,50") << name;
    EXPECT_EQ(num("1.234,56"), 1234.56) << name;
    EXPECT_EQ(num("1234.56"), 1234.56) << name;
    EXPECT_EQ(num("1.000"), 1.0) << name;
    EXPECT_EQ(parse_plain_number("0.5"), 0.5) << name;
    EXPECT_EQ(parse_plain_number("0,5"), std::nullopt) << name;
  }
  // Must come before the skip, which returns from the test. The checks in the loop are EXPECT for
  // the same reason: a failed ASSERT would return with the locale still changed.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (tried == 0) GTEST_SKIP() << "no pt_BR or de_DE locale on this machine";
}

// ---- months ----

TEST(MonthLabel, NamesTheMonth) {
  // Looser than is_month_key(): a one-digit month and blanks around either part are accepted. The
  // year is written as a number, so "0999" shows as 999, where br_month() pads it to four digits.
  struct Case {
    const char* m;
    const char* want;
  } cases[] = {
      {"2026-09", "SETEMBRO 2026"}, {"2026-03", "MARÇO 2026"},     {"2026-01", "JANEIRO 2026"},
      {"2026-12", "DEZEMBRO 2026"}, {"0999-09", "SETEMBRO 999"},   {"2026-9", "SETEMBRO 2026"},
      {" 2026 - 09 ", "SETEMBRO 2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(month_label(c.m), c.want) << c.m;
  for (const char* bad : {"2026-13", "2026-00", "2026", "2026-09-01", "abc-09", "", "2026-",
                          "-2026-09", "2026-x9", "09/2026", "2026-1.5"})
    EXPECT_THROW(month_label(bad), FormatError) << bad;
}

TEST(BrMonth, WritesMMAAAA) {
  EXPECT_EQ(br_month("2026-09"), "09/2026");
  EXPECT_EQ(br_month("2026-12"), "12/2026");
  EXPECT_EQ(br_month("999-9"), "09/0999");
  for (const char* bad : {"2026", "2026-09-01", "", "x-09", "09/2026", "2026-"})
    EXPECT_THROW(br_month(bad), FormatError) << bad;
}

TEST(AddMonth, MovesByWholeMonthsClampingTheDay) {
  // The day is clamped once, in the target month: 31 January plus two months is 31 March, not 28.
  // For "2026-10-31" and 239, month index 9 plus 239 is 248, or 20 years and index 8: September
  // 2046, where 31 becomes 30. Clamping cannot be undone by moving back.
  struct Case {
    const char* d;
    int n;
    const char* want;
  } cases[] = {
      {"2025-12-10", 1, "2026-01-10"},  {"2025-01-31", 13, "2026-02-28"},
      {"2026-09-01", -12, "2025-09-01"}, {"2026-01-15", -1, "2025-12-15"},
      {"2026-01-31", 1, "2026-02-28"},   {"2026-01-31", 2, "2026-03-31"},
      {"2028-01-31", 1, "2028-02-29"},   {"2026-03-31", -1, "2026-02-28"},
      {"1900-01-29", 1, "1900-02-28"},   {"2000-01-29", 1, "2000-02-29"},
      {"2026-09-25", 0, "2026-09-25"},   {"2026-01-15", -25, "2023-12-15"},
      {"2026-01-15", -13, "2024-12-15"}, {"2026-09-30", 1200, "2126-09-30"},
      {"2026-09-01", 1, "2026-10-01"},   {"2025-12-01", 1, "2026-01-01"},
      {"2026-01-01", -1, "2025-12-01"},  {"0999-12-31", 1, "1000-01-31"},
      {"2026-10-31", 239, "2046-09-30"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_month(c.d, c.n), c.want) << c.d << " " << c.n;
  // Only the stored year-month-day form is taken here; dates as typed go through iso_date() first.
  for (const char* bad : {"2026-09", "2026/09/01", "", "2026-09-01-1", "x-09-01", "2026-09-",
                          "25/09/2026", "2026-09-01T10:00"})
    EXPECT_THROW(add_month(bad, 1), FormatError) << bad;
}

// ---- dates ----

TEST(ValidDate, AcceptsTypedAndStoredForms) {
  // Typed dates may have one-digit days and months but need a four-digit year. The stored form is
  // accepted with or without hyphens, and blanks around the text are dropped.
  struct Case {
    const char* s;
    const char* iso;
  } cases[] = {
      {"25/09/2026", "2026-09-25"}, {"5/9/2026", "2026-09-05"},   {"05/9/2026", "2026-09-05"},
      {"1/1/2026", "2026-01-01"},   {" 25/09/2026 ", "2026-09-25"}, {"2026-09-25", "2026-09-25"},
      {"20260925", "2026-09-25"},   {"29/02/2028", "2028-02-29"},   {"25/09/0999", "0999-09-25"},
      {"31/12/9999", "9999-12-31"}, {"01/01/0001", "0001-01-01"},   {"29/02/2000", "2000-02-29"},
      {"\t2026-09-25\n", "2026-09-25"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_date(c.s), c.iso) << c.s;
  EXPECT_EQ(valid_date("1/1/2026"), (Date{2026, 1, 1}));
  EXPECT_EQ(valid_date("25/09/0999"), (Date{999, 9, 25}));
}

TEST(ValidDate, RefusesEverythingElse) {
  // The short fields allowed with slashes are refused with hyphens, as in "2026-9-25". The day
  // must exist in its month and year, and year 0 is refused in each form.
  for (const char* bad :
       {"25/09/26", "25/09/2026 10:30", "2026-9-25", "25-09-2026", "2026-09-25T10:30:00", "",
        "   ", "31/02/2026", "29/02/2026", "29/02/1900", "00/09/2026", "01/00/2026",
        "01/01/0000", "0000-01-01", "00000101", "32/01/2026", "01/13/2026", "001/09/2026",
        "25/09/02026", "/09/2026", "25//2026", "2026-02-30", "2026-W39-5", "2026W395",
        "+2026-09-25", "2026092", "202609250", "2026-09", "x25/09/2026", "25/09/2026/",
        "25.09.2026", "2026-09-25Z", "2026-0a-25", "+5/9/2026", " 5/ 9/2026"})
    EXPECT_EQ(error_text<UserError>([&] { valid_date(bad); }), BAD_DATE) << "'" << bad << "'";
}

TEST(ValidDate, Values) {
  EXPECT_EQ(valid_date(Value("25/09/2026")), (Date{2026, 9, 25}));
  EXPECT_EQ(iso_date(Value("20260925")), "2026-09-25");
  EXPECT_EQ(error_text<UserError>([] { valid_date(Value()); }), BAD_DATE);
  // The same digits are a date as text but not as a number.
  EXPECT_EQ(error_text<UserError>([] { valid_date(Value(20260925)); }), BAD_DATE);
  EXPECT_EQ(error_text<UserError>([] { iso_date(Value(1.5)); }), BAD_DATE);
  Date d{2026, 9, 25};
  EXPECT_EQ(valid_date(d), d);
  EXPECT_EQ(iso_date(d), "2026-09-25");
  EXPECT_EQ(iso_date(Date{999, 1, 2}), "0999-01-02");
}

TEST(ParseMonth, AcceptsMMAAAAAndKeys) {
  // "9 /2026" and "+9/2026" pass where "9/2026" does not: the typed form needs two characters
  // before the slash, which are then read as a number that may carry a blank or a sign.
  struct Case {
    const char* s;
    const char* want;
  } cases[] = {
      {"09/2026", "2026-09"}, {"  09/2026  ", "2026-09"}, {"2026-09", "2026-09"},
      {"09/1999", "1999-09"}, {"9 /2026", "2026-09"},     {"12/9999", "9999-12"},
      {"01/0001", "0001-01"}, {"09/0999", "0999-09"},     {"+9/2026", "2026-09"},
      {"0999-09", "0999-09"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_month(c.s), c.want) << c.s;
  EXPECT_EQ(parse_month(Value("09/2026")), "2026-09");
}

TEST(ParseMonth, RefusesEverythingElse) {
  for (const char* bad :
       {"9/2026", "09/26", "13/2026", "00/2026", "2026/09", "2026-9", "2026-13", "09/2026/1",
        "2026-09-01", "", "   ", "09/0000", "0000-09", "ab/2026", "09/20x6", "-1/2026",
        "2026-00", "092026", "09-2026", "2026_09", "09/ 2026"})
    EXPECT_EQ(error_text<UserError>([&] { parse_month(bad); }), BAD_MONTH) << "'" << bad << "'";
  EXPECT_EQ(error_text<UserError>([] { parse_month(Value()); }), BAD_MONTH);
  EXPECT_EQ(error_text<UserError>([] { parse_month(Value(202609)); }), BAD_MONTH);
}

TEST(Br, ShowsStoredDatesAndLeavesTheRest) {
  // Display never fails: text that is not exactly a stored date comes back unchanged, including
  // impossible days. Blanks are not trimmed either, unlike in valid_date().
  struct Case {
    const char* d;
    const char* want;
  } cases[] = {
      {"2026-09-25", "25/09/2026"},
      {"20260925", "25/09/2026"},
      {"0999-09-05", "05/09/0999"},
      {"2026-09", "2026-09"},
      {"2026-09-25T10:30:00", "2026-09-25T10:30:00"},
      {"", ""},
      {"abc", "abc"},
      {"2026-02-30", "2026-02-30"},
      {" 2026-09-25", " 2026-09-25"},
      {"25/09/2026", "25/09/2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(br(c.d), c.want) << c.d;
  EXPECT_EQ(br(Value()), "");
  EXPECT_EQ(br(Value("2026-09-25")), "25/09/2026");
  EXPECT_EQ(br(Value(7)), "7");
}

// ---- card colours ----

TEST(CardTextColor, PicksDarkOnLightColours) {
  // The greys mark the limit: a0 (160) in each channel still takes white text, a1 (161) takes
  // dark. Channels do not weigh alike, since full green alone takes dark text and full red does
  // not. Text that cannot be read as a colour falls back to white.
  struct Case {
    const char* c;
    const char* want;
  } cases[] = {
      {"#0066cc", "white"},   {"#FFFF71", "#17291e"},   {"#00ff00", "#17291e"},
      {"#ff0000", "white"},   {"0066cc", "white"},      {"#abc", "white"},
      {"#a0a0a0", "white"},   {"#a1a1a1", "#17291e"},   {"##ffffff", "#17291e"},
      {"#ffffff00", "#17291e"}, {"#FFFFFF", "#17291e"}, {"", "white"},
      {"#", "white"},         {"white", "white"},       {"#gg0000", "white"},
      {"#ffff", "white"},     {"#fffff", "#17291e"},    {"#12345", "white"},
      {"#F8DA45", "#17291e"}, {"#003b12", "white"},     {"#ff ff ff", "white"},
  };
  for (const auto& c : cases) EXPECT_EQ(card_text_color(c.c), c.want) << c.c;
  EXPECT_EQ(card_text_color(Value()), "white");
  // A number is not read as a colour, even when its hexadecimal digits would make a light one.
  EXPECT_EQ(card_text_color(Value(0xffffff)), "white");
  EXPECT_EQ(card_text_color(Value("#ffffff")), "#17291e");
}

// ---- calendar and clock ----

TEST(MonthKey, Shape) {
  // Only the shape and the month's range count, so year 0000 passes here although parse_month()
  // refuses it. "+026-09" has the right length and fails because each place must hold a digit.
  for (const char* good : {"2026-09", "0001-01", "9999-12", "0000-01"})
    EXPECT_TRUE(is_month_key(good)) << good;
  for (const char* bad : {"2026-9", "2026-13", "2026-00", "2026/09", "202-09", "2026-09-01", "",
                          " 2026-09", "+026-09", "2026-+9", "20a6-09"})
    EXPECT_FALSE(is_month_key(bad)) << bad;
}

// Typed text copied from elsewhere often carries no-break or other Unicode spaces around it;
// every reader drops them the one same way, and none inside the text.
TEST(Readers, DropUnicodeBlanksAroundTheTextOnly) {
  EXPECT_EQ(num("\u00a012,5\u3000"), 12.5);
  EXPECT_EQ(num("\u2003 1234.5 \u00a0"), 1234.5);
  // An ordinary space in this position is accepted, as in "1 234,56"; a no-break space is dropped
  // only at the ends.
  EXPECT_THROW(num("1\u00a0234,56"), ConversionError);
  EXPECT_EQ(iso_date("\u00a025/09/2026\u2009"), "2026-09-25");
  EXPECT_EQ(parse_month("\u300009/2026\u00a0"), "2026-09");
}

TEST(DaysInMonth, Gregorian) {
  // Century years are leap only when divisible by 400, hence 1900 against 2000.
  struct Case {
    int y, m, want;
  } cases[] = {{2026, 1, 31}, {2026, 2, 28}, {2028, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
               {2026, 4, 30}, {2026, 12, 31}, {2026, 11, 30}};
  for (const auto& c : cases) EXPECT_EQ(days_in_month(c.y, c.m), c.want) << c.y << "-" << c.m;
}

TEST(Clock, LocalDateAndTimestampShapes) {
  // The date is taken on both sides of the timestamp, so a run that crosses midnight still matches
  // one of them.
  std::string before = today_iso();
  std::string ts = now_timestamp();
  std::string after = today_iso();
  EXPECT_EQ(iso_date(before), before);
  EXPECT_EQ(current_month_key().size(), 7u);
  EXPECT_TRUE(is_month_key(current_month_key()));
  EXPECT_TRUE(ts.substr(0, 10) == before || ts.substr(0, 10) == after) << ts;
  // 19 characters end at the seconds; 26 add a point and six digits. ASSERT, because the indexing
  // below relies on the length.
  ASSERT_TRUE(ts.size() == 19 || ts.size() == 26) << ts;
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts[13], ':');
  EXPECT_EQ(ts[16], ':');
  for (std::size_t i : {11u, 12u, 14u, 15u, 17u, 18u}) EXPECT_TRUE(isdigit(ts[i])) << ts;
  if (ts.size() == 26) {
    EXPECT_EQ(ts[19], '.');
    // A fraction of zero is left out altogether, giving the shorter form.
    EXPECT_NE(ts.substr(20), "000000");
    for (std::size_t i = 20; i < 26; ++i) EXPECT_TRUE(isdigit(ts[i])) << ts;
  }
}

}  // namespace
}  // namespace valtemo
