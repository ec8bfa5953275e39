#pragma once
// The main window while long work runs on the interface thread: the busy pointer over it, no
// click reaching a widget and no key reaching the focus.

#include <string>

#include "tk/tk.h"

namespace valtemo {

// Holds `window` busy from construction to destruction (also when the work throws). The
// busy window takes the focus meanwhile, as Tk's busy hold stops the pointer but not the
// keys; what was typed or clicked during the work is dropped before the focus goes back.
// Inside another hold of the same window it does nothing.
class BusyWindow {
 public:
  explicit BusyWindow(tk::Interp& tk, std::string window = ".");
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;
  ~BusyWindow();

 private:
  tk::Interp& tk_;
  std::string window_, focus_;
  bool held_ = false;
};

}  // namespace valtemo
