// The Dashboard, Cartões and Contas/Bancos pages (built by the reports work).
#include "shell/app.h"

namespace valtemo {

void App::dashboard(const std::string&) {}

void App::cards(const std::string&) {}

void App::accounts(const std::string&) {}

}  // namespace valtemo
