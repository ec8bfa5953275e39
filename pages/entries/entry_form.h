#pragma once
// The entry form of the Lançamentos page: a new entry, or the one App::edit names.

#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "shell/page.h"

namespace valtemo::entries_page {

class EntryForm : public PageObject<EntryForm> {
 public:
  EntryForm(App& app, std::string tab) : app_(app), tab_(std::move(tab)) {}
  // Builds the card into the tab; called once, right after the object is owned.
  void build();
  // Categoria and Status follow the type, their choices from the loaded entry.
  void sync();
  // Records the new entry or rewrites the edited one; raises the refusal's sentence.
  void save();

 private:
  // The record the form holds, in the order the conversions run.
  Row record() const;
  void save_edit(Row r);

  App& app_;
  std::string tab_;
  Row loaded_;  // the entry App::edit named when the page was built; empty otherwise
  // id -> name, in store order.
  std::vector<std::pair<std::string, std::string>> accounts_, cards_;
  std::string data_, vencimento_, tipo_, descricao_, valor_, categoria_, status_, conta_,
      cartao_, parcelas_, fixo_, observacao_;
  std::string categoria_box_, status_box_;
};

}  // namespace valtemo::entries_page
