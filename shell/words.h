#pragma once
// Small Tcl words the shell builds often: padding pairs, fonts, lists of texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "tk/tk.h"

namespace valtemo::words {

// A two-number padding such as {0 10}.
inline tk::Obj pad(int before, int after) {
  return tk::Obj::list({tk::Obj::integer(before), tk::Obj::integer(after)});
}

// A font triple such as {Arial 10 bold}.
inline tk::Obj font(int size, bool bold = false) {
  return tk::Obj::list(
      {tk::Obj::text("Arial"), tk::Obj::integer(size), tk::Obj::text(bold ? "bold" : "normal")});
}

inline tk::Obj texts(const std::vector<std::string>& items) {
  std::vector<tk::Obj> objs;
  objs.reserve(items.size());
  for (const auto& s : items) objs.push_back(tk::Obj::text(s));
  return tk::Obj::list(objs);
}

// A path as UTF-8 text for Tk.
inline std::string path_text(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// An integer that Tk handed back as text (an event field, a winfo answer); 0 when it is
// not one.
inline long long to_int(std::string_view s) { return read_whole(s).value_or(0); }

}  // namespace valtemo::words
