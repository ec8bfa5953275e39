#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_scan.h"
#include "core/money_math.h"

namespace valtemo {
namespace {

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

TEST(Round2, ZeroIsNeverNegativeAndNonFinitePassesThrough) {
  double z = round2(-0.001);
  EXPECT_EQ(z, 0.0);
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
  EXPECT_TRUE(std::isinf(real_arg(Value("1e400"))));
  for (const Value& bad : {Value("1,5"), Value("doze"), Value(""), Value()})
    EXPECT_THROW(real_arg(bad), ConversionError);

  EXPECT_EQ(whole_arg(Value(12)), 12);
  EXPECT_EQ(whole_arg(Value(12.0)), 12);
  EXPECT_EQ(whole_arg(Value(" 7 ")), 7);
  EXPECT_EQ(whole_arg(Value("+7")), 7);
  EXPECT_EQ(whole_arg(Value("-7")), -7);
  for (const Value& bad : {Value(2.5), Value("2.0"), Value("+-2"), Value("2x"), Value(""), Value(),
                           Value(std::numeric_limits<double>::quiet_NaN())})
    EXPECT_THROW(whole_arg(bad), ConversionError);
}

TEST(Arguments, TruthOfStoredValues) {
  EXPECT_FALSE(truthy(Value()));
  EXPECT_FALSE(truthy(Value(0)));
  EXPECT_FALSE(truthy(Value(0.0)));
  EXPECT_FALSE(truthy(Value("")));
  EXPECT_TRUE(truthy(Value(1)));
  EXPECT_TRUE(truthy(Value("0")));
  EXPECT_TRUE(truthy(Value(std::numeric_limits<double>::quiet_NaN())));
}

TEST(TrimBlanks, AsciiAndUnicodeBlanksAtBothEnds) {
  EXPECT_EQ(trim_blanks("  motivo \t\n"), "motivo");
  EXPECT_EQ(trim_blanks("\u00a0\u2003motivo do\u00a0estorno\u3000"), "motivo do\u00a0estorno");
  EXPECT_EQ(trim_blanks(" \u00a0 "), "");
  EXPECT_EQ(trim_blanks("ção"), "ção");
}

TEST(IdIndex, NumbersIdsInOrderOfFirstSightAcrossGrowth) {
  ledger::IdIndex index;
  std::vector<std::string> keys = {"", "a", "0123456789abcdef", "0123456789abcdefg",
                                   "um id bem mais longo que dezesseis bytes"};
  for (int i = 0; i < 5000; ++i) keys.push_back("id" + std::to_string(i * 7919));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(index.intern(keys[i]), i);
    EXPECT_EQ(index.intern(keys[i]), i);  // a second sight keeps the number
  }
  EXPECT_EQ(index.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(index.find(keys[i]), i) << keys[i];
  for (const char* absent : {"0123456789abcde", "0123456789abcdefh", "id1", "b"})
    EXPECT_EQ(index.find(absent), ledger::IdIndex::NONE) << absent;
}

}  // namespace
}  // namespace valtemo
