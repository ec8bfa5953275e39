/*
 * Checks the number and text helpers of the core: rounding to cents, reading arguments as real or
 * whole numbers, the truth of a value, trimming blanks, and the index that numbers ids. Rounding
 * is tested with a table of chosen values and then against a slower reference on many generated
 * ones. The rest are small tables of input and expected result, including the exact messages of
 * the refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <charconv>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_scan.h"
#include "core/money_math.h"

namespace valtemo {
namespace {

// Rounding looks at the value the double really holds. 2.675 is stored slightly below that, so it
// gives 2.67, while 0.125 and 0.375 are exact ties and go to the even digit: 0.12 and 0.38.
TEST(Round2, NearestHundredthOfTheExactDoubleTiesToEven) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {0.125, 0.12},     {0.375, 0.38},    {2.675, 2.67},   {1.115, 1.11}, {0.615, 0.61},
      {999.995, 1000.0}, {100.004, 100.0}, {-2.675, -2.67}, {1.005, 1.0},  {0.1 + 0.2, 0.3},
      {5.0, 5.0},        {1e300, 1e300},   {-1e-300, 0.0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round2(c.in), c.out);
  }
}

// The two-decimal text read back, as the rule is worded: the fast arithmetic must give
// the same double for every input, ties and near-ties above all.
TEST(Round2, SameDoubleAsTheTwoDecimalTextReadBack) {
  auto by_text = [](double x) {
    // Enough for the longest result: a sign, 309 digits, the point and two decimals.
    char buf[400];
    auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    double r = 0.0;
    std::from_chars(buf, w.ptr, r);
    // Adding 0.0 turns a negative zero into a plain one, as round2 must.
    return r + 0.0;
  };
  // A fixed seed, so a failure comes back with the same inputs.
  std::mt19937_64 rng(7);
  std::vector<double> xs;
  for (int k = -3000; k <= 3000; ++k) {
    const double half = (2 * k + 1) / 8.0;  // exact ties at the hundredth: 0.125, 0.375...
    for (double x : {k / 1000.0, k / 200.0, k / 100.0 + 0.005, half, k * 1.001, k * 1e9 + 0.125})
      for (double y : {x, std::nextafter(x, 1e300), std::nextafter(x, -1e300)}) xs.push_back(y);
  }
  for (int i = 0; i < 200000; ++i) {
    // Magnitudes from 1e-16 to 1e15.
    const double mag = std::pow(10.0, static_cast<double>(rng() % 32) - 16.0);
    xs.push_back((static_cast<double>(rng() % 2000001) - 1000000.0) / 1000000.0 * mag);
  }
  for (double x : {9.99999999999995e12, 1e13, -1e13, 4.5e15, 1e-320})
    xs.push_back(x);
  int wrong = 0;
  for (double x : xs) {
    const double a = round2(x), b = by_text(x);
    // The bytes are compared, so 0.0 and -0.0 count as different. Every mismatch is counted but
    // only the first five are printed.
    if (std::memcmp(&a, &b, sizeof a) != 0 && ++wrong <= 5)
      ADD_FAILURE() << std::hexfloat << x << ": " << a << " vs " << b;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Round2, ZeroIsNeverNegativeAndNonFinitePassesThrough) {
  double z = round2(-0.001);
  EXPECT_EQ(z, 0.0);
  // The sign needs its own check, because -0.0 == 0.0 holds.
  EXPECT_FALSE(std::signbit(z));
  EXPECT_FALSE(std::signbit(round2(-0.0)));
  EXPECT_TRUE(std::isnan(round2(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(round2(-std::numeric_limits<double>::infinity()),
            -std::numeric_limits<double>::infinity());
}

TEST(Arguments, RealAndWholeReadings) {
  EXPECT_EQ(real_arg(Value(3)), 3.0);
  EXPECT_EQ(real_arg(Value(2.5)), 2.5);
  EXPECT_EQ(real_arg(Value("1500.75")), 1500.75);
  // Text too large for a double reads as infinity and is no conversion error, so a caller must
  // check the range itself.
  EXPECT_TRUE(std::isinf(real_arg(Value("1e400"))));
  for (const Value& bad : {Value("1,5"), Value("doze"), Value(""), Value()})
    EXPECT_THROW(real_arg(bad), ConversionError);

  EXPECT_EQ(whole_arg(Value(12)), 12);
  // A real without a fraction counts as whole, but the text "2.0" below does not: text must be an
  // integer as written.
  EXPECT_EQ(whole_arg(Value(12.0)), 12);
  EXPECT_EQ(whole_arg(Value(" 7 ")), 7);
  EXPECT_EQ(whole_arg(Value("+7")), 7);
  EXPECT_EQ(whole_arg(Value("-7")), -7);
  for (const Value& bad : {Value(2.5), Value("2.0"), Value("+-2"), Value("2x"), Value(""), Value(),
                           Value(std::numeric_limits<double>::quiet_NaN())})
    EXPECT_THROW(whole_arg(bad), ConversionError);
}

// Their refusals are the number reader's sentences, naming the value given.
TEST(Arguments, RefusalsNameTheValue) {
  auto said = [](auto&& f) {
    try {
      f();
    } catch (const ConversionError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(said([] { real_arg(Value("doze")); }), "Não foi possível ler “doze” como número.");
  EXPECT_EQ(said([] { real_arg(Value()); }), "Informe um número.");
  EXPECT_EQ(said([] { whole_arg(Value(2.5)); }),
            "Não foi possível ler “2.5” como número inteiro.");
  EXPECT_EQ(said([] { whole_arg(Value("2x")); }),
            "Não foi possível ler “2x” como número inteiro.");
}

TEST(Arguments, TruthOfStoredValues) {
  EXPECT_FALSE(truthy(Value()));
  EXPECT_FALSE(truthy(Value(0)));
  EXPECT_FALSE(truthy(Value(0.0)));
  EXPECT_FALSE(truthy(Value("")));
  EXPECT_TRUE(truthy(Value(1)));
  // Any text that is not empty is true, even "0"; only the number zero is false.
  EXPECT_TRUE(truthy(Value("0")));
  EXPECT_TRUE(truthy(Value(std::numeric_limits<double>::quiet_NaN())));
}

TEST(TrimBlanks, AsciiAndUnicodeBlanksAtBothEnds) {
  EXPECT_EQ(trim_blanks("  motivo \t\n"), "motivo");
  // Only the ends are trimmed; the no-break space inside the text stays.
  EXPECT_EQ(trim_blanks("\u00a0\u2003motivo do\u00a0estorno\u3000"), "motivo do\u00a0estorno");
  EXPECT_EQ(trim_blanks(" \u00a0 "), "");
  EXPECT_EQ(trim_blanks("ção"), "ção");
}

TEST(IdIndex, NumbersIdsInOrderOfFirstSightAcrossGrowth) {
  ledger::IdIndex index;
  // Lengths around 16 bytes, on both sides of it, and the empty id, which gets a number like any
  // other.
  std::vector<std::string> keys = {"", "a", "0123456789abcdef", "0123456789abcdefg",
                                   "um id bem mais longo que dezesseis bytes"};
  // Thousands of distinct ids force the index to grow, and numbers given earlier must survive
  // that.
  for (int i = 0; i < 5000; ++i) keys.push_back("id" + std::to_string(i * 7919));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(index.intern(keys[i]), i);
    EXPECT_EQ(index.intern(keys[i]), i);  // a second sight keeps the number
  }
  EXPECT_EQ(index.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(index.find(keys[i]), i) << keys[i];
  // Near misses: a stored id cut short by one byte, one that differs only in its 17th byte, and
  // "id1", which the loop above does not produce.
  for (const char* absent : {"0123456789abcde", "0123456789abcdefh", "id1", "b"})
    EXPECT_EQ(index.find(absent), ledger::IdIndex::NONE) << absent;
}

}  // namespace
}  // namespace valtemo
