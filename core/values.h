#pragma once
// How amounts, dates and months are read, stored and shown across the program.
// Pure functions; none depends on the C locale.

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace valtemo {

struct Date {
  int year = 1;
  int month = 1;
  int day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// Money text "R$ 1.234,56". Text is read as a plain decimal number; null and "" give 0.
std::string money(double v);
std::string money(const Value& v);

// Where a function takes both text and a Value, its const char* and std::string overloads
// send text to the text reading: a literal would otherwise fit both and be ambiguous.

// Money input to an amount: with a comma it reads the Brazilian way, else as a plain
// decimal number; null and "" give 0. Unreadable text raises ConversionError.
double num(std::string_view s);
double num(const Value& v);
inline double num(const char* s) { return num(std::string_view(s)); }
inline double num(const std::string& s) { return num(std::string_view(s)); }

// The conversion error's text for a number that does not read: the text as typed (its
// first 40 code points, "…" after a longer one), as a number or as a whole number.
std::string unreadable_number(std::string_view typed, bool whole = false);

// The plain decimal reading (optional blanks, sign, digits, point, exponent, inf/nan).
// nullopt when the text does not read.
std::optional<double> parse_plain_number(std::string_view s);

// "2026-09" -> "SETEMBRO 2026". FormatError on a malformed key.
std::string month_label(std::string_view m);

// Stored date moved by n whole months, the day clamped. FormatError on a malformed date.
std::string add_month(std::string_view d, int n);

// Typed or stored date to a calendar date. UserError "Data inválida. ..." otherwise.
Date valid_date(std::string_view s);
Date valid_date(const Value& v);
Date valid_date(const Date& d);
inline Date valid_date(const char* s) { return valid_date(std::string_view(s)); }
inline Date valid_date(const std::string& s) { return valid_date(std::string_view(s)); }

// Stored date "AAAA-MM-DD" of what valid_date accepts.
std::string iso_date(std::string_view s);
std::string iso_date(const Value& v);
std::string iso_date(const Date& d);
inline std::string iso_date(const char* s) { return iso_date(std::string_view(s)); }
inline std::string iso_date(const std::string& s) { return iso_date(std::string_view(s)); }

// Typed month to month key. UserError "Mês inválido. ..." otherwise.
std::string parse_month(std::string_view s);
std::string parse_month(const Value& v);
inline std::string parse_month(const char* s) { return parse_month(std::string_view(s)); }
inline std::string parse_month(const std::string& s) { return parse_month(std::string_view(s)); }

// "2026-09" -> "09/2026". FormatError on a malformed key.
std::string br_month(std::string_view m);

// Stored date to "DD/MM/AAAA"; anything else comes back unchanged. Never fails.
std::string br(std::string_view d);
std::string br(const Value& v);
inline std::string br(const char* s) { return br(std::string_view(s)); }
inline std::string br(const std::string& s) { return br(std::string_view(s)); }

// "#17291e" for light card colours, "white" for dark or unreadable ones. Never fails.
std::string card_text_color(std::string_view hex_color);
std::string card_text_color(const Value& v);
inline std::string card_text_color(const char* s) {
  return card_text_color(std::string_view(s));
}
inline std::string card_text_color(const std::string& s) {
  return card_text_color(std::string_view(s));
}

// True for "AAAA-MM" with a month from 01 to 12.
bool is_month_key(std::string_view m);

// Days in month m (1..12) of year y in the Gregorian calendar.
int days_in_month(int y, int m);

// Today's local date (by clock_now()) as a stored date, and its month key.
std::string today_iso();
std::string current_month_key();

// Local date and time of clock_now() as ISO 8601 with microseconds, the fraction left out
// when zero:
// "2026-09-25T10:30:00.123456".
std::string now_timestamp();

}  // namespace valtemo
