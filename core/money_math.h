#pragma once
// Small rules the ledger operations share: cent rounding, reading amount and count
// arguments, the truth of stored flags, blanks around typed texts.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/value.h"

namespace valtemo {

// The hundredth nearest to the exact binary value, an exact tie going to the even
// hundredth (2.675 -> 2.67, 0.125 -> 0.12). A zero result is always +0.0, so an amount
// never shows as "-0,00". NaN and infinities come back unchanged.
double round2(double x);

// The largest amount, in absolute value, that the user may type or change (a trillion
// reais): no sum over a ledger of such amounts can overflow. Amounts already stored, from
// a restored backup, are kept as they are.
inline constexpr double MAX_AMOUNT = 1e12;

// UserError AMOUNT_TOO_LARGE for an amount beyond MAX_AMOUNT either way, infinities
// included; NaN is left to the callers' own checks.
void check_amount(double v);

// An amount argument: a number as it is, a text read as a plain decimal number.
// ConversionError for a text that does not read and for null.
double real_arg(const Value& v);

// A count argument: an integer, a real without fraction, or a text of a whole number.
// ConversionError otherwise.
std::int64_t whole_arg(const Value& v);

// Python-style truth of a stored value: null, 0, 0.0 and "" are false.
bool truthy(const Value& v);

// True when v is the text t (a stored status or type).
inline bool text_is(const Value& v, std::string_view t) { return v.is_text() && v.as_text() == t; }

}  // namespace valtemo
