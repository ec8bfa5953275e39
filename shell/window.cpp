// The behaviour a system frame would give the borderless main window.
#include <algorithm>
#include <cstdlib>

#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

namespace {
constexpr int START_WIDTH = 1320;
constexpr int START_HEIGHT = 760;
// The wait between setting the borderless style and asking for the taskbar button.
constexpr int RESTORE_TASKBAR_DELAY_MS = 100;

// Builds Tk's WxH+X+Y form. The plus sign stays before a negative position: "+-5" means 5 pixels
// left of the screen's left edge, while "-5" would count from the right edge.
std::string geometry(int w, int h, int x, int y) {
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
         std::to_string(y);
}
}  // namespace

// An area of 1920 by 1040 at 0,0 gives "1320x760+300+140". A 1280 by 720 screen without an area is
// smaller than the start size, so the window fills it: "1280x720+0+0".
std::string centered_start_geometry(int screen_width, int screen_height,
                                    const std::optional<platform::WorkArea>& area) {
  platform::WorkArea a{0, 0, screen_width, screen_height};
  if (area) a = *area;
  // An empty or inverted area still gives a window of at least one pixel each way.
  int area_w = std::max(1, a.right - a.left);
  int area_h = std::max(1, a.bottom - a.top);
  int w = std::min(START_WIDTH, area_w);
  int h = std::min(START_HEIGHT, area_h);
  // Both spares are non-negative, so integer division rounds down.
  return geometry(w, h, a.left + (area_w - w) / 2, a.top + (area_h - h) / 2);
}

std::string App::_centered_start_geometry() {
  int sw = static_cast<int>(words::to_int(tk.call({"winfo", "screenwidth", root})));
  int sh = static_cast<int>(words::to_int(tk.call({"winfo", "screenheight", root})));
  return centered_start_geometry(sw, sh, platform::work_area());
}

void App::_start_drag(int x_root, int y_root) {
  if (_maximized) return;
  int left = static_cast<int>(words::to_int(tk.call({"winfo", "rootx", root})));
  int top = static_cast<int>(words::to_int(tk.call({"winfo", "rooty", root})));
  // Keeps the pointer's place inside the window, which _drag subtracts again. A press at 500,300
  // on a window at 400,280 stores (100, 20); moving to 520,310 then gives "+420+290".
  _drag_origin = std::make_pair(x_root - left, y_root - top);
}

void App::_drag(int x_root, int y_root) {
  if (!_drag_origin || _maximized) return;
  // A geometry with a position alone moves the window and leaves its size as it is.
  std::string at = "+";
  at += std::to_string(x_root - _drag_origin->first);
  at += '+';
  at += std::to_string(y_root - _drag_origin->second);
  tk.call({"wm", "geometry", root, at});
}

void App::_toggle_maximize() {
  if (_maximized) {
    // Without a saved geometry the window goes back to the one it started with.
    bool saved = _restore_geometry && !_restore_geometry->empty();
    tk.call({"wm", "geometry", root, saved ? *_restore_geometry : _initial_geometry});
    _maximized = false;
    return;
  }
  // Must be read before the window is enlarged, or restoring would bring back the maximized size.
  _restore_geometry = tk.call({"wm", "geometry", root});
  // Set only after the geometry call has succeeded, so no work area, or an exception from either
  // call, leads to the full screen size below.
  bool placed = false;
  try {
    if (auto a = platform::work_area()) {
      tk.call({"wm", "geometry", root, geometry(a->right - a->left, a->bottom - a->top, a->left,
                                                a->top)});
      placed = true;
    }
  } catch (const std::exception&) {
  }
  if (!placed) {
    std::string sw = tk.call({"winfo", "screenwidth", root});
    std::string sh = tk.call({"winfo", "screenheight", root});
    tk.call({"wm", "geometry", root, sw + "x" + sh + "+0+0"});
  }
  _maximized = true;
}

void App::_ensure_windows_taskbar() {
  // This runs from a timer, and the window may have been destroyed in the meantime.
  if (!tk.exists(root)) return;
  try {
    std::string id = tk.call({"winfo", "id", root});
    char* end = nullptr;
    // Base 0 accepts both the 0x form and plain decimal. If no digit was read, `end` still points
    // at the start and there is no handle to pass on.
    unsigned long long handle = std::strtoull(id.c_str(), &end, 0);
    if (end == id.c_str()) return;
    platform::ensure_taskbar_presence(static_cast<std::uintptr_t>(handle));
  } catch (const std::exception&) {
  }
}

void App::_minimize() {
  // X11 iconifies only a managed window, and an override-redirect flag changes only
  // with a new map: take the window down first.
  if constexpr (platform::REMAP_TO_CHANGE_FRAME) tk.call({"wm", "withdraw", root});
  // Tk refuses to iconify a window whose override-redirect flag is set, so the flag goes first.
  // _restore_window_style sets it again.
  tk.call({"wm", "overrideredirect", root, 0});
  tk.call({"wm", "iconify", root});
}

void App::_restore_borderless(const std::string& widget) {
  // A binding on a Tk toplevel also fires for the widgets inside it; only the root's own event
  // counts.
  if (widget != root) return;
  if (tk.call({"wm", "state", root}) != "normal") return;
  // The callback holds its own copy of the flag and tests it before touching `this`, as the App
  // may be gone when it runs.
  auto alive = alive_;
  tk.after_idle([this, alive] {
    if (*alive) _restore_window_style();
  }, head);
}

void App::_restore_window_style() {
  if (!tk.exists(root)) return;
  // The state is asked again because the window may have been minimized between the event and this
  // idle call.
  if (tk.call({"wm", "state", root}) != "normal") return;
  if constexpr (platform::REMAP_TO_CHANGE_FRAME) {
    // Remap only when the frame is really off: the remap's own <Map> then finds the flag
    // set and leaves the window alone.
    if (words::to_int(tk.call({"wm", "overrideredirect", root})) == 0) {
      tk.call({"wm", "withdraw", root});
      tk.call({"wm", "overrideredirect", root, 1});
      tk.call({"wm", "deiconify", root});
    }
  } else {
    tk.call({"wm", "overrideredirect", root, 1});
  }
  auto alive = alive_;
  tk.after(RESTORE_TASKBAR_DELAY_MS, [this, alive] {
    if (*alive) _ensure_windows_taskbar();
  }, head);
}

}  // namespace valtemo
