// The Gestão page: the registers' counts, the viewed month's opening balance, and the add
// forms of categories, cards and accounts above their lists. Each sub-tab's build is one
// object owned by its tab frame.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/text.h"
#include "core/values.h"
#include "pages/registries/registries.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// Draws the Gestão page as a strip of count tiles above a notebook of four tabs. App::management
// lays out both and then fills the tabs: the first shows the viewed month's opening balance, and
// the other three each get an AddForm whose Kind picks the fields, the table and the row
// formatter. AddForm::build ends by passing that table and formatter to App::manage_list, which
// draws the records below the form. The add button goes through notice to add(), which reads the
// fields back, checks them and inserts; a refused input throws UserError before anything is
// written.
constexpr const char* CARD_REFUSAL = "Nome e vencimento (1–31) obrigatórios.";

// One registry tab's add form; its handler reads the form's variables.
class AddForm : public PageObject<AddForm> {
 public:
  enum class Kind { Category, Card, Account };
  AddForm(App& app, Kind kind) : app_(app), kind_(kind) {}
  void build(const std::string& tab);

 private:
  void add_cat();
  void add_card();
  void add_acc();
  void add() {
    switch (kind_) {
      case Kind::Category: add_cat(); break;
      case Kind::Card: add_card(); break;
      case Kind::Account: add_acc(); break;
    }
  }
  std::string get(const std::string& var) { return app_.tk.get_var(var); }

  App& app_;
  const Kind kind_;
  // Names of Tk variables, not the typed values, which get() reads on each press. build fills only
  // those its kind uses, so an add method must read no other kind's.
  std::string name_, icon_, type_, limit_, due_, colour_, balance_;
};

void AddForm::build(const std::string& tab) {
  App& a = app_;
  const char* title = kind_ == Kind::Category ? "Categorias"
                      : kind_ == Kind::Card   ? "Cartões"
                                              : "Contas/Bancos";
  const std::string card = a.box(tab, title);
  const std::string form = a.row(card);
  const char* button = nullptr;
  const char* table = nullptr;
  registries::RecordText fmt;
  switch (kind_) {
    case Kind::Category:
      name_ = a.field(form, "Nome", 24);
      icon_ = a.field(form, "Emoji", 10);
      type_ = a.combo(form, "Tipo", {"Saída", "Entrada"}, 14).var;
      button = "Adicionar categoria";
      table = "categorias";
      fmt = registries::category_text;
      break;
    case Kind::Card: {
      name_ = a.field(form, "Nome", 25);
      // The preset limit 0 and due day 10 both pass add_card's checks, so a name alone is enough
      // to add a card.
      limit_ = a.field(form, "Limite", 15, "0");
      due_ = a.field(form, "Dia de vencimento", 16, "10");
      std::vector<std::string> names;
      for (const auto& c : CARD_COLORS) names.emplace_back(c.name);
      colour_ = a.combo(form, "Cor", names, 18).var;
      button = "Adicionar cartão";
      table = "cartoes";
      fmt = registries::card_text;
      break;
    }
    case Kind::Account: {
      name_ = a.field(form, "Nome da conta", 25);
      balance_ = a.field(form, "Saldo inicial", 16, "0");
      button = "Adicionar conta";
      table = "contas";
      // The other two formatters are plain functions of the row; this one must be made here,
      // because a balance needs the ledger view as well as the account's row.
      fmt = registries::account_text(a.db.view());
      break;
    }
  }
  // The button holds the form weakly, so a press that outlives the tab does nothing. Once locked,
  // self keeps the form alive until add() returns, even if its tab is destroyed meanwhile.
  auto run = [w = weak_from_this(), &a] {
    a.notice([w] {
      if (auto self = w.lock()) self->add();
    });
  };
  a.tk.call({"pack", a.btn(form, button, run), "-side", "left", "-pady", 17});
  a.manage_list(card, table, fmt);
}

void AddForm::add_cat() {
  const std::string nome(trim_blanks(get(name_)));
  if (nome.empty()) throw UserError("Informe a categoria.");
  // Only the exact caption "Saída" is stored as saida and any other text as entrada, so this
  // literal must stay equal to the combo's first option in build.
  app_.db.insert("categorias", {{"id", uid()},
                                {"nome", nome},
                                {"icone", get(icon_)},
                                {"tipo", get(type_) == "Saída" ? "saida" : "entrada"}});
}

void AddForm::add_card() {
  const std::string nome(trim_blanks(get(name_)));
  if (nome.empty()) throw UserError(CARD_REFUSAL);
  // A due day that is no whole number gets the range's sentence, not a conversion's text.
  auto due = read_whole(get(due_), OutOfRange::Clamp);
  // The empty result is tested first because *due may be read only when there is a value. Days 1
  // and 31 pass, 0 and 32 are refused.
  if (!due || *due < 1 || *due > 31) throw UserError(CARD_REFUSAL);
  const double limite = num(get(limit_));
  // Infinity and NaN are turned away here, so neither reaches check_amount or the insert.
  if (!std::isfinite(limite)) throw UserError(INVALID_NUMBER);
  check_amount(limite);
  const std::string chosen = get(colour_);
  std::string cor;
  // The combo holds the colour's name while the table stores its value; a name that matches no
  // entry leaves cor empty.
  for (const auto& c : CARD_COLORS)
    if (c.name == chosen) cor = std::string(c.value);
  app_.db.insert("cartoes", {{"id", uid()},
                             {"nome", nome},
                             {"limite", limite},
                             {"vencimento", static_cast<long long>(*due)},
                             {"cor", cor}});
}

void AddForm::add_acc() {
  const std::string nome(trim_blanks(get(name_)));
  if (nome.empty()) throw UserError("Informe o nome da conta.");
  const double saldo = num(get(balance_));
  if (!std::isfinite(saldo)) throw UserError(INVALID_NUMBER);
  check_amount(saldo);
  // The balance is dated to the first day of the viewed month, not to today: with 2026-10 on view
  // it is stored as 2026-10-01.
  app_.db.insert("contas", {{"id", uid()},
                            {"nome", nome},
                            {"saldoInicial", saldo},
                            {"dataSaldo", app_.month + "-01"}});
}

}  // namespace

namespace registries {

std::string category_text(const Row& r) {
  return shown(r.get("icone")) + " " + shown(r.get("nome")) + " (" +
         (text_is(r.get("tipo"), "entrada") ? "Entrada" : "Saída") + ")";
}

std::string card_text(const Row& r) {
  return shown(r.get("nome")) + " · " + money(r.get("limite")) + " · dia " +
         shown(r.get("vencimento"));
}

// The returned function shares ownership of the view, so it stays usable after the caller's
// pointer is gone, and every row it formats is computed from the same read.
RecordText account_text(std::shared_ptr<const LedgerView> view) {
  return [view = std::move(view)](const Row& r) {
    // The live balance, later movements included.
    const Value& id = r.get("id");
    // Only a text id can be looked up; a row with any other kind of id shows a balance of zero.
    const double balance = id.is_text() ? view->account_balance(id.as_text()) : 0.0;
    return shown(r.get("nome")) + " · " + money(balance);
  };
}

}  // namespace registries

void App::management(const std::string& p) {
  const std::string strip = tk.child(p, "strip");
  tk.call({"frame", strip, "-bg", SOFT});
  tk.call({"pack", strip, "-fill", "x", "-pady", words::pad(0, 8)});
  // One view serves all four tiles, so their counts belong to the same state of the ledger.
  auto view = db.view();
  const struct {
    const char* caption;
    std::size_t count;
  } tiles[] = {{"Categorias", view->categories().size()},
               {"Cartões", view->cards().size()},
               {"Contas/Bancos", view->accounts().size()},
               {"Lançamentos salvos", view->entries().size()}};
  int i = 0;
  for (const auto& t : tiles) {
    const std::string tile = tk.child(strip, "tile");
    tk.call({"frame", tile, "-bg", "white", "-highlightbackground", LINE, "-highlightthickness",
             1, "-padx", 12, "-pady", 7});
    tk.call({"grid", tile, "-row", 0, "-column", i, "-sticky", "nsew", "-padx", 4});
    tk.call({"grid", "columnconfigure", strip, i, "-weight", 1});
    tk.call({"pack", label(tile, t.caption, 10, true, DARK), "-anchor", "w"});
    tk.call({"pack", label(tile, std::to_string(t.count), 17, true), "-anchor", "w"});
    ++i;
  }

  const std::string nb = tk.child(p, "tabs");
  tk.call({"ttk::notebook", nb});
  tk.call({"pack", nb, "-fill", "both", "-expand", 1, "-pady", 6});
  const char* captions[] = {"  Saldo do mês  ", "  Categorias  ", "  Cartões  ",
                            "  Contas / Bancos  "};
  std::string tabs[4];
  // The position in captions is the tab's index in the notebook, the number kept in
  // management_section and the order of the fill calls below. Moving or adding a tab means
  // changing all of them together.
  for (int k = 0; k < 4; ++k) {
    tabs[k] = tk.child(nb, "tab");
    tk.call({"frame", tabs[k], "-bg", SOFT, "-padx", 8, "-pady", 6});
    tk.call({nb, "add", tabs[k], "-text", captions[k]});
  }
  // With no remembered section the first tab opens; an index outside the range goes to the nearest
  // end, so 7 selects tab 3 and -1 selects tab 0.
  tk.call({nb, "select", tabs[std::clamp(management_section.value_or(0), 0, 3)]});
  // Keeps the current index in the App, which outlives this page, so the next build opens on the
  // tab last shown.
  tk.bind(nb, "<<NotebookTabChanged>>", [this, nb](const tk::Args&) {
    management_section = static_cast<int>(words::to_int(tk.call({nb, "index", "current"})));
  });
  fit_shown_tab(nb);

  management_saldo(tabs[0]);
  management_categories(tabs[1]);
  management_cards(tabs[2]);
  management_accounts(tabs[3]);
}

void App::management_saldo(const std::string& p) {
  const std::string card = box(p, "Configuração do mês");
  const std::string r = row(card);
  // Takes a list of months and gives back a map keyed by month; at() below reads the single key
  // asked for.
  const auto opening = db.view()->opening_balances({month});
  field(r, "Saldo inicial do mês", 20, money(opening.at(month)));
  // The field factory hands back the variable only: the entry is the row's one field's.
  for (const auto& col : tk.call_list({"winfo", "children", r})) {
    bool done = false;
    for (const auto& w : tk.call_list({"winfo", "children", col}))
      if (tk.call({"winfo", "class", w}) == "Entry") {
        // A readonly entry takes no typing but still lets its text be selected and copied.
        tk.call({w, "configure", "-state", "readonly"});
        done = true;
        break;
      }
    // The inner break leaves only one column's widgets; done ends the outer walk too, so just the
    // first Entry found is locked.
    if (done) break;
  }
  tk.call({"pack",
           label(r, "Automático: soma dos saldos das contas. Ajuste em Contas/Bancos.", 10, false,
                 MUTED),
           "-side", "left", "-pady", 17});
}

// owned_by holds the strong reference that the button's weak pointer depends on: without an owner
// the form would be gone as soon as build returned.
void App::management_categories(const std::string& p) {
  owned_by<AddForm>(tk, p, *this, AddForm::Kind::Category)->build(p);
}

void App::management_cards(const std::string& p) {
  owned_by<AddForm>(tk, p, *this, AddForm::Kind::Card)->build(p);
}

void App::management_accounts(const std::string& p) {
  owned_by<AddForm>(tk, p, *this, AddForm::Kind::Account)->build(p);
}

}  // namespace valtemo
