#pragma once
// What the page benchmarks share on the real Tk: the widgets under a page and the lines of
// their tables.

#include <cstdio>
#include <string>
#include <vector>

#include "tk/tk.h"

// Every widget under w, depth first (w itself left out).
inline std::vector<std::string> descendants(valtemo::tk::Interp& tk, const std::string& w) {
  std::vector<std::string> out;
  for (const auto& c : tk.call_list({"winfo", "children", w})) {
    out.push_back(c);
    for (auto& d : descendants(tk, c)) out.push_back(std::move(d));
  }
  return out;
}

// One line of a table of medians: what, its target, the time, and "met" or "MISSED" when it
// has a limit. `what` is padded to `width` characters, not bytes: "Gestão" holds a two-byte
// letter.
inline void table_line(int width, const char* what, const std::string& target, double ms,
                       double limit) {
  std::string w = what;
  std::size_t shown = 0;
  for (unsigned char c : w) shown += (c & 0xC0) != 0x80;
  const auto cols = static_cast<std::size_t>(width);
  w.append(shown < cols ? cols - shown : 0, ' ');
  std::printf("%s %-22s %10.2f %s\n", w.c_str(), target.c_str(), ms,
              limit <= 0 ? "" : (ms <= limit ? "met" : "MISSED"));
}

// The heading of such a table.
inline void table_head(int width) {
  std::printf("%-*s %-22s %10s %s\n", width, "what", "target", "median ms", "");
}
