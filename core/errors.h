#pragma once
#include <stdexcept>
#include <string>

namespace valtemo {

// A refusal whose text is the complete Portuguese sentence shown to the user.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that does not read as a number; the message names the rejected text.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value the program itself should have produced (a month key, a stored date) is malformed.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refused before anything is stored: an amount that is NaN or infinite.
inline constexpr const char* INVALID_NUMBER = "Informe um valor numérico válido.";

}  // namespace valtemo
