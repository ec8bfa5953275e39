#pragma once

namespace valtemo::test {

// Publishes a work area on the root window, as a desktop's panel would.
void set_desktop_work_area(int x, int y, int width, int height);
void remove_desktop_work_area();

}  // namespace valtemo::test
