#include "pages/dashboard/tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/constants.h"
#include "core/text.h"
#include "core/values.h"
#include "shell/words.h"

namespace valtemo::dashboard_page {

namespace {
constexpr int DEFAULT_DUE_DAY = 10;
// About the inner width of a tile, four to a row, in the narrowest main window.
constexpr int NARROWEST_TILE = 200;

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

std::string tile_colour(const Field& cor) {
  // A restored backup may hold any text here; Tk would refuse most of them as a colour.
  if (!cor.is_text() || cor.text.size() != 7 || cor.text[0] != '#') return std::string(DARK2);
  for (std::size_t i = 1; i < 7; ++i)
    if (!hex_digit(cor.text[i])) return std::string(DARK2);
  return std::string(cor.text);
}

int due_day(const Field& vencimento) {
  double day = -1;
  switch (vencimento.type) {
    case Stored::Integer:
      day = vencimento.integer >= 1 && vencimento.integer <= 31
                ? static_cast<double>(vencimento.integer)
                : -1;
      break;
    case Stored::Real:
      day = vencimento.number;
      break;
    case Stored::Text:
      if (auto n = read_whole(vencimento.text); n && *n >= 1 && *n <= 31)
        day = static_cast<double>(*n);
      break;
    default:
      break;
  }
  // The range is tested in negated form so that a NaN, which fails both comparisons, also gets the
  // default. It also keeps the cast below within 1 to 31. A stored 15.0 gives 15, while 15.5 gives
  // 10.
  if (!(day >= 1 && day <= 31) || std::floor(day) != day) return DEFAULT_DUE_DAY;
  return static_cast<int>(day);
}

std::string stored_money(const Field& amount) {
  if (amount.type == Stored::Integer || amount.type == Stored::Real) return money(amount.number);
  if (amount.is_text())
    if (auto v = parse_plain_number(amount.text)) return money(*v);
  return money(0.0);
}

std::string page_tile_grid(App& app, const std::string& page, const std::string& caption,
                           const std::string& name) {
  tk::Interp& tk = app.tk;
  const std::string grid = tk.child(app.box(page, caption), name);
  tk.call({"frame", grid, "-bg", "white"});
  tk.call({"pack", grid, "-fill", "x"});
  return grid;
}

namespace {
int option_int(tk::Interp& tk, const std::string& w, const char* option) {
  return static_cast<int>(words::to_int(tk.call({w, "cget", option})));
}

// The width inside a frame `width` pixels wide.
int inside(tk::Interp& tk, const std::string& frame, int width) {
  const int edge = option_int(tk, frame, "-highlightthickness") +
                   option_int(tk, frame, "-borderwidth") + option_int(tk, frame, "-padx");
  return std::max(1, width - 2 * edge);
}
// Whether texts wrapped to `last` pixels are wrapped again for `width`, which then becomes
// `last`. A uniform grid hands its spare pixels round by what its widgets ask for, so a
// wrap can give its column a pixel more or less, and wrapping again on every such pixel
// would go on forever: a narrower width always wraps, a wider one only past that rounding.
bool rewrap(int width, int& last) {
  constexpr int ROUNDING = 2;
  if (last != 0 && width >= last && width <= last + ROUNDING) return false;
  last = width;
  return true;
}
}  // namespace

void wrap_inside(tk::Interp& tk, const std::string& frame, std::vector<std::string> texts) {
  // Each widget's own padding around its text.
  std::vector<std::pair<std::string, int>> own;
  for (std::string& w : texts)
    own.emplace_back(std::move(w), 2 * (option_int(tk, w, "-highlightthickness") +
                                        option_int(tk, w, "-borderwidth") +
                                        option_int(tk, w, "-padx")));
  tk.bind(frame, "<Configure>", [&tk, frame, own = std::move(own), last = 0](const tk::Args& a) mutable {
    const int width = inside(tk, frame, a.empty() ? 0 : std::atoi(a[0].c_str()));
    if (!rewrap(width, last)) return;
    for (const auto& [w, edge] : own)
      if (tk.exists(w)) tk.call({w, "configure", "-wraplength", std::max(1, width - edge)});
  }, {"%w"}, true);
}

std::string money_line(App& app, const std::string& parent, std::string_view caption,
                       const std::string& amount, int size, bool bold, std::string_view fg) {
  tk::Interp& tk = app.tk;
  const std::string line = tk.child(parent, "money");
  tk.call({"frame", line, "-class", MONEY_LINE, "-bg", tk.call({parent, "cget", "-bg"})});
  const std::string cap = app.label(line, caption, size, bold, fg);
  const std::string value = app.label(line, amount, size, bold, fg);
  // The caption's own trailing blank is the gap between the two.
  tk.call({value, "configure", "-padx", 0, "-bd", 0});
  // Their widths on one line each, before any wrap.
  const int cap_w = static_cast<int>(words::to_int(tk.call({"winfo", "reqwidth", cap})));
  const int value_w = static_cast<int>(words::to_int(tk.call({"winfo", "reqwidth", value})));
  tk.call({"grid", cap, "-row", 0, "-column", 0, "-sticky", "w"});
  tk.call({"grid", value, "-row", 0, "-column", 1, "-sticky", "w"});
  const int edge = 2 * (option_int(tk, cap, "-highlightthickness") +
                       option_int(tk, cap, "-borderwidth") + option_int(tk, cap, "-padx"));
  tk.bind(line, "<Configure>", [&tk, cap, value, cap_w, value_w, edge, last = 0](const tk::Args& a) mutable {
    const int width = std::max(1, a.empty() ? 0 : std::atoi(a[0].c_str()));
    if (!tk.exists(cap) || !tk.exists(value) || !rewrap(width, last)) return;
    const bool together = cap_w + value_w <= width;
    const int wrap = std::max(1, width - edge);
    tk.call({cap, "configure", "-wraplength", together ? 0 : wrap});
    // Only an amount wider than the whole line breaks, so that no part of it is hidden.
    tk.call({value, "configure", "-wraplength", value_w <= width ? 0 : wrap});
    // On its own line it lines up with the caption's text.
    tk.call({"grid", value, "-row", together ? 0 : 1, "-column", together ? 1 : 0, "-padx",
             words::pad(together ? 0 : edge / 2, 0)});
  }, {"%w"});
  return line;
}

void tile(App& app, const std::string& grid, std::size_t i, std::string_view bg,
          std::string_view fg, TileSpacing spacing, const std::vector<TileLine>& lines) {
  tk::Interp& tk = app.tk;
  const std::string t = tk.child(grid, "tile");
  const int col = static_cast<int>(i % 4);
  tk.call({"frame", t, "-bg", bg, "-padx", spacing.pad_x, "-pady", spacing.pad_y});
  tk.call({"grid", t, "-row", static_cast<int>(i / 4), "-column", col, "-sticky", "nsew",
           "-padx", 5, "-pady", spacing.gap});
  tk.call({"grid", "columnconfigure", grid, col, "-weight", 1, "-uniform", "tiles"});
  std::vector<std::string> labels;
  for (const TileLine& line : lines) {
    if (!line.amount.empty()) {
      tk.call({"pack", money_line(app, t, line.text, line.amount, line.size, true, fg), "-fill",
               "x", "-pady", spacing.line_gap});
      continue;
    }
    const std::string l = app.label(t, line.text, line.size, true, fg);
    // A name of any length is cut once to what a tile of the narrowest window can show;
    // the wrap then follows the tile's width.
    fit_text(tk, l, line.text, NARROWEST_TILE);
    labels.push_back(l);
    tk.call({"pack", l, "-anchor", "w", "-pady", spacing.line_gap});
  }
  // A long text moves on to more lines instead of being cut off.
  wrap_inside(tk, t, std::move(labels));
}

}  // namespace valtemo::dashboard_page
