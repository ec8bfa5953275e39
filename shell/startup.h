#pragma once
// The program's start: data folder, main window, event loop.

#include <exception>
#include <string>
#include <string_view>

namespace valtemo {

inline constexpr const char* STORAGE_ERROR_TITLE = "Valtemo — armazenamento";

// The storage error box's text: the fixed sentence, then a blank line and the error's own
// text when it has one.
std::string storage_error_message(std::string_view error_text);

// The error's own text in that box: for a file that stands where a folder must be, which
// path it is and what to do with it; for another file-system error the system's
// description alone; otherwise the error's text.
std::string storage_error_text(const std::exception& e);

// Runs the whole program; returns the process's exit status.
int run(const char* argv0);

}  // namespace valtemo
