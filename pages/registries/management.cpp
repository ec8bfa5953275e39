// The Gestão page (built by the registries work).
#include "shell/app.h"

namespace valtemo {

void App::management(const std::string&) {}

}  // namespace valtemo
