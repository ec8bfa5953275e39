#include "shell/busy.h"

#include <utility>

namespace valtemo {

namespace {

std::string busy_path(const std::string& window) {
  return window == "." ? "._Busy" : window + "._Busy";
}

}  // namespace

BusyWindow::BusyWindow(tk::Interp& tk, std::string window) : tk_(tk), window_(std::move(window)) {
  if (!tk_.exists(window_) || tk_.call({"tk", "busy", "status", window_}) == "1") return;
  focus_ = tk_.call({"focus"});
  tk_.call({"tk", "busy", "hold", window_, "-cursor", "watch"});
  held_ = true;
  const std::string busy = busy_path(window_);
  // Its own tag only: the window's and `all`'s key bindings (Tab moves the focus) stay out.
  tk_.call({"bindtags", busy, tk::Obj::list({tk::Obj::text(busy)})});
  tk_.call({"focus", busy});
  // The pointer shows before the work starts.
  tk_.update();
}

BusyWindow::~BusyWindow() {
  if (!held_) return;
  try {
    // Clicks and keys that arrived during the work reach the busy window now, not a widget.
    tk_.update();
    tk_.call({"tk", "busy", "forget", window_});
    if (!focus_.empty() && tk_.exists(focus_)) tk_.call({"focus", focus_});
  } catch (...) {
    // Whatever failed, the window must not stay held.
    try {
      tk_.try_call({"tk", "busy", "forget", window_});
    } catch (...) {
    }
  }
}

}  // namespace valtemo
