#include "core/clock.h"

#include <atomic>
#include <limits>

namespace valtemo {

namespace {
constexpr Clock::rep UNSET = std::numeric_limits<Clock::rep>::min();
// One word, so a thread reading the clock never sees half of a change.
std::atomic<Clock::rep> set_time{UNSET};
}  // namespace

Clock::time_point clock_now() {
  const Clock::rep t = set_time.load(std::memory_order_relaxed);
  if (t == UNSET) return Clock::now();
  return Clock::time_point(Clock::duration(t));
}

ScopedClock::ScopedClock(Clock::time_point at)
    : previous_(set_time.exchange(at.time_since_epoch().count())) {}

ScopedClock::~ScopedClock() { set_time.store(previous_); }

void ScopedClock::set(Clock::time_point at) { set_time.store(at.time_since_epoch().count()); }

}  // namespace valtemo
