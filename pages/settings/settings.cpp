// The ⚙ Configurações page (built by the settings work).
#include "shell/app.h"

namespace valtemo {

void App::settings(const std::string&) {}

}  // namespace valtemo
