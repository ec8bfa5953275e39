#pragma once
// Backup and restore through a JSON document in memory, for callers that hold the tree
// themselves; the file's text goes through Store::backup_text and Store::restore_text.

#include <nlohmann/json.hpp>

#include "core/store.h"

namespace valtemo {

// The whole ledger as one backup document, read in one transaction.
nlohmann::ordered_json backup_document(Store& store);

// Replaces every row of the seven tables by the document's (or a bare data part's), in one
// transaction; UserError "Backup incompatível." when its shape or values are refused.
void restore_document(Store& store, const nlohmann::ordered_json& raw);

}  // namespace valtemo
