#pragma once
// What the Dashboard, Cartões and Contas/Bancos pages share: stored card and account
// values read so that no stored value can keep a page from being built.

#include <string>

#include "core/ledger_view.h"

namespace valtemo::dashboard_page {

// The colour a card's tile is drawn in: its stored colour when it is "#" and six
// hexadecimal digits (what the registries write), else DARK2.
std::string tile_colour(const Field& cor);

// A card's due day: the stored day when it is a whole number from 1 to 31, else 10 (the
// registries' default).
int due_day(const Field& vencimento);

// The money text of a stored amount; a text that reads as no number shows as zero.
std::string stored_money(const Field& amount);

}  // namespace valtemo::dashboard_page
