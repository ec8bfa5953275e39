#pragma once
// The entry history of the Lançamentos page: the viewed month's entries (and the open ones
// of earlier months), filters, search and the actions on the selected entry.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ledger_view.h"
#include "shell/page.h"

namespace valtemo::entries_page {

class EntryHistory : public PageObject<EntryHistory> {
 public:
  EntryHistory(App& app, std::string tab) : app_(app), tab_(std::move(tab)) {}
  void build();
  // The closed-month notice and disabled actions, when the viewed month is closed.
  void mark_closed();

  void populate();
  void selected_changed();
  void edit();
  void change_status();
  void remove();

 private:
  // One entry the list can show; its cells and search text are made when first needed.
  struct Listed {
    LedgerView::Index entry;
    std::string_view due;  // vencimento, in the view's memory
    bool entrada;
    LedgerView::Effective effective;
    tk::Obj item, values;
    std::string haystack;  // description, a blank, category, in lower case
  };
  // The viewed month's entries, or the open ones of earlier months, newest due date first.
  struct Group {
    bool ready = false, searchable = false;
    std::vector<Listed> rows;
  };
  // Starts over when the ledger's view changed since the last run.
  void prepare();
  Group& group(bool prior);
  // Appends l to the table when it passes the filters.
  struct Filters;
  bool show(Listed& l, const Filters& f);
  std::optional<std::string> chosen();
  bool unlocked();

  App& app_;
  std::string tab_;
  std::string scope_, ft_, fs_, search_, selection_;
  std::string table_, card_, edit_btn_, status_btn_, delete_btn_;

  std::shared_ptr<const LedgerView> view_;
  LedgerView::Cutoff cut_;
  Group own_, prior_;
  std::unordered_map<std::string, LedgerView::Index> item_entry_;
};

}  // namespace valtemo::entries_page
