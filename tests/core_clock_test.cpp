// The one clock: setting it moves today's date, the current month, the time stamps and the
// month a new database is seeded with, all together.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/store.h"
#include "core/values.h"
#include "test_support.h"

namespace valtemo {
namespace {

using namespace std::chrono;

// A local date and time of this machine's time zone, plus microseconds.
Clock::time_point local(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + microseconds(us);
}

TEST(Clock, SetTimeGivesTodayTheMonthAndTheTimestamp) {
  struct Case {
    Clock::time_point at;
    const char *today, *month, *stamp;
  } cases[] = {
      {local(2031, 2, 28, 23, 59, 59, 999999), "2031-02-28", "2031-02",
       "2031-02-28T23:59:59.999999"},
      {local(2031, 3, 1, 0, 0, 0), "2031-03-01", "2031-03", "2031-03-01T00:00:00"},
      {local(1999, 12, 31, 8, 5, 3, 120), "1999-12-31", "1999-12", "1999-12-31T08:05:03.000120"},
      // Finer than microseconds is cut, never rounded into the next second.
      {local(2026, 9, 25, 10, 30, 0, 999999) + nanoseconds(999), "2026-09-25", "2026-09",
       "2026-09-25T10:30:00.999999"},
  };
  for (const Case& c : cases) {
    ScopedClock clock(c.at);
    EXPECT_EQ(today_iso(), c.today);
    EXPECT_EQ(current_month_key(), c.month);
    EXPECT_EQ(now_timestamp(), c.stamp);
  }
}

TEST(Clock, ScopesNestAndEndBackOnTheSystemClock) {
  const auto before = Clock::now();
  {
    ScopedClock outer(local(2030, 1, 15, 12, 0, 0));
    {
      ScopedClock inner(local(2040, 6, 1, 12, 0, 0));
      EXPECT_EQ(current_month_key(), "2040-06");
      inner.set(local(2041, 7, 1, 12, 0, 0));
      EXPECT_EQ(current_month_key(), "2041-07");
    }
    EXPECT_EQ(current_month_key(), "2030-01");
    // Every thread reads the same clock.
    std::string seen;
    std::thread([&] { seen = today_iso(); }).join();
    EXPECT_EQ(seen, "2030-01-15");
  }
  const auto now = clock_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, Clock::now());
}

TEST(Clock, NewDatabaseIsSeededWithTheClocksMonth) {
  test::TempDir tmp;
  ScopedClock clock(local(2033, 11, 30, 23, 0, 0));
  Store store(tmp / "valtemo.sqlite3");
  EXPECT_EQ(store.months(), std::vector<std::string>{"2033-11"});
}

}  // namespace
}  // namespace valtemo
