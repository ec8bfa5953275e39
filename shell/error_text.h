#pragma once
// The one text the user reads for an error that reached the interface: in the error box
// of an action, of a callback, and on standard error.

#include <exception>
#include <string>

namespace valtemo {

std::string error_text(const std::exception& e);

}  // namespace valtemo
