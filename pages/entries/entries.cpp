// The Lançamentos page (built by the entries work) and leaving edit mode.
#include "shell/app.h"

namespace valtemo {

void App::entries(const std::string&) {}

void App::cancel_edit() {
  edit.reset();
  entries_section = 0;
  refresh();
}

}  // namespace valtemo
