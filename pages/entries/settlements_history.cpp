// The settlements history tab: one build is one object, owned by the tab's frame.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ledger_view.h"
#include "core/search_text.h"
#include "core/text.h"
#include "core/values.h"
#include "pages/entries/settlements.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo::settlements {

namespace {

// Lists the settlements of the application's current month in a searchable table, with actions to
// view or reverse the selected one. The rows are read once, when the tab is built, and turned into
// finished cells plus a folded text for searching. Each change of the search text refills the
// table from those records without going back to the store. The row's item id is the settlement's
// id, which is how a selection leads to the details window or the reversal dialog. The button
// commands and the search trace share ownership of the object behind the tab.
struct Column {
  const char* id;
  const char* heading;
  int width;
};
// The table matches values to columns by position, so this order must be the order of the cells in
// read; a new column needs a change in both places.
constexpr Column COLUMNS[] = {{"data", "Data", 105},          {"descricao", "Descrição", 260},
                              {"tipo", "Tipo", 85},           {"conta", "Conta", 180},
                              {"valor", "Valor", 120},        {"desconto", "Desconto", 105},
                              {"saldo", "Saldo após", 115},   {"situacao", "Situação", 95}};

class SettlementsHistory {
 public:
  SettlementsHistory(App& app, std::string page) : app_(app), tk_(app.tk), page_(std::move(page)) {}
  static void build(App& app, const std::string& page);

 private:
  // Holds copies only, nothing that points into the ledger's view, so records stay valid after
  // read has let the view go. The Tcl objects are reused at each refill.
  struct Record {
    std::string id;
    tk::Obj item;    // the item id, made once
    tk::Obj values;  // the eight cells, made once
    std::string folded;  // the cells joined by blanks, case-folded
  };

  void read();
  void filter_rows();
  // The settlement id of the selected row, or nothing after the "Selecione" box.
  std::optional<std::string> selected();

  App& app_;
  tk::Interp& tk_;
  const std::string page_;
  std::string table_, search_, count_;
  // Shared, because open_details takes its own reference: the names stay valid there even if this
  // history goes away meanwhile.
  std::shared_ptr<AccountNames> accounts_ = std::make_shared<AccountNames>();
  // In display order, latest first; filtering skips records but never reorders them.
  std::vector<Record> records_;
};

// Fills accounts_ first, since each settlement's account is then looked up in it by id.
void SettlementsHistory::read() {
  // Must stay held to the end of the function: the string views gathered for sorting point into
  // the view's memory.
  auto view = app_.db.view();
  const LedgerView& v = *view;
  const ViewTable& contas = v.accounts();
  const int c_id = contas.column("id"), c_nome = contas.column("nome");
  // A repeated id (possible only in restored rows) names the later row's account.
  for (std::size_t i = 0; i < contas.size(); ++i)
    (*accounts_)[shown(contas.at(i, c_id))] = shown(contas.at(i, c_nome));

  const ViewTable& b = v.settlements();
  const ViewTable& e = v.entries();
  const int b_id = b.column("id"), b_entry = b.column("lancamentoId"), b_data = b.column("data"),
            b_conta = b.column("contaId"), b_valor = b.column("valor"),
            b_desc = b.column("desconto"), b_saldo = b.column("saldoDepois"),
            b_status = b.column("status"), b_criado = b.column("criadoEm");
  const int e_desc = e.column("descricao"), e_tipo = e.column("tipo");

  struct Found {
    LedgerView::Index row;
    std::string_view data, criado;
  };
  std::vector<Found> found;
  for (LedgerView::Index i : v.month_settlements(app_.month))
    found.push_back({i, b.at(i, b_data).text, b.at(i, b_criado).text});
  // Latest first; equal pairs keep the store's order.
  std::stable_sort(found.begin(), found.end(), [](const Found& l, const Found& r) {
    // The dates are compared as text, which is also their order in time as long as they are
    // written year first at a fixed width. Settlements of the same date are ordered by when they
    // were created.
    if (l.data != r.data) return l.data > r.data;
    return l.criado > r.criado;
  });

  records_.reserve(found.size());
  for (const Found& f : found) {
    const Field entry_id = b.at(f.row, b_entry);
    // An entry id that is not text is treated like one that finds nothing. Either way the
    // settlement is left out, so there may be fewer records than rows found.
    const LedgerView::Index x =
        entry_id.is_text() ? v.find_entry(entry_id.text) : LedgerView::NONE;
    if (x == LedgerView::NONE) continue;  // its entry is gone
    // Both the map's keys and this id pass through shown, so they are compared in the same form.
    auto account = accounts_->find(shown(b.at(f.row, b_conta)));
    std::string cells[8] = {br(shown(b.at(f.row, b_data))),
                            shown(e.at(x, e_desc)),
                            e.at(x, e_tipo).is("entrada") ? "Receber" : "Pagar",
                            account != accounts_->end() ? account->second : "Conta excluída",
                            money(b.at(f.row, b_valor).number),
                            money(b.at(f.row, b_desc).number),
                            money(b.at(f.row, b_saldo).number),
                            shown(b.at(f.row, b_status))};
    std::vector<tk::Obj> objs;
    std::string joined;
    for (const std::string& c : cells) {
      // objs is empty only at the first cell, so the blank goes between cells and not in front of
      // them.
      if (!objs.empty()) joined += ' ';
      objs.push_back(tk::Obj::text(c));
      joined += c;
    }
    std::string id = shown(b.at(f.row, b_id));
    // Made before the id is moved into the record on the next line.
    tk::Obj item = tk::Obj::text(id);
    // The search runs over the cells as displayed, with formatted dates and amounts. Since
    // neighbouring cells are joined by one blank, a term may span them: "aluguel pagar" finds a
    // payment whose description ends in "Aluguel".
    records_.push_back({std::move(id), std::move(item), tk::Obj::list(objs), fold_case(joined)});
  }
}

// The records are read before any widget exists, and the first fill comes last, because
// filter_rows needs the table and both variables in place.
void SettlementsHistory::build(App& app, const std::string& page) {
  auto self = std::make_shared<SettlementsHistory>(app, page);
  SettlementsHistory& h = *self;
  tk::Interp& tk = app.tk;
  h.read();

  std::string card = app.box(page, "Histórico de baixas");
  tk.call({"pack",
           app.label(card,
                     "Pagamentos e recebimentos realizados; selecione uma baixa ativa para "
                     "estornar.",
                     10, false, MUTED),
           "-anchor", "w", "-pady", 3});

  std::string holder = tk.child(card, "list");
  tk.call({"frame", holder, "-bg", "white"});
  tk.call({"pack", holder, "-fill", "both", "-expand", 1, "-pady", 7});
  h.table_ = tk.child(holder, "tree");
  std::string bar = tk.child(holder, "sb");
  std::vector<tk::Obj> ids;
  for (const Column& c : COLUMNS) ids.push_back(tk::Obj::text(c.id));
  // "browse" allows at most one selected row, which selected relies on. The scrollbar's path is
  // only text at this point; the widget itself is created further down, before the table is first
  // drawn.
  tk.call({"ttk::treeview", h.table_, "-columns", tk::Obj::list(ids), "-show", "headings",
           "-height", 10, "-selectmode", "browse", "-yscrollcommand", std::string(bar) + " set"});
  for (const Column& c : COLUMNS) {
    tk.call({h.table_, "heading", c.id, "-text", c.heading});
    tk.call({h.table_, "column", c.id, "-width", c.width, "-minwidth", 65, "-stretch",
             std::string_view(c.id) == "descricao" ? 1 : 0});
  }
  tk.call({"ttk::scrollbar", bar, "-orient", "vertical", "-command",
           std::string(h.table_) + " yview"});
  tk.call({"pack", h.table_, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"pack", bar, "-side", "right", "-fill", "y"});

  std::string search_row = app.row(card);
  tk.call({"pack", app.label(search_row, "Pesquisar", 10, true), "-side", "left", "-padx",
           words::pad(0, 8)});
  h.search_ = tk.new_var(page);
  std::string entry = tk.child(search_row, "search");
  tk.call({"ttk::entry", entry, "-textvariable", h.search_, "-width", 43});
  tk.call({"pack", entry, "-side", "left", "-padx", words::pad(0, 10)});
  tk.call({"pack",
           app.label(search_row, "Filtra data, descrição, tipo, conta, valor e situação.", 10,
                     false, MUTED),
           "-side", "left"});

  h.count_ = tk.new_var(page);
  std::string count = tk.child(card, "count");
  tk.call({"label", count, "-textvariable", h.count_, "-bg", "white", "-fg", MUTED, "-font",
           words::font(10), "-anchor", "w"});
  tk.call({"pack", count, "-anchor", "w"});

  std::string actions = app.row(card);
  std::string detail = app.btn(
      actions, "Ver detalhes",
      [self] {
        // Only the id is passed on: open_details reads the settlement again, as it may have
        // changed since the tab was built.
        if (auto id = self->selected()) open_details(self->app_, *id, self->accounts_);
      },
      true);
  std::string reverse = app.btn(
      actions, "Estornar baixa",
      [self] {
        if (auto id = self->selected()) open_reversal(self->app_, *id);
      },
      false, true);
  tk.call({"pack", detail, "-side", "left", "-padx", 5});
  tk.call({"pack", reverse, "-side", "left", "-padx", 5});

  // A trace reports only later writes, so the direct call after it makes the first fill.
  tk.trace_write(h.search_, [self] { self->filter_rows(); }, page);
  h.filter_rows();
}

// Empties the table and inserts the matching records again, so a new search term also drops the
// selection. Blanks around the term are ignored and case does not matter: " ALUGUEL " looks for
// "aluguel". A blank term shows all records.
void SettlementsHistory::filter_rows() {
  const std::string term = fold_case(trim_blanks(tk_.get_var(search_)));
  // The children come back as one list object, which delete accepts as a single argument; for an
  // empty table the list is empty and nothing happens.
  tk_.call({table_, "delete", tk_.call_obj({table_, "children", ""})});
  long shown_rows = 0;
  // Words that are the same for each row are made once, outside the loop.
  const tk::Obj root = tk::Obj::text(""), end = tk::Obj::text("end"), id_opt = tk::Obj::text("-id"),
                values_opt = tk::Obj::text("-values"), insert = tk::Obj::text("insert"),
                table = tk::Obj::text(table_);
  for (const Record& r : records_) {
    if (!term.empty() && r.folded.find(term) == std::string::npos) continue;
    // A row without id (restored data) gets one of Tk's own, which names no settlement.
    if (r.id.empty())
      tk_.call({table, insert, root, end, values_opt, r.values});
    else
      tk_.call({table, insert, root, end, id_opt, r.item, values_opt, r.values});
    ++shown_rows;
  }
  tk_.set_var(count_, std::to_string(shown_rows) + " baixa(s) encontrada(s)");
}

// For a row that had no id this returns the name Tk made up, such as "I001". No settlement is
// expected under it, so open_details then does nothing and open_reversal says that the settlement
// is not active.
std::optional<std::string> SettlementsHistory::selected() {
  std::vector<std::string> sel = tk_.call_list({table_, "selection"});
  if (sel.empty()) {
    inform(app_, "Selecione", "Selecione uma baixa.");
    return std::nullopt;
  }
  return sel.front();
}

}  // namespace

void build_history(App& app, const std::string& page) { SettlementsHistory::build(app, page); }

}  // namespace valtemo::settlements
