#pragma once
// What the borderless main window needs from the operating system. No toolkit here: the
// shell makes the Tk calls, this layer answers the questions Tk cannot.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace valtemo::platform {

// A rectangle in screen pixels; right and bottom lie just outside it.
struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The desktop's work area (the screen less the taskbar or panels), or nullopt when the
// system does not say; the caller then uses the whole screen.
std::optional<WorkArea> work_area();

// Keeps a borderless window on the taskbar and in Alt+Tab. `window_id` is the toolkit's
// own handle of the window (`winfo id`). Every failure is ignored; does nothing where
// the system needs no fix.
void ensure_taskbar_presence(std::uintptr_t window_id);

enum class IconKind {
  IcoBitmap,  // a .ico file for `wm iconbitmap -default`
  Photo,      // a PNG for `image create photo` and `wm iconphoto -default`
};

struct WindowIcon {
  std::filesystem::path file;
  IconKind kind;
};

// Where the window icon lives in the program's folder and how the toolkit takes it.
WindowIcon window_icon(const std::filesystem::path& program_dir);

#ifdef _WIN32
// The frame style of a mapped window can be switched in place.
inline constexpr bool REMAP_TO_CHANGE_FRAME = false;
// The wheel arrives as <MouseWheel> with a delta.
inline constexpr bool WHEEL_AS_BUTTONS = false;
#else
// X11 applies override-redirect only when a window is mapped again, and refuses to
// iconify an override-redirect window: minimise and restore must withdraw first.
inline constexpr bool REMAP_TO_CHANGE_FRAME = true;
// Tk on X11 delivers the wheel as buttons 4 and 5 to the widget under the pointer.
inline constexpr bool WHEEL_AS_BUTTONS = true;
#endif

}  // namespace valtemo::platform
