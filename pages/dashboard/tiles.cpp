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

void tile(tk::Interp& tk, const std::string& grid, std::size_t i, std::string_view bg,
          std::string_view fg, TileSpacing spacing,
          const std::vector<std::pair<std::string, int>>& lines) {
  const std::string t = tk.child(grid, "tile");
  const int col = static_cast<int>(i % 4);
  tk.call({"frame", t, "-bg", bg, "-padx", spacing.pad_x, "-pady", spacing.pad_y});
  tk.call({"grid", t, "-row", static_cast<int>(i / 4), "-column", col, "-sticky", "nsew",
           "-padx", 5, "-pady", spacing.gap});
  tk.call({"grid", "columnconfigure", grid, col, "-weight", 1, "-uniform", "tiles"});
  std::vector<std::pair<std::string, std::string>> labels;  // label, its whole text
  for (const auto& [text, size] : lines) {
    const std::string l = tk.child(t, "lbl");
    labels.emplace_back(l, text);
    tk.call({"label", l, "-text", text, "-bg", bg, "-fg", fg, "-font", words::font(size, true),
             "-anchor", "w", "-justify", "left"});
    tk.call({"pack", l, "-anchor", "w", "-pady", spacing.line_gap});
  }
  // A long amount moves to a second line instead of being cut off.
  tk.bind(t, "<Configure>", [&tk, labels = std::move(labels), pad = spacing.pad_x](const tk::Args& a) {
    const int width = a.empty() ? 0 : std::atoi(a[0].c_str());
    const int wrap = std::max(1, width - 2 * pad);
    for (const auto& [l, text] : labels)
      if (tk.exists(l)) fit_text(tk, l, text, wrap);
  }, {"%w"});
}

}  // namespace valtemo::dashboard_page
