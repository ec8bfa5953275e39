#pragma once
// The stored dates that bound a month key, shared by the summary and the ledger view.

#include <string>
#include <string_view>

namespace valtemo {

struct MonthDays {
  std::string first;   // m-01
  std::string last;    // m-<days of the month>
  std::string before;  // the calendar day before the first
};

// The year is the key's first four characters, the month what follows the hyphen;
// ConversionError when either is not a number, FormatError outside the calendar.
MonthDays month_days(std::string_view m);

}  // namespace valtemo
