// Root-window properties for tests that play the desktop. Apart from the tests: Xlib's
// macros clash with GoogleTest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "ui_x11.h"

namespace valtemo::test {

// Properties of the root window outlive the connection that set them, so a test that calls this
// has to remove the property itself. Without a display the call does nothing.
void set_desktop_work_area(int x, int y, int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Xlib reads format 32 data as an array of long, even where a long has 64 bits, so an array of
  // int would not do.
  long values[4] = {x, y, width, height};
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(values), 4);
  // Closing also sends the requests still waiting in Xlib's buffer.
  XCloseDisplay(d);
}

void set_root_cardinals(const char* name, const std::vector<unsigned long>& values) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Format 32 goes to Xlib as longs.
  std::vector<long> longs(values.begin(), values.end());
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(longs.data()),
                  static_cast<int>(longs.size()));
  XCloseDisplay(d);
}

void remove_root_property(const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  // Deleting a property that is not set is no error in X, so this may be called twice.
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False));
  XCloseDisplay(d);
}

void remove_desktop_work_area() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False));
  XCloseDisplay(d);
}

void focus_follows_pointer() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace valtemo::test
