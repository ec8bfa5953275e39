// The settlement dialog and the settlements history (built by the entries work).
#include "shell/app.h"

namespace valtemo {

void App::settlement_dialog(const std::string&) {}

void App::settlements_history(const std::string&) {}

}  // namespace valtemo
