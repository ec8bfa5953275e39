#pragma once

#include <vector>

namespace valtemo::test {

// Publishes a work area on the root window, as a desktop's panel would.
void set_desktop_work_area(int x, int y, int width, int height);
void remove_desktop_work_area();
// Any CARDINAL property of the root window, as any X client may set it; and its removal.
void set_root_cardinals(const char* name, const std::vector<unsigned long>& values);
void remove_root_property(const char* name);
// Gives the keyboard back to the window under the pointer (X's own default), wherever a
// test's `focus -force` or a closed window of a child left it.
void focus_follows_pointer();

}  // namespace valtemo::test
