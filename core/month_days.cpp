/*
 * Reads the year and month numbers out of a month key, checks them against the calendar, and
 * builds the texts of the month's first day, last day and the day before.
 */
#include "core/month_days.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/values.h"

namespace valtemo {

namespace {

int key_number(std::string_view s) {
  auto v = read_whole(s);
  // Years and months fit an int by far; a larger number is as malformed as a word.
  if (!v || *v < -1000000 || *v > 1000000)
    throw ConversionError("não é um número: '" + std::string(s) + "'");
  // The range check above makes this narrowing lossless.
  return static_cast<int>(*v);
}

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string four(int v) {
  std::string s = std::to_string(v);
  return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
}

}  // namespace

MonthDays month_days(std::string_view m) {
  const int year = key_number(m.substr(0, 4));
  const int month = key_number(m.size() > 5 ? m.substr(5) : std::string_view{});
  if (month < 1 || month > 12) throw FormatError("mês fora de 1 a 12: " + std::string(m));
  if (year < 1) throw FormatError("ano inválido: " + std::string(m));
  MonthDays d;
  d.first = std::string(m) + "-01";
  d.last = std::string(m) + "-" + two(days_in_month(year, month));
  const int py = month == 1 ? year - 1 : year;
  const int pm = month == 1 ? 12 : month - 1;
  // January steps back to December of the previous year. For 0001-01 that year is 0, so year 4 is
  // passed to days_in_month instead, and the result is 0000-12-31.
  d.before = four(py) + "-" + two(pm) + "-" + two(days_in_month(py < 1 ? 4 : py, pm));
  return d;
}

}  // namespace valtemo
