#pragma once
// What the Gestão page's parts share: the record texts of its lists.

#include <functional>
#include <memory>
#include <string>

#include "core/ledger_view.h"
#include "core/value.h"

namespace valtemo::registries {

using RecordText = std::function<std::string(const Row&)>;

// "🏠 Moradia (Saída)"
std::string category_text(const Row& r);
// "Nubank · R$ 1.500,00 · dia 12"
std::string card_text(const Row& r);
// "Banco Principal · R$ 250,00", the balance with no end date, from the view.
RecordText account_text(std::shared_ptr<const LedgerView> view);

}  // namespace valtemo::registries
