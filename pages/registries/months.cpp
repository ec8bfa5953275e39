// The Meses page: adding months, opening one, closing or reopening it, and deleting a
// month with its entries. One build is one object owned by the page frame.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/values.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// Lists the months and lets the user add, open, close, reopen or delete one. build draws the whole
// page from one view of the ledger and ties the buttons to members through through_notice, which
// runs them only while the object lives. Each table row has the month key as its item id, so
// selected hands the actions a key they can pass straight to the store. toggle and remove ask
// first and then write inside a notice of their own.
struct ColumnSpec {
  const char* name;
  const char* heading;
  int width;
  const char* anchor;
};
// The order must match the four texts build inserts for each row, because Tk fills the columns by
// position.
constexpr ColumnSpec COLUMNS[] = {{"periodo", "Mês", 175, "w"},
                                  {"saldo", "Saldo inicial", 165, "e"},
                                  {"estado", "Situação", 130, "center"},
                                  {"registros", "Lançamentos", 130, "center"}};

class MonthsPage : public PageObject<MonthsPage> {
 public:
  MonthsPage(App& app, std::string page) : app_(app), tk_(app.tk), page_(std::move(page)) {}
  void build();

 private:
  void add();
  std::string selected();
  // A button's command: member m run by notice while this build lives.
  tk::Action through_notice(void (MonthsPage::*m)()) {
    // The App is captured apart from the weak pointer, so notice can be reached without touching
    // an object that may be gone.
    return [w = weak_from_this(), m, &a = app_] {
      a.notice([w, m] {
        // shared_ptr has no ->* operator, hence the plain pointer; self still holds the object
        // until the member returns.
        if (auto self = w.lock()) (self.get()->*m)();
      });
    };
  }
  void open_selected();
  void toggle();
  void remove();

  App& app_;
  tk::Interp& tk_;
  const std::string page_;
  // The new month field's text variable and the tree's path. build sets both before a handler can
  // run.
  std::string m_, table_;
};

void MonthsPage::build() {
  App& a = app_;
  auto view = a.db.view();  // every figure of the page from this one read

  const std::string manage = a.box(page_, "Gerenciar meses");
  tk_.call({"pack",
            a.label(manage,
                    "Cadastre quantos meses precisar, mesmo que o mês atual esteja fechado. As "
                    "setas apenas navegam.",
                    10, false, MUTED),
            "-anchor", "w", "-pady", words::pad(0, 5)});
  const std::string form = a.row(manage);
  // The last of these gives the suggestion for the next month: "2026-12" becomes "2026-12-01", one
  // month on is January, and the first seven characters, "2027-01", are shown as "01/2027".
  const std::vector<std::string>& known = view->months();
  // The store always keeps a month; should none be known, the field starts empty.
  const std::string suggested =
      known.empty() ? std::string() : br_month(add_month(known.back() + "-01", 1).substr(0, 7));
  m_ = a.field(form, "Novo mês (MM/AAAA)", 14, suggested);
  // Shown only: the balance stored is taken again when the button is pressed.
  a.field(form, "Saldo inicial (R$)", 15, money(view->total_balance()));
  tk_.call({"pack", a.btn(form, "+ Adicionar mês", through_notice(&MonthsPage::add)), "-side",
            "left", "-pady", 17});
  tk_.call({"pack",
            a.label(manage,
                    "Ex.: 10/2026. É possível criar meses anteriores ou futuros; fechar um mês "
                    "não impede novos cadastros.",
                    10, false, MUTED),
            "-anchor", "w"});

  // The month records, newest first.
  const ViewTable& rows = view->month_rows();
  const int c_mes = rows.column("mes"), c_fechado = rows.column("fechado");
  struct Listed {
    std::string mes;
    bool closed;
  };
  std::vector<Listed> records;
  records.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Field f = rows.at(i, c_fechado);
    records.push_back({shown(rows.at(i, c_mes)), truthy(f.value())});
  }
  // Keys are year first, so text order is time order and "2026-10" comes before "2026-09". The
  // stable sort leaves repeated keys in the store's order, which decides which of them gets the
  // row below.
  std::stable_sort(records.begin(), records.end(),
                   [](const Listed& x, const Listed& y) { return x.mes > y.mes; });
  // Only well-formed keys are asked for. The row loop applies the same test before it calls
  // opening.at, which would throw for a key not in the map.
  std::vector<std::string> keys;
  for (const auto& r : records)
    if (is_month_key(r.mes)) keys.push_back(r.mes);
  const std::map<std::string, double> opening = view->opening_balances(keys);
  const std::map<std::string, std::int64_t> counts = view->entry_counts();

  const std::string listed = a.box(page_, "Meses cadastrados");
  tk_.call({"pack",
            a.label(listed,
                    std::to_string(records.size()) +
                        " período(s) cadastrado(s). Selecione um mês para abrir, fechar, "
                        "reabrir ou excluir.",
                    10, false, MUTED),
            "-anchor", "w", "-pady", words::pad(0, 7)});

  table_ = tk_.child(listed, "tree");
  std::vector<std::string> names;
  for (const auto& c : COLUMNS) names.push_back(c.name);
  // Between three and nine lines: one month gives 3, five give 5 and twenty give 9.
  const int height = std::min<int>(9, std::max<int>(3, static_cast<int>(records.size())));
  tk_.call({"ttk::treeview", table_, "-columns", words::texts(names), "-show", "headings",
            "-selectmode", "browse", "-height", height});
  for (const auto& c : COLUMNS) {
    tk_.call({table_, "heading", c.name, "-text", c.heading});
    tk_.call({table_, "column", c.name, "-width", c.width, "-anchor", c.anchor, "-stretch", 1});
  }
  tk_.call({"pack", table_, "-fill", "both", "-expand", 1, "-pady", 3});

  const tk::Obj insert = tk::Obj::text("insert"), root = tk::Obj::text(""),
                end = tk::Obj::text("end"), id = tk::Obj::text("-id"),
                values = tk::Obj::text("-values");
  // Becomes true only once the viewed month has really been inserted; Tk raises an error when
  // asked to select an item the tree does not have.
  bool viewed_listed = false;
  for (const auto& r : records) {
    // A malformed key left by an older program is listed as stored, with no figures.
    const bool valid = is_month_key(r.mes);
    auto count = counts.find(r.mes);
    const std::string label = valid ? month_label(r.mes) : r.mes;
    const std::string balance = valid ? money(opening.at(r.mes)) : std::string();
    const std::string state = r.closed ? "Fechado" : "Aberto";
    // A month without entries is absent from counts and shows 0.
    const std::string n = std::to_string(count == counts.end() ? 0 : count->second);
    if (!tk_.try_call({table_, insert, root, end, id, r.mes, values,
                       words::texts({label, balance, state, n})}))
      continue;  // a key repeated in an older table: its first row stands for it
    if (r.mes == a.month) viewed_listed = true;
  }
  if (viewed_listed) {
    tk_.call({table_, "selection", "set", a.month});
    tk_.call({table_, "see", a.month});
  }

  const std::string actions = a.row(listed);
  tk_.call({"pack",
            a.btn(actions, "Abrir selecionado", through_notice(&MonthsPage::open_selected)),
            "-side", "left", "-padx", words::pad(0, 8)});
  tk_.call({"pack",
            a.btn(actions, "Fechar / Reabrir", through_notice(&MonthsPage::toggle), true),
            "-side", "left", "-padx", 8});
  tk_.call({"pack",
            a.btn(actions, "Excluir selecionado", through_notice(&MonthsPage::remove), false,
                  true),
            "-side", "left", "-padx", 8});

  // Opening rebuilds the page, table included: its class bindings must not run after it.
  tk_.bind(table_, "<Double-1>", [w = weak_from_this()](const tk::Args&) {
    // The lock also keeps this object alive while open_selected replaces the page it belongs to.
    auto self = w.lock();
    if (!self) return;
    try {
      // Called directly rather than through notice, so that the UserError for an empty selection
      // can be caught here and stay silent. The button takes the other way and lets notice handle
      // it.
      self->open_selected();
    } catch (const UserError&) {
      return;  // nothing selected: a double click does nothing
    }
    throw tk::Break{};
  });
}

void MonthsPage::add() {
  const std::string typed = tk_.get_var(m_);
  // The stored opening balance is read by nothing (every one shown is computed again), so
  // a total that overflows, from amounts a backup brought, stores 0 rather than keeping
  // the month from being added.
  const double balance = app_.db.total_balance();
  app_.month = app_.db.create_month(typed, Value(std::isfinite(balance) ? balance : 0.0));
}

// Returns the key as stored, which may be malformed; callers that want a label test it with
// is_month_key first.
std::string MonthsPage::selected() {
  std::vector<std::string> chosen = tk_.call_list({table_, "selection"});
  if (chosen.empty()) throw UserError("Selecione um mês na lista.");
  return chosen.front();
}

void MonthsPage::open_selected() { app_.select_month(selected()); }

void MonthsPage::toggle() {
  App& a = app_;
  const std::string target = selected();
  // The state is read from the store again instead of from the table's cell, so question and
  // update rest on the current record. A missing record counts as open.
  auto record = a.db.one("meses", "mes", Value(target));
  const bool closed = record && truthy(record->get("fechado"));
  const std::string label = is_month_key(target) ? month_label(target) : target;
  const std::string answer = a.message_box_on(
      a.root, {"-icon", "question", "-type", "yesno", "-title", "Confirmar", "-message",
               std::string(closed ? "Reabrir" : "Fechar") + " " + label + "?"});
  // Any answer but "yes" leaves the month unchanged.
  if (answer != "yes") return;
  Store& db = a.db;
  // Captures the store and copies of the two values, nothing of this object, so the update does
  // not depend on the page still being there.
  a.notice([&db, target, closed] {
    // Writes the opposite of the state the question was about: an open month gets 1, a closed one
    // 0.
    db.update("meses", "mes", Value(target), {{"fechado", closed ? 0 : 1}});
  });
}

// The question names the month and says that its entries go too; only after "yes" does the App
// delete both.
void MonthsPage::remove() {
  App& a = app_;
  const std::string target = selected();
  const std::string label = is_month_key(target) ? month_label(target) : target;
  const std::string answer = a.message_box_on(
      a.root, {"-icon", "question", "-type", "yesno", "-title", "Excluir mês", "-message",
               "Excluir " + label + " e todos os lançamentos desse período?"});
  if (answer != "yes") return;
  a.notice([&a, target] { a.remove_month(target); });
}

}  // namespace

void App::months_page(const std::string& p) {
  owned_by<MonthsPage>(tk, p, *this, p)->build();
}

// Deletes at once and asks nothing, so the caller has to have the user's consent, as
// MonthsPage::remove does.
void App::remove_month(const std::string& m) { db.remove_month(m); }

}  // namespace valtemo
