#pragma once
#include <SQLiteCpp/Exception.h>

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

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

// The data file could not be opened or prepared. It is the database error that stopped
// the opening (what() is SQLite's own text), together with the file it was about.
class DataFileError : public SQLite::Exception {
 public:
  DataFileError(std::filesystem::path path, const SQLite::Exception& cause);
  const std::filesystem::path& path() const noexcept { return path_; }
  // SQLite's extended result code of the cause (its primary code when it had none).
  int extended_code() const noexcept { return extended_; }

 private:
  std::filesystem::path path_;
  int extended_;
};

// The text the user is shown for an error: a refusal's sentence unchanged; a database
// error as a Portuguese sentence saying what happened and what the user can do, then a
// blank line and SQLite's own text as the detail; anything else its own text.
std::string user_message(const std::exception& e);

// A file-system failure for the user: for the common cases (missing, a folder, no
// permission, disk full...) what happened in Portuguese, then a blank line and the
// system's own text; for any other code the system's text alone. Ends with a full stop.
std::string file_failure_text(const std::error_code& ec);

// Refused before anything is stored: an amount that is NaN or infinite.
inline constexpr const char* INVALID_NUMBER = "Informe um valor numérico válido.";
// Refused before anything is stored: a typed or changed amount beyond MAX_AMOUNT.
inline constexpr const char* AMOUNT_TOO_LARGE = "O valor máximo é R$ 1.000.000.000.000,00.";

}  // namespace valtemo
