/*
 * Lists the displayed month's entries and the pending ones of earlier months in a filtered table,
 * and lets the selected one be edited, settled or deleted. populate() runs once from build() and
 * again when a filter variable is written: prepare() takes the current view, group() loads a list
 * when it is first needed, and show() inserts the rows in merged order. Rows, search texts and
 * formatted values stay cached while the store returns the same view. item_entry_ leads from a
 * table row back to its entry, and the three actions go through it in chosen() before unlocked()
 * tests the month. mark_closed() must follow build(), whose card and buttons it changes.
 */
#include "pages/entries/history.h"

#include <algorithm>

#include "core/errors.h"
#include "core/month_days.h"
#include "core/money_math.h"
#include "core/search_text.h"
#include "core/store.h"
#include "core/text.h"
#include "core/values.h"
#include "shell/words.h"

namespace valtemo::entries_page {

namespace {

using Index = LedgerView::Index;
using Effective = LedgerView::Effective;

constexpr const char* NONE_SELECTED = "Selecione uma linha para editar ou excluir.";
constexpr const char* HAS_SETTLEMENTS =
    "Este lançamento possui baixas. O histórico financeiro deve ser preservado; não é "
    "possível excluir este lançamento.";

struct ColumnSpec {
  const char* name;
  int width;
  bool stretch;
};
// The order must match the values show() puts together for a row. Each name is both the column's
// identifier and its heading.
constexpr ColumnSpec COLUMNS[] = {{"Data", 95, false},      {"Vencimento", 105, false},
                                  {"Tipo", 80, false},      {"Categoria", 135, true},
                                  {"Descrição", 230, true}, {"Valor", 120, false},
                                  {"Status", 110, false},   {"Parcela", 70, false}};

// A month key as MM/AAAA; a restored row's malformed key as it is.
std::string month_text(const std::string& mes) { return is_month_key(mes) ? br_month(mes) : mes; }

// Any status other than cancelled or paid reads as open, so a pending income is "A receber" and a
// pending expense "A pagar".
std::string status_label(Effective e, bool entrada) {
  if (e == Effective::Cancelado) return "Cancelado";
  if (e == Effective::Pago) return entrada ? "Recebido" : "Pago";
  return entrada ? "A receber" : "A pagar";
}

// A month without a row is open. The store is asked at each call, so a month closed after the page
// was built is noticed when an action runs.
bool month_closed(Store& db, const std::string& month) {
  auto m = db.one("meses", "mes", Value(month));
  if (!m) return false;
  const Value& f = m->get("fechado");
  return !f.is_null() && truthy(f);
}

}  // namespace

void EntryHistory::build() {
  tk::Interp& tk = app_.tk;
  card_ = app_.box(tab_, "Histórico de lançamentos");

  const std::string filters = app_.row(card_);
  scope_ = app_.combo(filters, "Exibir", {"Mês atual", "Pendências anteriores", "Todos"}, 21).var;
  ft_ = app_.combo(filters, "Tipo", {"Todos", "Entrada", "Saída"}, 14).var;
  fs_ = app_.combo(filters, "Status",
                   {"Todos", "Pago / Recebido", "A pagar / A receber", "Cancelado"}, 23)
            .var;
  search_ = app_.field(filters, "Pesquisar", 27);

  const std::string actions = app_.row(card_);
  const std::string caption = app_.label(card_, "Ações do lançamento selecionado", 10, true);
  tk.call({"pack", caption, "-anchor", "w", "-pady", words::pad(5, 2)});

  const std::string block = tk.child(card_, "table");
  tk.call({"frame", block, "-bg", "white"});
  tk.call({"pack", block, "-fill", "both", "-expand", 1, "-pady", words::pad(5, 2)});
  table_ = tk.child(block, "tree");
  const std::string bar = tk.child(block, "sb");
  std::vector<std::string> names;
  for (const auto& c : COLUMNS) names.push_back(c.name);
  tk.call({"ttk::treeview", table_, "-columns", words::texts(names), "-show", "headings",
           "-height", 8, "-selectmode", "browse"});
  for (const auto& c : COLUMNS) {
    tk.call({table_, "heading", c.name, "-text", c.name});
    // The stretch flag also sets the alignment: columns that grow hold free text and align left,
    // the fixed ones are centred.
    tk.call({table_, "column", c.name, "-width", c.width, "-minwidth", 60, "-stretch",
             c.stretch ? 1 : 0, "-anchor", c.stretch ? "w" : "center"});
  }
  // The two widgets must name each other: the bar scrolls the table through yview, and the table
  // reports its position back through set.
  tk.call({"ttk::scrollbar", bar, "-orient", "vertical", "-command",
           words::texts({table_, "yview"})});
  tk.call({table_, "configure", "-yscrollcommand", words::texts({bar, "set"})});
  tk.call({"pack", table_, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"pack", bar, "-side", "right", "-fill", "y"});

  selection_ = tk.new_var(card_);
  const std::string line = tk.child(card_, "selection");
  tk.call({"label", line, "-textvariable", selection_, "-bg", "white", "-fg", MUTED, "-font",
           words::font(10), "-anchor", "w", "-justify", "left"});
  tk.call({"pack", line, "-anchor", "w", "-pady", words::pad(3, 2)});
  // It names the selected entry in the entry's own words: they wrap within the card.
  tk.bind(card_, "<Configure>", [&tk, line](const tk::Args& a) {
    // The text wraps 32 pixels short of the card's width but never below 200: a width of 900 gives
    // 868, one of 210 gives 200. The label may already be gone when the event arrives, hence the
    // exists test.
    const long long width = a.empty() ? 0 : words::to_int(a[0]);
    if (tk.exists(line)) tk.call({line, "configure", "-wraplength", std::max(200LL, width - 32)});
  }, {"%w"});

  edit_btn_ = app_.btn(actions, "✎ Editar lançamento", action(&EntryHistory::edit));
  status_btn_ = app_.btn(actions, "✓ Baixa / Pagar ou Receber",
                         action(&EntryHistory::change_status), true);
  delete_btn_ = app_.btn(actions, "✕ Excluir lançamento", action(&EntryHistory::remove), false,
                         true);
  for (const auto& b : {edit_btn_, status_btn_, delete_btn_})
    tk.call({"pack", b, "-side", "left", "-padx", words::pad(0, 8)});

  tk.bind(table_, "<<TreeviewSelect>>", handler(&EntryHistory::selected_changed));
  // The edit rebuilds the page, table included: the table's own class bindings must not
  // run after it on a widget that is gone.
  tk.bind(table_, "<Double-1>", [w = weak_from_this()](const tk::Args&) {
    if (auto self = w.lock()) self->edit();
    throw tk::Break{};
  });
  // Attached last because populate() fills table_ and writes selection_, which must exist by then.
  // The traces report later changes only, so the first fill is called directly.
  for (const auto& v : {scope_, ft_, fs_, search_})
    tk.trace_write(v, action(&EntryHistory::populate), card_);
  populate();
}

// Disabling the buttons is not the whole lock: a double click on a row still reaches edit(), where
// unlocked() refuses it.
void EntryHistory::mark_closed() {
  if (!month_closed(app_.db, app_.month)) return;
  tk::Interp& tk = app_.tk;
  const std::string note = app_.label(
      card_,
      "Este mês está fechado. Reabra-o na aba Meses para editar, excluir ou alterar o status.",
      10, true, RED);
  tk.call({"pack", note, "-anchor", "w", "-pady", 4});
  // A Tk button keeps its fill when disabled, and a green or red one still looks pressable:
  // these take a muted fill, which a rebuild in an open month gives back.
  for (const auto& b : {edit_btn_, status_btn_, delete_btn_})
    tk.call({b, "configure", "-state", "disabled", "-bg", LINE, "-disabledforeground", MUTED,
             "-cursor", ""});
}

// Must run before group() or show(), which read view_ and cut_. The cached rows and item_entry_
// hold positions in the old view, so a new view drops them all together; keeping any would point
// at the wrong entries.
void EntryHistory::prepare() {
  auto v = app_.db.view();
  if (v == view_) return;
  view_ = v;
  own_ = Group();
  prior_ = Group();
  item_entry_.clear();
  cut_ = v->cutoff(month_days(app_.month).last);
}

// Filled on first use, so the earlier months' entries are not gathered while only "Mês atual" is
// shown.
EntryHistory::Group& EntryHistory::group(bool prior) {
  Group& g = prior ? prior_ : own_;
  if (g.ready) return g;
  const ViewTable& en = view_->entries();
  const int c_venc = en.column("vencimento"), c_tipo = en.column("tipo");
  const LedgerView::Indexes rows =
      prior ? view_->pending_entries(app_.month, true) : view_->month_entries(app_.month);
  g.rows.reserve(rows.size());
  for (const Index e : rows) {
    // The last three members start empty: populate() fills the search text once something is
    // searched, and show() the values and item name once the row passes the filters.
    Listed l{e, en.at(e, c_venc).text, en.at(e, c_tipo).is("entrada"),
             view_->effective_status(e, cut_), {}, {}, {}};
    g.rows.push_back(std::move(l));
  }
  // Latest due date first; stable, so equal dates keep their storage order.
  std::stable_sort(g.rows.begin(), g.rows.end(),
                   [](const Listed& a, const Listed& b) { return a.due > b.due; });
  g.ready = true;
  return g;
}

// The filter choices of one populate() run, with the Tk words every insert repeats, made once
// instead of once per row.
struct EntryHistory::Filters {
  bool any_type, want_entrada, any_status;
  Effective want;
  std::string needle;
  tk::Obj table, insert, root, end, id, values;
};

// Returns whether the row passed, which populate() adds to its count. Rows are inserted at the
// end, so the order of calls is the order in the table. With a search text set, the haystack must
// be filled beforehand. Formatting waits until a row first passes and is then kept for later
// redraws.
bool EntryHistory::show(Listed& l, const Filters& f) {
  if (!f.any_type && l.entrada != f.want_entrada) return false;
  if (!f.any_status && l.effective != f.want) return false;
  if (!f.needle.empty() && l.haystack.find(f.needle) == std::string::npos) return false;
  if (!l.values) {
    const ViewTable& en = view_->entries();
    const Index e = l.entry;
    const std::string mes = shown(en.at(e, "mes"));
    // Month keys compare as text, "2024-12" before "2025-01". An entry from an earlier month
    // carries its month after the description and shows what remains of it at the cutoff instead
    // of its full amount.
    const bool earlier = mes < app_.month;
    std::string descricao = shown(en.at(e, "descricao"));
    if (earlier) descricao += " · " + month_text(mes);
    const std::string valor =
        earlier ? money(view_->remaining(e, cut_)) : money(en.at(e, "valor").value());
    l.values = words::texts({br(shown(en.at(e, "data"))), br(shown(en.at(e, "vencimento"))),
                             l.entrada ? "Entrada" : "Saída", shown(en.at(e, "categoria")),
                             descricao, valor, status_label(l.effective, l.entrada),
                             shown(en.at(e, "parcelaAtual")) + "/" + shown(en.at(e, "parcelas"))});
    // The entry's id names its row; a restored ledger may repeat an id or leave it empty,
    // and such a row gets a name of its own.
    std::string item = shown(en.at(e, "id"));
    // If entry 7 repeats an id already in the map, its row becomes "#7.1", or "#7.2" should that
    // be taken as well. An empty name cannot be used because it denotes the tree's root.
    for (int n = 1; item.empty() || item_entry_.count(item); ++n)
      item = "#" + std::to_string(e) + "." + std::to_string(n);
    // The map is not cleared when the table is emptied for a redraw, so a row that returns after a
    // filter change keeps its name and still resolves.
    item_entry_.emplace(item, e);
    l.item = tk::Obj::text(item);
  }
  app_.tk.call({f.table, f.insert, f.root, f.end, f.id, l.item, f.values, l.values});
  return true;
}

void EntryHistory::populate() {
  tk::Interp& tk = app_.tk;
  prepare();
  // The list is flat, so the children of the root item "" are all of its rows; delete takes them
  // as one list argument.
  tk.call({table_, "delete", tk.call_obj({table_, "children", ""})});

  const std::string mode = tk.get_var(scope_);
  const std::string type = tk.get_var(ft_);
  const std::string status = tk.get_var(fs_);
  Filters f{type == "Todos",
            type == "Entrada",
            status == "Todos",
            status == "Pago / Recebido"       ? Effective::Pago
            : status == "A pagar / A receber" ? Effective::Pendente
                                              : Effective::Cancelado,
            lower_case(tk.get_var(search_)),
            tk::Obj::text(table_),
            tk::Obj::text("insert"),
            tk::Obj::text(""),
            tk::Obj::text("end"),
            tk::Obj::text("-id"),
            tk::Obj::text("-values")};
  const bool with_own = mode != "Pendências anteriores", with_prior = mode != "Mês atual";
  Group* own = with_own ? &group(false) : nullptr;
  Group* prior = with_prior ? &group(true) : nullptr;
  // Search texts are built only once something is typed, then reused for each further keystroke
  // until the view changes. Both sides are in lower case, so "merc" finds "Mercado" in a
  // description or a category.
  if (!f.needle.empty()) {
    const ViewTable& en = view_->entries();
    const int c_cat = en.column("categoria"), c_desc = en.column("descricao");
    for (Group* g : {own, prior}) {
      if (!g || g->searchable) continue;
      for (Listed& l : g->rows)
        l.haystack = lower_case(shown(en.at(l.entry, c_desc)) + " " + shown(en.at(l.entry, c_cat)));
      g->searchable = true;
    }
  }

  // Under "Todos" the two lists interleave by due date, the month's own entry first on a tie.
  std::size_t i = 0, j = 0, count = 0;
  // A list that is switched off counts as empty, so its null pointer is never followed.
  const std::size_t ni = own ? own->rows.size() : 0, nj = prior ? prior->rows.size() : 0;
  while (i < ni || j < nj) {
    // The test i >= ni comes first, so own is not read once it is used up or absent. With own due
    // 2025-03-10 and prior 2025-02-20 the own row goes first; the strict comparison gives it equal
    // dates too.
    const bool take_prior = j < nj && (i >= ni || prior->rows[j].due > own->rows[i].due);
    if (take_prior)
      count += show(prior->rows[j++], f);
    else
      count += show(own->rows[i++], f);
  }
  tk.set_var(selection_, std::to_string(count) +
                             " lançamento(s) encontrado(s). Selecione uma linha para editar ou "
                             "excluir.");
}

void EntryHistory::selected_changed() {
  tk::Interp& tk = app_.tk;
  const std::vector<std::string> sel = tk.call_list({table_, "selection"});
  if (sel.empty()) {
    tk.set_var(selection_, NONE_SELECTED);
    return;
  }
  auto it = item_entry_.find(sel.front());
  if (it == item_entry_.end()) return;
  // The map's positions belong to view_, the view the table was filled from. The id is read there
  // and then looked up in the current view, where the entry may sit elsewhere or be gone; if gone,
  // the line keeps its text.
  const std::string id = shown(view_->entries().at(it->second, "id"));
  auto v = app_.db.view();
  const Index e = v->find_entry(id);
  if (e == LedgerView::NONE) return;
  const ViewTable& en = v->entries();
  // A few lines of the description name it well enough; the line stays within a screen.
  constexpr std::size_t NAMED = 300;
  std::string named = shown(en.at(e, "descricao"));
  // Counting code points keeps the cut from splitting a UTF-8 character. A description of 300
  // stays whole; one of 301 is cut to 300 and gets the ellipsis.
  if (first_code_points(named, NAMED).size() < named.size())
    named = std::string(first_code_points(named, NAMED)) + "…";
  tk.set_var(selection_, "Selecionado: " + named + "  •  " +
                             money(en.at(e, "valor").value()) + "  •  " +
                             br(shown(en.at(e, "vencimento"))));
}

// Returns the stored id rather than the row's name, which may be a made-up one like "#7.1". The
// user has already been told when it returns nothing, so callers simply stop.
std::optional<std::string> EntryHistory::chosen() {
  const std::vector<std::string> sel = app_.tk.call_list({table_, "selection"});
  auto it = sel.empty() ? item_entry_.end() : item_entry_.find(sel.front());
  if (it == item_entry_.end()) {
    message(app_, "info", "Selecione um lançamento", "Clique primeiro em uma linha do histórico.");
    return std::nullopt;
  }
  return shown(view_->entries().at(it->second, "id"));
}

bool EntryHistory::unlocked() {
  if (!month_closed(app_.db, app_.month)) return true;
  message(app_, "warning", "Mês fechado",
          "Para alterar lançamentos, vá em Meses, selecione este período e clique em Fechar / "
          "Reabrir.");
  return false;
}

void EntryHistory::edit() {
  auto id = chosen();
  if (!id || !unlocked()) return;
  auto v = app_.db.view();
  if (const Index e = v->find_entry(*id); e != LedgerView::NONE) {
    const std::string mes = shown(v->entries().at(e, "mes"));
    // The form's save() tests the displayed month, so an entry listed from an earlier month has to
    // be edited from its own.
    if (mes != app_.month) {
      message(app_, "info", "Lançamento anterior",
              "Para editar os dados originais, abra " + month_text(mes) +
                  ". Você pode registrar a baixa neste mês.");
      return;
    }
  }
  // refresh() rebuilds the page this object belongs to, so what follows goes through a local
  // reference and pointer to the App and no longer through members.
  App& app = app_;
  app.edit = *id;
  app.entries_section = 0;
  app.refresh();
  App* a = &app;
  // Put off until Tk is idle, when the rebuilt page has been laid out, so that the scroll to the
  // top applies to its new size.
  app.tk.after_idle([a] { a->tk.call({a->scroll->canvas, "yview", "moveto", 0}); },
                    app.scroll->frame);
}

// Unlike edit() and remove(), this does not compare the entry's month with the displayed one: a
// pending entry from an earlier month may be settled here.
void EntryHistory::change_status() {
  auto id = chosen();
  if (!id || !unlocked()) return;
  app_.settlement_dialog(*id);
}

void EntryHistory::remove() {
  auto id = chosen();
  if (!id || !unlocked()) return;
  auto v = app_.db.view();
  const Index e = v->find_entry(*id);
  if (e == LedgerView::NONE) return;
  const ViewTable& en = v->entries();
  const std::string mes = shown(en.at(e, "mes"));
  if (mes != app_.month) {
    message(app_, "info", "Lançamento anterior",
            "Para excluir o lançamento original, abra " + month_text(mes) + ".");
    return;
  }
  // Refused before the question is asked, so the user does not confirm a deletion that the check
  // inside the transaction would turn down.
  if (!v->entry_settlements(e, false).empty()) {
    message(app_, "warning", "Histórico financeiro", HAS_SETTLEMENTS);
    return;
  }
  // The callback takes the store and a copy of the id but nothing of this object, so it does not
  // rely on the page still being there when the user answers.
  Store& db = app_.db;
  const std::string entry = *id;
  app_.confirm("Excluir definitivamente este lançamento?\n\n" + shown(en.at(e, "descricao")) +
                   " — " + money(en.at(e, "valor").value()) +
                   "\n\nEsta ação não exclui as outras parcelas.",
               [&db, entry] {
                 // Checked again where the write lock is held: a settlement another
                 // instance recorded meanwhile keeps the entry.
                 db.transaction([&] {
                   if (!db.entry_settlements(Value(entry), false).empty())
                     throw UserError(HAS_SETTLEMENTS);
                   db.remove("lancamentos", "id", Value(entry));
                 });
               });
}

}  // namespace valtemo::entries_page
