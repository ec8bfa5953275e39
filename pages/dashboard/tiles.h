#pragma once
// What the Dashboard, Cartões and Contas/Bancos pages share: stored card and account
// values read so that no stored value can keep a page from being built.

#include <string>
#include <vector>

#include "core/ledger_view.h"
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

// Keeps the labels of a tile (padded by `padx` on each side) wrapped to the tile's width,
// so that a long amount moves to a second line instead of being cut off.
void wrap_to_tile(tk::Interp& tk, const std::string& tile, std::vector<std::string> labels,
                  int padx);

}  // namespace valtemo::dashboard_page
