#pragma once
// The program's start: data folder, main window, event loop.

#include <string>
#include <string_view>

namespace valtemo {

inline constexpr const char* STORAGE_ERROR_TITLE = "Valtemo — armazenamento";

// The storage error box's text: the fixed sentence, then a blank line and the error's own
// text when it has one.
std::string storage_error_message(std::string_view error_text);

// Runs the whole program; returns the process's exit status.
int run(const char* argv0);

}  // namespace valtemo
