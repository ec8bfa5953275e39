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
#include "pages/entries/page_object.h"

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
  // One entry the list can show, its cells made once per view of the ledger.
  struct Listed {
    LedgerView::Index entry;
    bool current;  // of the viewed month (else an open entry of an earlier month)
    bool entrada;
    LedgerView::Effective effective;
    tk::Obj item, values;
    std::string haystack;  // description, a blank, category, in lower case
  };
  // The list for the current view, newest due date first; made again when the view changes.
  void prepare();
  std::optional<std::string> chosen();
  bool unlocked();

  App& app_;
  std::string tab_;
  std::string scope_, ft_, fs_, search_, selection_;
  std::string table_, card_, edit_btn_, status_btn_, delete_btn_;

  std::shared_ptr<const LedgerView> view_;
  std::vector<Listed> listed_;
  bool haystacks_ = false;
  std::unordered_map<std::string, LedgerView::Index> item_entry_;
};

}  // namespace valtemo::entries_page
