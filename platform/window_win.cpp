// Windows side of the window layer: user32, every failure ignored.
#ifdef _WIN32

#include <windows.h>

#include "platform/window.h"

namespace valtemo::platform {

std::optional<WorkArea> work_area() {
  RECT r{};
  // This is the primary monitor's area, whichever screen the window is on.
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0) == 0) return std::nullopt;
  return WorkArea{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                  static_cast<int>(r.bottom)};
}

void ensure_taskbar_presence(std::uintptr_t window_id) {
  HWND own = reinterpret_cast<HWND>(window_id);
  if (!own) return;
  // Tk's window sits inside a wrapper frame; the wrapper is what the taskbar lists.
  HWND hwnd = GetParent(own);
  if (!hwnd) hwnd = own;
#ifdef _WIN64
  LONG_PTR old_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  // WS_EX_APPWINDOW asks for a taskbar button and WS_EX_TOOLWINDOW withholds one, so the first is
  // set and the second cleared; other bits stay.
  LONG_PTR new_style = (old_style | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
  // A repeated call ends here without redrawing the frame.
  if (new_style == old_style) return;
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, new_style);
#else
  LONG old_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  LONG new_style = (old_style | WS_EX_APPWINDOW) & ~static_cast<LONG>(WS_EX_TOOLWINDOW);
  if (new_style == old_style) return;
  SetWindowLongW(hwnd, GWL_EXSTYLE, new_style);
#endif
  // Windows caches frame data until SWP_FRAMECHANGED makes it look again. The other flags make it
  // ignore the zero position and size and keep the stacking order.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

WindowIcon window_icon(const std::filesystem::path& program_dir) {
  return {program_dir / "Valtemo.ico", IconKind::IcoBitmap};
}

}  // namespace valtemo::platform

#endif
