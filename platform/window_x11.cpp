// X11 side of the window layer. Kept apart from tk.h: Xlib's macros break other headers.
#ifndef _WIN32

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/window.h"

namespace valtemo::platform {

namespace {

// One CARDINAL property of the root window as longs; false when it is missing.
bool root_cardinals(Display* d, const char* name, long min_items, unsigned long* count,
                    unsigned char** data) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long after = 0;
  *data = nullptr;
  int rc = XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1024, False, XA_CARDINAL,
                              &type, &format, count, &after, data);
  if (rc != Success || type != XA_CARDINAL || format != 32 ||
      *count < static_cast<unsigned long>(min_items)) {
    if (*data) XFree(*data);
    *data = nullptr;
    return false;
  }
  return true;
}

}  // namespace

std::optional<WorkArea> work_area() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<WorkArea> result;
  unsigned long desktop = 0;
  unsigned long n = 0;
  unsigned char* data = nullptr;
  if (root_cardinals(d, "_NET_CURRENT_DESKTOP", 1, &n, &data)) {
    // A 32-bit CARDINAL that Xlib may hand over sign-extended.
    desktop = static_cast<unsigned long>(reinterpret_cast<long*>(data)[0]) & 0xFFFFFFFFul;
    XFree(data);
  }
  // _NET_WORKAREA holds x, y, width, height for each desktop (format 32 arrives as longs).
  if (root_cardinals(d, "_NET_WORKAREA", 4, &n, &data)) {
    const long* v = reinterpret_cast<long*>(data);
    // Any client may set the index: compared with the count of areas, never multiplied first.
    if (desktop >= n / 4) desktop = 0;
    const long* a = v + desktop * 4;
    if (a[2] > 0 && a[3] > 0) {
      result = WorkArea{static_cast<int>(a[0]), static_cast<int>(a[1]),
                        static_cast<int>(a[0] + a[2]), static_cast<int>(a[1] + a[3])};
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return result;
}

void ensure_taskbar_presence(std::uintptr_t) {}

WindowIcon window_icon(const std::filesystem::path& program_dir) {
  return {program_dir / "valtemo.png", IconKind::Photo};
}

}  // namespace valtemo::platform

#endif
