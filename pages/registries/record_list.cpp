// The registry list closing each tab of the Gestão page: one tile per record with its
// text, "Editar" and "×". One build is one object owned by the list's frame.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ledger_view.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// Shows one registry's records as a grid of tiles, each with an edit and a delete button.
// App::manage_list picks the table from the current view, copies its rows and gives them to a
// RecordList, whose build draws the tiles. The buttons carry only a weak pointer and the record's
// index, which stays valid because the copied rows never change. Editing passes the row to
// edit_master; deleting asks first and then removes by id.
class RecordList : public PageObject<RecordList> {
 public:
  RecordList(App& app, std::string table, Rows records)
      : app_(app), table_(std::move(table)), records_(std::move(records)) {}
  void build(const std::string& area, const std::function<std::string(const Row&)>& fmt);

 private:
  // Both act on the record as it was read for this build.
  void edit(std::size_t i) { app_.edit_master(table_, records_[i]); }
  // The confirmed action captures copies of the table name and id instead of this, so it does not
  // depend on the list still existing when it runs.
  void remove(std::size_t i) {
    Store& db = app_.db;
    const std::string table = table_;
    const Value id = records_[i].get("id");
    app_.confirm("Excluir este cadastro?", [&db, table, id] { db.remove(table, "id", id); });
  }

  App& app_;
  const std::string table_;
  const Rows records_;
};

void RecordList::build(const std::string& area,
                       const std::function<std::string(const Row&)>& fmt) {
  App& a = app_;
  tk::Interp& tk = a.tk;
  if (records_.empty()) {
    tk.call({"pack", a.label(area, "Nenhum cadastro encontrado.", 10, false, MUTED), "-anchor",
             "w", "-pady", 8});
    return;
  }
  // Measured once: a later change of the window's width leaves the tiles as they are.
  const long long width = words::to_int(tk.call({"winfo", "width", a.root}));
  // Tk reports a width of 1 for a window not yet laid out; the floor keeps the result positive.
  const long long available = std::max(1LL, width - 100);
  const long long columns = available >= 1320 ? 3 : available >= 850 ? 2 : 1;
  // Wrap width is a column's share less 195 for buttons and padding. A 1420 window leaves 1320:
  // three columns, wrapping at 440 - 195 = 245. At 900 it leaves 800: one column, wrapping at 605.
  const long long wrap = std::max(130LL, available / columns - 195);
  for (long long c = 0; c < columns; ++c)
    tk.call({"grid", "columnconfigure", area, c, "-weight", 1, "-uniform", "cadastros"});

  for (std::size_t i = 0; i < records_.size(); ++i) {
    const long long n = static_cast<long long>(i);
    const std::string tile = tk.child(area, "tile");
    tk.call({"frame", tile, "-bg", SOFT, "-highlightbackground", LINE, "-highlightthickness", 1,
             "-padx", 8, "-pady", 7});
    // Fills row by row: with three columns, index 4 lands in row 1, column 1.
    tk.call({"grid", tile, "-row", n / columns, "-column", n % columns, "-sticky", "nsew",
             "-padx", 4, "-pady", 4});
    // Packed before the text, so the buttons claim their space first and the expanding label gets
    // what is left.
    const std::string actions = tk.child(tile, "actions");
    tk.call({"frame", actions, "-bg", SOFT});
    tk.call({"pack", actions, "-side", "right", "-padx", words::pad(7, 0)});
    auto w = weak_from_this();
    tk.call({"pack",
             a.btn(actions, "Editar",
                   [w, i] {
                     if (auto self = w.lock()) self->edit(i);
                   }),
             "-side", "left", "-padx", words::pad(0, 5)});
    tk.call({"pack",
             a.btn(
                 actions, "×",
                 [w, i] {
                   if (auto self = w.lock()) self->remove(i);
                 },
                 false, true),
             "-side", "left"});
    const std::string text = a.label(tile, fmt(records_[i]), 10, false, DARK,
                                     static_cast<int>(wrap));
    tk.call({"pack", text, "-side", "left", "-fill", "x", "-expand", 1});
  }
}

}  // namespace

void App::manage_list(const std::string& p, std::string_view t,
                      const std::function<std::string(const Row&)>& fmt) {
  auto view = db.view();
  const ViewTable* table = t == "categorias" ? &view->categories()
                           : t == "cartoes"  ? &view->cards()
                           : t == "contas"   ? &view->accounts()
                                             : nullptr;
  // Thrown before any widget is made, so an unknown table leaves no empty frame behind.
  if (!table) throw std::invalid_argument("no registry list for table " + std::string(t));
  Rows records;
  records.reserve(table->size());
  for (std::size_t i = 0; i < table->size(); ++i) records.push_back(table->row(i));

  const std::string area = tk.child(p, "list");
  tk.call({"frame", area, "-bg", tk.call({p, "cget", "-bg"})});
  tk.call({"pack", area, "-fill", "x", "-pady", words::pad(9, 2)});
  owned_by<RecordList>(tk, area, *this, std::string(t), std::move(records))
      ->build(area, fmt);
}

}  // namespace valtemo
