#pragma once
// The program's one "now": today's date, the current month, the time stamps of records and
// backups and the update query all read it, so a test can set the time for all of them.

#include <chrono>

namespace valtemo {

using Clock = std::chrono::system_clock;

// The system clock, unless a ScopedClock is set.
Clock::time_point clock_now();

// While it lives, clock_now() gives the time set here, on every thread. Scopes nest: the
// end of one brings back what was set before it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock::time_point at);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  void set(Clock::time_point at);

 private:
  Clock::rep previous_;
};

}  // namespace valtemo
