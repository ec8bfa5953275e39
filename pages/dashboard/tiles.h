#pragma once
// What the Dashboard, Cartões and Contas/Bancos pages share: stored card and account
// values read so that no stored value can keep a page from being built, and their tiles.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ledger_view.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace valtemo::dashboard_page {

// The colour a card's tile is drawn in: its stored colour when it is "#" and six
// hexadecimal digits (what the registries write), else DARK2.
std::string tile_colour(const Field& cor);

// A card's due day: the stored day when it is a whole number from 1 to 31, else 10 (the
// registries' default).
int due_day(const Field& vencimento);

// The money text of a stored amount; a text that reads as no number shows as zero.
std::string stored_money(const Field& amount);

// The Cartões or Contas/Bancos page's grid of tiles, `name`, filling the width of its box
// captioned `caption`.
std::string page_tile_grid(App& app, const std::string& page, const std::string& caption,
                           const std::string& name);

// Keeps every label or button of `texts` wrapped to the inside of `frame` (its width less
// its highlight ring, border and padding), so none is ever wider than the frame shows.
void wrap_inside(tk::Interp& tk, const std::string& frame, std::vector<std::string> texts);

// The Tk class of a money line's frame.
inline constexpr std::string_view MONEY_LINE = "MoneyLine";

// A caption and the money text of its amount ("Falta pagar: ", "R$ 2.115,40"), in `parent`
// and not yet placed: a frame of class MONEY_LINE holding a label for each. The amount is
// never split from its "R$": it stays on the caption's line while both fit, else it moves
// whole to the next line and the caption wraps. Pack it filling the width.
std::string money_line(App& app, const std::string& parent, std::string_view caption,
                       const std::string& amount, int size, bool bold, std::string_view fg);

// How far a tile's lines sit from its border (pad_x, pad_y), from the next tile's (gap) and
// from one another (line_gap).
struct TileSpacing {
  int pad_x, pad_y, gap, line_gap;
};

// A line of a tile: its text and font size; with an amount, the text is the amount's
// caption and the two make a money line.
struct TileLine {
  std::string text;
  int size;
  std::string amount = {};
};

// The i-th tile of `grid`, four to a row sharing the width equally: its lines, bold in `fg`
// on `bg`, one under the other, wrapped to the tile's width.
void tile(App& app, const std::string& grid, std::size_t i, std::string_view bg,
          std::string_view fg, TileSpacing spacing, const std::vector<TileLine>& lines);

}  // namespace valtemo::dashboard_page
