// The 📚 Ajuda help centre (built by the settings work).
#include "shell/app.h"

namespace valtemo {

void App::help_page(const std::string&) {}

}  // namespace valtemo
