// The Meses page (built by the registries work).
#include "shell/app.h"

namespace valtemo {

void App::months_page(const std::string&) {}

}  // namespace valtemo
