#pragma once
// Rolagem externa somente quando o conteúdo ultrapassa a área disponível. The wheel
// scrolls the page only while the pointer is over this panel; tables, combo boxes and
// text boxes under the pointer keep the wheel for their own navigation.

#include <memory>
#include <string>

#include "tk/tk.h"

namespace valtemo {

class Scroll {
 public:
  // Builds the frame (background SOFT plus `options`), its canvas, bar and inner frame
  // under `parent`. The creator packs `frame`.
  Scroll(tk::Interp& interp, const std::string& parent, const tk::Words& options = {});
  ~Scroll();
  Scroll(const Scroll&) = delete;
  Scroll& operator=(const Scroll&) = delete;

  std::string frame;   // the container itself
  std::string canvas;  // the scrolled view
  std::string sb;      // the vertical bar, packed only while the page overflows
  std::string inner;   // parent of every page frame
  std::string win;     // canvas item id of the window that shows `inner`
  bool _bar_pending = false;

  void _resize();
  void _deferred_bar();
  void _update_bar();
  // A wheel event with a signed delta, the pointer at (x_root, y_root).
  void _wheel(int delta, int x_root, int y_root);
  // Scrolls by `units` when the bar is shown.
  void _wheel_linux(int units);

  bool bar_shown();
  // Moves the view to the top.
  void to_top();

 private:
  // Whether a wheel event at this screen point belongs to the page.
  bool wheel_is_ours(int x_root, int y_root);

  tk::Interp& tk_;
};

}  // namespace valtemo
