// The Lançamentos page: three tabs over the form, the entry history and the settlements
// history, and leaving edit mode.
#include <algorithm>

#include "pages/entries/entry_form.h"
#include "pages/entries/history.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

void App::entries(const std::string& p) {
  const std::string nb = tk.child(p, "tabs");
  tk.call({"ttk::notebook", nb});
  tk.call({"pack", nb, "-fill", "both", "-expand", 1, "-pady", words::pad(0, 4)});
  std::string tabs[3];
  const char* captions[3] = {"＋ Novo lançamento", "☷ Histórico de lançamentos",
                             "Histórico de baixas"};
  for (int i = 0; i < 3; ++i) {
    tabs[i] = tk.child(nb, "tab");
    tk.call({"frame", tabs[i], "-bg", SOFT, "-padx", 5, "-pady", 5});
    tk.call({nb, "add", tabs[i], "-text", captions[i]});
  }
  // An open edit always shows the form.
  tk.call({nb, "select", tabs[edit ? 0 : std::clamp(entries_section, 0, 2)]});
  tk.bind(nb, "<<NotebookTabChanged>>", [this, nb](const tk::Args&) {
    entries_section = static_cast<int>(words::to_int(tk.call({nb, "index", "current"})));
  });

  using namespace entries_page;
  owned_by<EntryForm>(tk, tabs[0], *this, tabs[0])->build();
  auto history = owned_by<EntryHistory>(tk, tabs[1], *this, tabs[1]);
  history->build();
  settlements_history(tabs[2]);
  history->mark_closed();
}

void App::cancel_edit() {
  edit.reset();
  entries_section = 0;
  refresh();
}

}  // namespace valtemo
