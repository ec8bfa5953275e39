// The Meses and Gestão pages, the registry lists and the record editor on the real Tk,
// driven through the same variables, invokes and events a user's input reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using test::local_noon;
using test::pump_for;

// Refusals share this title, while questions are titled "Confirmar" or "Excluir mês", so checking
// the title tells a refusal from a question.
constexpr const char* ERROR_TITLE = "Não foi possível concluir";
// The form that adds a card answers an empty name and a bad day with this one message; the editor
// has a message of its own for the day, the next constant.
constexpr const char* CARD_REFUSAL = "Nome e vencimento (1–31) obrigatórios.";
constexpr const char* DUE_REFUSAL = "Vencimento deve ser entre 1 e 31.";
// Characters that Tcl would act on if a text were run as a script: a command in brackets, a
// variable, a backslash and braces in the wrong order. Had the command run, it would leave a file
// whose absence a test checks. With no blank at either end, trimming does not change the text.
constexpr const char* METACHARS = "[exec touch /tmp/valtemo-pwned] $x {a} \\ % }{ 🏠 ção";

// Gives the tests short ways to act as a user: find a field by its caption, write its variable,
// press a button and learn which box came up. SetUp leaves three empty months, while categories,
// cards and accounts stay as the base fixture provides them. No page is opened yet, so a test can
// add rows first and then call start().
class Registries : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    for (const char* t : {"meses", "lancamentos", "baixas", "ajustes_contas"})
      store->con().exec(std::string("DELETE FROM ") + t);
    // The viewed month, 2026-09, has a neighbour on each side, so tests can act on an earlier and
    // a later month than the one on screen.
    for (const char* m : {"2026-08", "2026-09", "2026-10"}) store->create_month(m);
  }
  void TearDown() override {
    test::end_box_watches();  // before the dialogs a watch could still answer go
    close_dialogs();
    PageTest::TearDown();
    // Runs the events left by the destroyed windows before the next test begins.
    tk->update();
  }

  // Rows stored after this call show only once rebuild() or an action of the page has built it
  // again.
  App& start(std::string_view tab = TAB_MONTHS) { return open_page(tab, "2026-09"); }

  // Asked for anew at each use: a rebuild makes a page with another path, so a path kept from
  // before a press may name a window that is gone.
  std::string page() { return *app->_current_page; }
  std::string input(const std::string& in, const std::string& caption) {
    std::string w = test::captioned_input(*tk, in, caption);
    // A function with a result cannot use the ASSERT macros, so the failure is noted and the empty
    // path goes back to the caller.
    EXPECT_FALSE(w.empty()) << "no input captioned " << caption;
    return w;
  }
  // Reads the variable behind the field, which works alike for entries and for choice boxes.
  std::string get(const std::string& in, const std::string& caption) {
    return tk->get_var(cget(input(in, caption), "-textvariable"));
  }
  // Writes the variable, not the widget, so a read-only choice box can be set too, and a value
  // outside its list can be tried.
  void put(const std::string& in, const std::string& caption, const std::string& v) {
    tk->set_var(cget(input(in, caption), "-textvariable"), v);
  }
  std::string button(const std::string& in, const std::string& text) {
    std::string b = test::find_with_text(*tk, in, "Button", text);
    // The failure names the missing button here, since the Tcl error of invoking an empty path
    // would not.
    EXPECT_FALSE(b.empty()) << "no button " << text;
    return b;
  }
  // Presses a button that opens two boxes one after the other, and answers both.
  std::pair<std::shared_ptr<test::SeenBox>, std::shared_ptr<test::SeenBox>> press2(
      const std::string& b, const std::string& first, const std::string& second) {
    test::WatchGuard guard;  // both boxes open inside the invoke
    // The inner pointer is filled in only when the first box shows. A shared holder, copied into
    // the callback, stays valid however long the watch keeps that callback.
    auto later = std::make_shared<std::shared_ptr<test::SeenBox>>();
    tk::Interp* t = tk;
    // The second is looked for once the first is on screen; it is gone by the next poll.
    auto seen = test::answer_next_box(*tk, first, ".", [t, later, second] {
      *later = test::answer_next_box(*t, second);
    });
    // Returns after both boxes have been answered, since each one holds up the command that opened
    // it.
    tk->call({b, "invoke"});
    tk->update();
    // If the first box never came, nothing looked for the second. An empty record then stands in,
    // so that callers can read its fields without testing for null.
    return {seen, *later ? *later : std::make_shared<test::SeenBox>()};
  }
  std::shared_ptr<test::SeenBox> press1(const std::string& b, const std::string& answer = "ok") {
    test::WatchGuard guard;  // any box of this press opens inside the invoke
    // Set before the press, because a box keeps the invoke from returning until it is answered.
    // When no box comes, shown stays false, and the tests take that as the input being accepted.
    auto seen = test::answer_next_box(*tk, answer);
    tk->call({b, "invoke"});
    tk->update();
    return seen;
  }

  // --- Meses -------------------------------------------------------------------------------
  std::string table() { return table_under(page()); }
  // The item names are the month keys, such as 2026-09, in the order of the list.
  std::vector<std::string> rows() { return tk->call_list({table(), "children", ""}); }
  std::vector<std::string> cells(const std::string& item) {
    return tk->call_list({table(), "item", item, "-values"});
  }
  // A double click on the table at a height, as X11 delivers it.
  void double_click(int y) {
    // Tk counts two presses near each other in time and place as a double click. The times are
    // given, 100 ms apart, so the result does not depend on how fast the test runs.
    for (int t : {1000, 1100}) {
      tk->call({"event", "generate", table(), "<ButtonPress-1>", "-x", 5, "-y", y, "-time", t});
      tk->call({"event", "generate", table(), "<ButtonRelease-1>", "-x", 5, "-y", y, "-time",
                t + 10});
    }
    tk->update();
  }
  std::vector<std::string> selection() { return tk->call_list({table(), "selection"}); }
  std::string count_line() {
    // Finds the line by its fixed words, whatever the number before them; an empty result means
    // that no label has them.
    for (const auto& w : test::descendants(*tk, page()))
      if (wclass(w) == "Label" && cget(w, "-text").find(" período(s) cadastrado(s).") != std::string::npos)
        return cget(w, "-text");
    return {};
  }
  std::string entry(const std::string& mes, const std::string& status = "Pendente",
                    const std::string& group = "") {
    // One expense of 10.0 dated and due on the 5th of the month. It creates no month record, so it
    // can also make a month known through its entries alone. Entries with the same group are
    // installments of one purchase.
    std::string id = uid();
    store->insert("lancamentos", {{"id", id},
                                  {"mes", mes},
                                  {"data", mes + "-05"},
                                  {"vencimento", mes + "-05"},
                                  {"tipo", "saida"},
                                  {"categoria", "Moradia"},
                                  {"descricao", "d"},
                                  {"valor", 10.0},
                                  {"status", status},
                                  {"grupoParcelamento", group}});
    return id;
  }

  // --- Gestão ------------------------------------------------------------------------------
  std::string notebook() {
    for (const auto& w : test::descendants(*tk, page()))
      if (wclass(w) == "TNotebook") return w;
    // Noted as a failure without leaving the test, because the function has to return a path.
    ADD_FAILURE() << "no notebook";
    return {};
  }
  // 0 is the month's balance, 1 the categories, 2 the cards and 3 the accounts. at() throws if
  // there is no such sub-tab.
  std::string tab(int i) { return tk->call_list({notebook(), "tabs"}).at(i); }
  int selected_tab() { return std::stoi(tk->call({notebook(), "index", "current"})); }
  // The record tiles of one tab's list, in grid order, and their texts.
  std::vector<std::string> tiles(int in_tab) {
    std::vector<std::string> out;
    // A tile is told from other widgets by three marks together: its class, its background and
    // being placed by grid. A change to the look of the tiles has to be made here too.
    for (const auto& w : test::descendants(*tk, tab(in_tab)))
      if (wclass(w) == "Frame" && cget(w, "-bg") == SOFT &&
          tk->call({"winfo", "manager", w}) == "grid")
        out.push_back(w);
    return out;
  }
  std::string tile_label(const std::string& tile) {
    // Looks at direct children alone and takes the first label, which holds the record's text.
    for (const auto& w : tk->call_list({"winfo", "children", tile}))
      if (wclass(w) == "Label") return w;
    return {};
  }
  std::vector<std::string> texts(int in_tab) {
    std::vector<std::string> out;
    // Keeps the order of tiles(), so front() and back() are the first and the last record listed.
    for (const auto& t : tiles(in_tab)) out.push_back(cget(tile_label(t), "-text"));
    return out;
  }
  std::string tile_text(const std::string& tile) { return cget(tile_label(tile), "-text"); }
  std::string tile_of(int in_tab, const std::string& text) {
    // Compares the whole text as shown. After a record is renamed or its balance changes, the tile
    // has to be looked up by its new text.
    for (const auto& t : tiles(in_tab))
      if (tile_text(t) == text) return t;
    ADD_FAILURE() << "no tile " << text;
    return {};
  }
  // The editor opened by a tile's "Editar".
  std::string open_editor(int in_tab, const std::string& text) {
    // The tile is found first and the button within it, because every tile has a button with this
    // text.
    tk->call({button(tile_of(in_tab, text), "Editar"), "invoke"});
    tk->update();
    return editor();
  }
  std::string editor() { return dialog("Editar cadastro"); }
  // The text variable of the editor's field labelled `column`.
  std::string field_var(const std::string& dlg, const std::string& column) {
    const std::string w = field_widget(dlg, column);
    EXPECT_FALSE(w.empty()) << column;
    // Stops here when the field is missing, so that cget is not called on an empty path and the
    // failure above stays the one reported.
    return w.empty() ? std::string() : cget(w, "-textvariable");
  }
  std::string field_widget(const std::string& dlg, const std::string& column) {
    return test::captioned_input(*tk, dlg, column);
  }
  std::string fget(const std::string& dlg, const std::string& column) {
    return tk->get_var(field_var(dlg, column));
  }
  void fput(const std::string& dlg, const std::string& column, const std::string& v) {
    tk->set_var(field_var(dlg, column), v);
  }
  std::shared_ptr<test::SeenBox> save_editor(const std::string& dlg) {
    // Accepted input closes the dialog and shows no box; a refusal shows a box and leaves the
    // dialog open. Tests read both signs.
    return press1(button(dlg, "Salvar alterações"));
  }
};

// --- Meses -----------------------------------------------------------------------------------

TEST_F(Registries, MonthsPageLayoutAndTable) {
  std::string acc = store->all("contas").front().get("id").as_text();
  entry("2026-09");
  // A cancelled entry counts as well: the table is expected to show 2 for this month.
  entry("2026-09", "Cancelado");
  // Gives the total an amount with cents, set before the page is built so that the balance field
  // already shows it.
  store->update("contas", "id", acc, {{"saldoInicial", 250.5}});
  start();
  // The month proposed is the one after the latest known, 2026-10 here, not the one after the
  // viewed month.
  EXPECT_EQ(get(page(), "Novo mês (MM/AAAA)"), "11/2026");
  EXPECT_EQ(get(page(), "Saldo inicial (R$)"), money(store->total_balance()));
  EXPECT_EQ(cget(input(page(), "Novo mês (MM/AAAA)"), "-width"), "14");
  EXPECT_EQ(cget(input(page(), "Saldo inicial (R$)"), "-width"), "15");
  EXPECT_EQ(count_line(),
            "3 período(s) cadastrado(s). Selecione um mês para abrir, fechar, reabrir ou excluir.");

  const std::string t = table();
  EXPECT_EQ(tk->call_list({t, "cget", "-columns"}),
            (std::vector<std::string>{"periodo", "saldo", "estado", "registros"}));
  EXPECT_EQ(cget(t, "-show"), "headings");
  EXPECT_EQ(cget(t, "-selectmode"), "browse");
  struct Col {
    const char* name;
    const char* heading;
    const char* width;
    const char* anchor;
  } cols[] = {{"periodo", "Mês", "175", "w"},
              {"saldo", "Saldo inicial", "165", "e"},
              {"estado", "Situação", "130", "center"},
              {"registros", "Lançamentos", "130", "center"}};
  for (const auto& c : cols) {
    EXPECT_EQ(tk->call({t, "heading", c.name, "-text"}), c.heading);
    EXPECT_EQ(tk->call({t, "column", c.name, "-anchor"}), c.anchor);
    EXPECT_EQ(tk->call({t, "column", c.name, "-stretch"}), "1");
  }
  // Widths as configured (the table then stretches them).
  EXPECT_EQ(rows(), (std::vector<std::string>{"2026-10", "2026-09", "2026-08"}));
  for (const auto& m : rows()) {
    auto c = cells(m);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], month_label(m));
    EXPECT_EQ(c[1], money(store->summary(m).saldoInicial));
    EXPECT_EQ(c[2], "Aberto");
    EXPECT_EQ(c[3], m == "2026-09" ? "2" : "0");
  }
  // Building the page selects the row of the viewed month.
  EXPECT_EQ(selection(), (std::vector<std::string>{"2026-09"}));

  // The height rule, and no selection when the viewed month has no record.
  struct H {
    int records;
    const char* height;
  } heights[] = {{1, "3"}, {2, "3"}, {3, "3"}, {5, "5"}, {12, "9"}};
  // The table is as high as its records, held between 3 and 9 rows: 1 record gives 3, 5 give 5 and
  // 12 give 9.
  for (const auto& h : heights) {
    store->con().exec("DELETE FROM meses");
    // Months run from 2025-01, with the day cut off the date. Even 12 records end at 2025-12, so
    // the viewed 2026-09 never gets a record in this loop.
    for (int i = 0; i < h.records; ++i)
      store->create_month(add_month("2025-01-01", i).substr(0, 7));
    rebuild();
    EXPECT_EQ(cget(table(), "-height"), h.height) << h.records;
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(h.records));
  }
  // 2026-09 is still known through its entries, but has no record now.
  EXPECT_EQ(app->month, "2026-09");
  EXPECT_TRUE(selection().empty());

  // A malformed key an older program left is listed as stored, without figures.
  store->insert("meses", {{"mes", "lixo"}, {"saldoInicial", 0.0}, {"fechado", 1}});
  rebuild();
  // The key takes the place of the month's name and the balance stays blank, while the state and
  // the number of entries are still worked out.
  EXPECT_EQ(cells("lixo"), (std::vector<std::string>{"lixo", "", "Fechado", "0"}));
}

TEST_F(Registries, AddMonthRefusalsDuplicateAndSuccess) {
  start();
  // The month needs two digits and a number up to 12. Both MM/AAAA and AAAA-MM are read, with
  // blanks around them allowed: " 2026-08 " is understood, and then refused as a duplicate.
  struct Case {
    const char* typed;
    std::string message;
  } cases[] = {{"9/2026", "Mês inválido. Use MM/AAAA (ex.: 09/2026)."},
               {"13/2026", "Mês inválido. Use MM/AAAA (ex.: 09/2026)."},
               {"", "Mês inválido. Use MM/AAAA (ex.: 09/2026)."},
               {"10/2026", "10/2026 já está cadastrado. Escolha outro mês ou clique em Abrir."},
               {" 2026-08 ", "08/2026 já está cadastrado. Escolha outro mês ou clique em Abrir."}};
  for (const auto& c : cases) {
    put(page(), "Novo mês (MM/AAAA)", c.typed);
    auto seen = press1(button(page(), "+ Adicionar mês"));
    EXPECT_TRUE(seen->shown) << c.typed;
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, c.message);
    EXPECT_EQ(get(page(), "Novo mês (MM/AAAA)"), c.typed);  // the form keeps what was typed
    // A refusal leaves everything as it was: the text typed, the number of records and the viewed
    // month.
    EXPECT_EQ(store->all("meses").size(), 3u);
    EXPECT_EQ(app->month, "2026-09");
  }

  // The stored balance is the total at the click, whatever the field shows.
  put(page(), "Saldo inicial (R$)", "R$ 99,00");
  put(page(), "Novo mês (MM/AAAA)", " 12/2026 ");
  auto seen = press1(button(page(), "+ Adicionar mês"));
  EXPECT_FALSE(seen->shown) << seen->message;
  auto rec = store->one("meses", "mes", "2026-12");
  ASSERT_TRUE(rec);
  // Equal to the last bit: the total is stored as computed, not read back from the rounded text of
  // the field.
  EXPECT_EQ(rec->get("saldoInicial").as_real(), store->total_balance());
  EXPECT_EQ(rec->get("fechado").as_int(), 0);
  EXPECT_EQ(app->month, "2026-12");
  EXPECT_EQ(rows().front(), "2026-12");
  EXPECT_EQ(selection(), (std::vector<std::string>{"2026-12"}));
  EXPECT_EQ(tk->call({app->monthlbl, "cget", "-text"}), "DEZEMBRO 2026");
  // The proposal passes the end of the year: after 12/2026 comes 01/2027.
  EXPECT_EQ(get(page(), "Novo mês (MM/AAAA)"), "01/2027");

  // An earlier month is listed last; a month known only through entries can be added.
  entry("2027-03");
  rebuild();
  EXPECT_EQ(get(page(), "Novo mês (MM/AAAA)"), "04/2027");
  for (const char* typed : {"01/2020", "2027-03"}) {
    put(page(), "Novo mês (MM/AAAA)", typed);
    seen = press1(button(page(), "+ Adicionar mês"));
    EXPECT_FALSE(seen->shown) << seen->message;
  }
  EXPECT_EQ(rows().back(), "2020-01");
  EXPECT_EQ(rows().front(), "2027-03");
  // Each month added becomes the viewed one, so the last of the two typed is on screen.
  EXPECT_EQ(app->month, "2027-03");
}

TEST_F(Registries, OpenCloseAndReopen) {
  start();
  // The page opens with the viewed month selected, so the selection has to be cleared to reach the
  // refusal.
  tk->call({table(), "selection", "set", tk::Obj::list({})});
  tk->update();
  // The selection is cleared once for all three buttons. That works because a refusal does not
  // rebuild the page; a rebuild would select the viewed month again and the next button would act
  // on it.
  for (const char* b : {"Abrir selecionado", "Fechar / Reabrir", "Excluir selecionado"}) {
    auto seen = press1(button(page(), b));
    EXPECT_TRUE(seen->shown) << b;
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, "Selecione um mês na lista.");
  }
  // A double click with nothing selected does nothing.
  double_click(200);
  EXPECT_EQ(app->month, "2026-09");

  tk->call({table(), "selection", "set", "2026-10"});
  auto seen = press1(button(page(), "Abrir selecionado"));
  EXPECT_FALSE(seen->shown);
  EXPECT_EQ(app->month, "2026-10");
  EXPECT_EQ(app->tab, TAB_MONTHS);
  EXPECT_EQ(selection(), (std::vector<std::string>{"2026-10"}));

  // Closing asks first; "no" writes nothing but the page is rebuilt.
  tk->call({table(), "selection", "set", "2026-08"});
  // Kept to compare: a different path after the press shows that the page was built again, even
  // though the answer was "no".
  const std::string before = page();
  seen = press1(button(page(), "Fechar / Reabrir"), "no");
  EXPECT_EQ(seen->title, "Confirmar");
  EXPECT_EQ(seen->message, "Fechar AGOSTO 2026?");
  EXPECT_EQ(store->one("meses", "mes", "2026-08")->get("fechado").as_int(), 0);
  EXPECT_NE(page(), before);
  // The rebuild put the selection back on the viewed month, which is why 2026-08 is selected again
  // before the next press.
  EXPECT_EQ(selection(), (std::vector<std::string>{"2026-10"}));

  tk->call({table(), "selection", "set", "2026-08"});
  seen = press1(button(page(), "Fechar / Reabrir"), "yes");
  EXPECT_EQ(seen->message, "Fechar AGOSTO 2026?");
  EXPECT_EQ(store->one("meses", "mes", "2026-08")->get("fechado").as_int(), 1);
  EXPECT_EQ(cells("2026-08")[2], "Fechado");
  EXPECT_FALSE(store->one("meses", "mes", "2026-09x"));
  EXPECT_EQ(store->all("meses").size(), 3u);  // no record added for the next month
  EXPECT_EQ(app->month, "2026-10");

  // The same button on a closed month asks the opposite question; the stored state decides which.
  tk->call({table(), "selection", "set", "2026-08"});
  seen = press1(button(page(), "Fechar / Reabrir"), "yes");
  EXPECT_EQ(seen->message, "Reabrir AGOSTO 2026?");
  EXPECT_EQ(store->one("meses", "mes", "2026-08")->get("fechado").as_int(), 0);
  EXPECT_EQ(cells("2026-08")[2], "Aberto");

  // A double click on a row opens it.
  tk->call({table(), "selection", "set", "2026-08"});
  // Scrolls the row into view, because the table gives no box for a row out of sight and at(1)
  // below would throw.
  tk->call({table(), "see", "2026-08"});
  EXPECT_EQ(app->month, "2026-10");
  // The box is x, y, width and height. Element 1 is the row's upper edge, and 3 pixels more puts
  // the click inside the row.
  double_click(std::stoi(tk->call_list({table(), "bbox", "2026-08"}).at(1)) + 3);
  EXPECT_EQ(app->month, "2026-08");
}

TEST_F(Registries, DeleteMonthWithItsEntries) {
  // Three installments of one group, one per month, and a settlement of the middle one.
  const std::string group = "grupo";
  const std::string e8 = entry("2026-08", "Pendente", group);
  const std::string e9 = entry("2026-09", "Pendente", group);
  const std::string e10 = entry("2026-10", "Pendente", group);
  // With the three installments this makes four entries, two of them in 2026-09, so deleting that
  // month must leave two.
  entry("2026-09", "Cancelado");
  std::string acc = store->all("contas").front().get("id").as_text();
  // Pays 4.0 of the 10.0, which lowers the account's balance by 4.0.
  store->settle(e9, "2026-09-05", acc, 4.0);
  // Taken after the payment and before the deletion. Once the paid entry is gone its 4.0 no longer
  // counts, so the balance is expected to be 4.0 higher than this.
  const double balance = store->account_balance(acc);
  start();

  tk->call({table(), "selection", "set", "2026-09"});
  auto seen = press1(button(page(), "Excluir selecionado"), "no");
  EXPECT_EQ(seen->title, "Excluir mês");
  EXPECT_EQ(seen->message, "Excluir SETEMBRO 2026 e todos os lançamentos desse período?");
  EXPECT_EQ(store->all("lancamentos").size(), 4u);

  // Selected again because the answer before may have rebuilt the page and moved the selection.
  tk->call({table(), "selection", "set", "2026-09"});
  seen = press1(button(page(), "Excluir selecionado"), "yes");
  EXPECT_FALSE(store->one("meses", "mes", "2026-09"));
  EXPECT_TRUE(store->all("lancamentos", "mes=?", {Value("2026-09")}).empty());
  EXPECT_TRUE(store->one("lancamentos", "id", e8));
  // Installments of the same group in other months stay: the deletion goes by month, not by group.
  EXPECT_TRUE(store->one("lancamentos", "id", e10));
  EXPECT_EQ(store->all("baixas").size(), 1u);  // kept, and counted in no balance
  EXPECT_EQ(store->account_balance(acc), balance + 4.0);
  // The viewed month was deleted: the view moves to the latest remaining month.
  EXPECT_EQ(app->month, "2026-10");
  EXPECT_EQ(rows(), (std::vector<std::string>{"2026-10", "2026-08"}));

  // Deleting another month leaves the viewed one.
  tk->call({table(), "selection", "set", "2026-08"});
  press1(button(page(), "Excluir selecionado"), "yes");
  EXPECT_EQ(app->month, "2026-10");
  EXPECT_FALSE(store->one("lancamentos", "id", e8));

  // The last known month stays.
  tk->call({table(), "selection", "set", "2026-10"});
  // The question comes before the refusal: the user answers "yes" and is then told that one month
  // has to stay. That makes two boxes in one press.
  auto [question, refusal] = press2(button(page(), "Excluir selecionado"), "yes", "ok");
  EXPECT_EQ(question->title, "Excluir mês");
  EXPECT_EQ(refusal->title, ERROR_TITLE);
  EXPECT_EQ(refusal->message, "Mantenha pelo menos um mês cadastrado.");
  EXPECT_TRUE(store->one("meses", "mes", "2026-10"));
  EXPECT_TRUE(store->one("lancamentos", "id", e10));

  // A record may go while another month is known through entries only.
  entry("2027-01");
  rebuild();
  tk->call({table(), "selection", "set", "2026-10"});
  press1(button(page(), "Excluir selecionado"), "yes");
  EXPECT_TRUE(store->all("meses").empty());
  EXPECT_TRUE(rows().empty());
  // Tests that the line starts with a zero count.
  EXPECT_EQ(count_line().rfind("0 período(s)", 0), 0u);
}

// --- Gestão ----------------------------------------------------------------------------------

TEST_F(Registries, ManagementTilesTabsAndMonthBalance) {
  entry("2026-09");
  entry("2026-10", "Cancelado");
  start(TAB_MANAGEMENT);
  pump_for(20);
  // Numbers are taken from the store where the base fixture decides them. The entries are the two
  // added above: one is cancelled and one lies in another month, and both count.
  struct Tile {
    const char* caption;
    std::size_t count;
  } tiles_[] = {{"Categorias", store->all("categorias").size()},
                {"Cartões", store->all("cartoes").size()},
                {"Contas/Bancos", store->all("contas").size()},
                {"Lançamentos salvos", 2}};
  for (const auto& t : tiles_) {
    std::string caption = test::find_with_text(*tk, page(), "Label", t.caption);
    ASSERT_FALSE(caption.empty()) << t.caption;
    // A tile is a frame with two children, the caption and then the number, so the number is found
    // through the caption's parent.
    auto kids = tk->call_list({"winfo", "children", tk->call({"winfo", "parent", caption})});
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(cget(kids[1], "-text"), std::to_string(t.count));
  }
  const char* captions[] = {"  Saldo do mês  ", "  Categorias  ", "  Cartões  ",
                            "  Contas / Bancos  "};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tk->call({notebook(), "tab", i, "-text"}), captions[i]);
  EXPECT_EQ(selected_tab(), 0);
  const std::string saldo = input(tab(0), "Saldo inicial do mês");
  EXPECT_EQ(cget(saldo, "-state"), "readonly");
  EXPECT_EQ(cget(saldo, "-width"), "20");
  // Read through the widget itself, so this is the text on display.
  EXPECT_EQ(tk->call({saldo, "get"}), money(store->summary("2026-09").saldoInicial));
  EXPECT_FALSE(test::find_with_text(*tk, tab(0), "Label",
                                    "Automático: soma dos saldos das contas. Ajuste em "
                                    "Contas/Bancos.")
                   .empty());

  // The chosen sub-tab is remembered across a change of month; beyond the last is the last.
  tk->call({notebook(), "select", tab(3)});
  // The change of sub-tab reaches the page as an event, and management_section follows once the
  // event loop has run.
  pump_for(20);
  EXPECT_EQ(app->management_section, 3);
  app->select_month("2026-10");
  // Leaves the page and returns, so the sub-tab has to come from the app's memory and not from a
  // notebook that was still there.
  app->open_tab(TAB_DASHBOARD);
  app->open_tab(TAB_MANAGEMENT);
  pump_for(20);
  EXPECT_EQ(selected_tab(), 3);
  // 9 is beyond the last sub-tab, 3, and is held to it when the page is built.
  app->management_section = 9;
  rebuild();
  pump_for(20);
  EXPECT_EQ(selected_tab(), 3);
}

TEST_F(Registries, AddFormsRefuseAndStore) {
  start(TAB_MANAGEMENT);
  // A case types just the fields it names and leaves the others at their defaults, a limit of 0
  // and day 10, so the refusal comes from the typed field. The day of twenty nines is too large
  // for a 64-bit integer, 1e400 overflows to infinity, and 1.000.000.000.000,01 is one cent above
  // the limit of 1e12.
  struct Case {
    int in_tab;
    std::vector<std::pair<std::string, std::string>> typed;
    std::string message;  // empty: accepted
  } cases[] = {
      {1, {{"Nome", "   "}}, "Informe a categoria."},
      {2, {{"Nome", " "}, {"Dia de vencimento", "12"}}, CARD_REFUSAL},
      {2, {{"Nome", ""}, {"Dia de vencimento", "abc"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "0"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "32"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "-5"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "10,5"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "dez"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", ""}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Dia de vencimento", "99999999999999999999"}}, CARD_REFUSAL},
      {2, {{"Nome", "C"}, {"Limite", "inf"}}, "Informe um valor numérico válido."},
      {2, {{"Nome", "C"}, {"Limite", "nan"}}, "Informe um valor numérico válido."},
      {2, {{"Nome", "C"}, {"Limite", "1e400"}}, "Informe um valor numérico válido."},
      {2, {{"Nome", "C"}, {"Limite", "abc"}}, "Não foi possível ler “abc” como número."},
      {2, {{"Nome", "C"}, {"Limite", "1.000.000.000.000,01"}}, AMOUNT_TOO_LARGE},
      {2, {{"Nome", "C"}, {"Limite", "1e308"}}, AMOUNT_TOO_LARGE},
      {3, {{"Nome da conta", "\t "}}, "Informe o nome da conta."},
      {3, {{"Nome da conta", "C"}, {"Saldo inicial", "-inf"}}, "Informe um valor numérico válido."},
      {3, {{"Nome da conta", "C"}, {"Saldo inicial", "1,2,3"}}, "Não foi possível ler “1,2,3” como número."},
      {3, {{"Nome da conta", "C"}, {"Saldo inicial", "1e308"}}, AMOUNT_TOO_LARGE},
      {3, {{"Nome da conta", "C"}, {"Saldo inicial", "-1000000000000.01"}}, AMOUNT_TOO_LARGE},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty form, so nothing typed for the case before is left in it.
    rebuild();
    tk->call({notebook(), "select", tab(c.in_tab)});
    // All three tables are counted, so a refused form that wrote to any one of them would show.
    const std::size_t cats = store->all("categorias").size(), cards = store->all("cartoes").size(),
                      accs = store->all("contas").size();
    for (const auto& [caption, v] : c.typed) put(tab(c.in_tab), caption, v);
    const char* b = c.in_tab == 1 ? "Adicionar categoria" : c.in_tab == 2 ? "Adicionar cartão"
                                                                          : "Adicionar conta";
    auto seen = press1(button(tab(c.in_tab), b));
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, c.message) << c.typed.back().second;
    // The form still holds what was typed, blanks included, so the user can correct it.
    for (const auto& [caption, v] : c.typed) EXPECT_EQ(get(tab(c.in_tab), caption), v);
    EXPECT_EQ(store->all("categorias").size(), cats);
    EXPECT_EQ(store->all("cartoes").size(), cards);
    EXPECT_EQ(store->all("contas").size(), accs);
  }

  // Accepted: a name trimmed, the emoji as typed, the type word; accents, emoji and Tcl
  // metacharacters as typed.
  rebuild();
  // The box shows words with capital and accent, while the store keeps "saida" and "entrada".
  EXPECT_EQ(tk->call_list({input(tab(1), "Tipo"), "cget", "-values"}),
            (std::vector<std::string>{"Saída", "Entrada"}));
  EXPECT_EQ(get(tab(1), "Tipo"), "Saída");
  put(tab(1), "Nome", std::string("  ") + METACHARS + " ");
  // The blanks around the emoji are kept, unlike those around the name. The tile then reads blank,
  // emoji, blank, a separating blank, name, hence the two blanks in the text expected below.
  put(tab(1), "Emoji", " 🎉 ");
  put(tab(1), "Tipo", "Entrada");
  auto seen = press1(button(tab(1), "Adicionar categoria"));
  EXPECT_FALSE(seen->shown) << seen->message;
  Row cat = store->all("categorias").back();
  EXPECT_EQ(cat.get("nome").as_text(), METACHARS);
  EXPECT_EQ(cat.get("icone").as_text(), " 🎉 ");
  EXPECT_EQ(cat.get("tipo").as_text(), "entrada");
  EXPECT_EQ(texts(1).back(), std::string(" 🎉  ") + METACHARS + " (Entrada)");
  // The command inside the name was stored and shown as text, and never run.
  EXPECT_EQ(std::stoi(tk->call({"file", "exists", "/tmp/valtemo-pwned"})), 0);
  // The type box's first choice, and an empty emoji: the text then starts with a blank.
  tk->call({notebook(), "select", tab(1)});
  // Emoji and type are left alone. The tile text still has the blank that separates emoji and
  // name, so it starts with it.
  put(tab(1), "Nome", "Lazer");
  seen = press1(button(tab(1), "Adicionar categoria"));
  EXPECT_FALSE(seen->shown) << seen->message;
  cat = store->all("categorias").back();
  EXPECT_EQ(cat.get("tipo").as_text(), "saida");
  EXPECT_EQ(cat.get("icone").as_text(), "");
  EXPECT_EQ(texts(1).back(), " Lazer (Saída)");

  // A card: the due day with blanks, the limit the Brazilian way, the colour's value.
  tk->call({notebook(), "select", tab(2)});
  pump_for(20);
  EXPECT_EQ(get(tab(2), "Limite"), "0");
  EXPECT_EQ(get(tab(2), "Dia de vencimento"), "10");
  EXPECT_EQ(get(tab(2), "Cor"), "Azul");
  // The number of colours offered; the editor may put one more in front for a colour it does not
  // know.
  EXPECT_EQ(tk->call_list({input(tab(2), "Cor"), "cget", "-values"}).size(), 30u);
  const std::size_t tiles_before = tiles(2).size();
  put(tab(2), "Nome", " Ação 💳 ");
  // The name loses its outer blanks and keeps its accents and emoji. In the limit the dot groups
  // thousands and the comma marks the cents, so "1.500,00" is 1500.
  put(tab(2), "Limite", "1.500,00");
  put(tab(2), "Dia de vencimento", " 12 ");
  put(tab(2), "Cor", "Amarelo solar");
  seen = press1(button(tab(2), "Adicionar cartão"));
  EXPECT_FALSE(seen->shown) << seen->message;
  Row card = store->all("cartoes").back();
  EXPECT_EQ(card.get("nome").as_text(), "Ação 💳");
  EXPECT_EQ(card.get("limite").as_real(), 1500.0);
  EXPECT_EQ(card.get("vencimento").as_int(), 12);
  EXPECT_EQ(card.get("cor").as_text(), "#FFCC33");
  pump_for(20);
  // Saving rebuilds the page, and without the remembered sub-tab it would open on the first one.
  EXPECT_EQ(selected_tab(), 2);  // the rebuilt page opens on the same sub-tab
  EXPECT_EQ(tiles(2).size(), tiles_before + 1);
  EXPECT_EQ(texts(2).back(), "Ação 💳 · R$ 1.500,00 · dia 12");
  // Both ends of the range are allowed; 0 and 32 were refused above.
  for (const char* day : {"1", "31"}) {
    // The page was rebuilt by the press before, so the form is filled in from the start on each
    // round.
    put(tab(2), "Nome", "D");
    put(tab(2), "Dia de vencimento", day);
    EXPECT_FALSE(press1(button(tab(2), "Adicionar cartão"))->shown) << day;
    EXPECT_EQ(store->all("cartoes").back().get("vencimento").as_int(), std::stoi(day));
  }

  // An account counts from the first day of the viewed month; an empty balance is 0.
  tk->call({notebook(), "select", tab(3)});
  put(tab(3), "Nome da conta", "Poupança");
  put(tab(3), "Saldo inicial", "");
  seen = press1(button(tab(3), "Adicionar conta"));
  EXPECT_FALSE(seen->shown) << seen->message;
  Row acc = store->all("contas").back();
  EXPECT_EQ(acc.get("nome").as_text(), "Poupança");
  EXPECT_EQ(acc.get("saldoInicial").as_real(), 0.0);
  // The date comes from the viewed month, 2026-09, and not from today's date.
  EXPECT_EQ(acc.get("dataSaldo").as_text(), "2026-09-01");
  put(tab(3), "Nome da conta", "Corretora");
  // A negative opening balance is accepted, and the tile puts the sign after the currency symbol.
  put(tab(3), "Saldo inicial", "-1.234,56");
  press1(button(tab(3), "Adicionar conta"));
  EXPECT_EQ(store->all("contas").back().get("saldoInicial").as_real(), -1234.56);
  EXPECT_EQ(texts(3).back(), "Corretora · R$ -1.234,56");
}

TEST_F(Registries, RecordListColumnsWrapAndDeletion) {
  start(TAB_MANAGEMENT);
  // Main window width, then the columns and the wrap length of every text.
  struct Case {
    int width;
    int columns;
    const char* wrap;
  } cases[] = {{800, 1, "505"},  {949, 1, "654"},  {950, 2, "230"},  {1000, 2, "255"},
               {1419, 2, "464"}, {1420, 3, "245"}, {1920, 3, "411"}};
  for (const auto& c : cases) {
    // Lowers the window's minimum size, which could otherwise hold it wider than the narrow cases
    // ask for.
    tk->call({"wm", "minsize", ".", 1, 1});
    tk->call({"wm", "geometry", ".", std::to_string(c.width) + "x700"});
    tk->update();
    // Stops if the window did not take the width, since the expected figures below would mean
    // nothing then.
    ASSERT_EQ(tk->call({"winfo", "width", "."}), std::to_string(c.width));
    // The columns and wrap lengths are compared on a page built at this width.
    rebuild();
    for (int in_tab : {1, 2, 3}) {
      auto ts = tiles(in_tab);
      ASSERT_FALSE(ts.empty());
      const std::string area = tk->call({"winfo", "parent", ts.front()});
      EXPECT_EQ(tk->call_list({"grid", "size", area}).front(), std::to_string(c.columns))
          << c.width;
      for (std::size_t i = 0; i < ts.size(); ++i) {
        auto info = tk->call_list({"grid", "info", ts[i]});
        std::map<std::string, std::string> g;
        // grid info returns names and values in turn in one flat list; each pair becomes an entry
        // of the map.
        for (std::size_t k = 0; k + 1 < info.size(); k += 2) g[info[k]] = info[k + 1];
        // Tiles fill a row from left to right before the next one starts: with 3 columns, tile 5
        // lies in row 1, column 2.
        EXPECT_EQ(g["-row"], std::to_string(i / c.columns));
        EXPECT_EQ(g["-column"], std::to_string(i % c.columns));
        EXPECT_EQ(cget(tile_label(ts[i]), "-wraplength"), c.wrap) << c.width;
      }
      // Columns in the same uniform group get the same width, whatever the length of the texts in
      // them.
      for (int col = 0; col < c.columns; ++col)
        EXPECT_EQ(tk->call({"grid", "columnconfigure", area, col, "-uniform"}), "cadastros");
    }
  }

  // The record texts.
  EXPECT_EQ(texts(1).front(), "🏠 Moradia (Saída)");
  auto cards = texts(2);
  EXPECT_NE(std::find(cards.begin(), cards.end(), "Nubank · R$ 1.500,00 · dia 12"), cards.end());
  Rows accounts = store->all("contas");
  // The tile shows the balance worked out from the account's movements, not its stored opening
  // balance.
  EXPECT_EQ(texts(3).front(), accounts.front().get("nome").as_text() + " · " +
                                  money(store->account_balance(accounts.front().get("id"))));

  // Deletion asks first; "no" keeps the record.
  const std::string first = texts(1).front();
  const std::size_t cats = store->all("categorias").size();
  // The tile is looked up again for each press, as even a "no" may have rebuilt the list.
  auto seen = press1(button(tile_of(1, first), "×"), "no");
  EXPECT_EQ(seen->title, "Confirmar");
  EXPECT_EQ(seen->message, "Excluir este cadastro?");
  EXPECT_EQ(store->all("categorias").size(), cats);
  seen = press1(button(tile_of(1, first), "×"), "yes");
  EXPECT_EQ(store->all("categorias").size(), cats - 1);
  EXPECT_NE(texts(1).front(), first);

  // An empty table shows only its line and configures no grid column.
  store->con().exec("DELETE FROM cartoes");
  rebuild();
  EXPECT_TRUE(tiles(2).empty());
  std::string none = test::find_with_text(*tk, tab(2), "Label", "Nenhum cadastro encontrado.");
  ASSERT_FALSE(none.empty());
  // A grid with no tiles and no configured columns has size 0, so no column setting of the tiles
  // was applied to the empty list.
  EXPECT_EQ(tk->call_list({"grid", "size", tk->call({"winfo", "parent", none})}).front(), "0");
}

// --- Record editor ---------------------------------------------------------------------------

TEST_F(Registries, EditorOpensModalAndPlaced) {
  start(TAB_MANAGEMENT);
  // Lets the main window take the narrow sizes used further down.
  tk->call({"wm", "minsize", ".", 1, 1});
  tk->call({"wm", "geometry", ".", "1200x800+100+50"});
  tk->update();
  rebuild();
  const std::string dlg = open_editor(1, "🏠 Moradia (Saída)");
  ASSERT_FALSE(dlg.empty());
  tk->update();
  // Centred over the main window: 100 + (1200 - 440) / 2 = 480 across and 50 + (800 - 340) / 2 =
  // 280 down.
  EXPECT_EQ(tk->call({"wm", "geometry", dlg}), "440x340+480+280");
  // The dialog holds the grab, so input meant for the main window does not get past it while it is
  // open.
  EXPECT_EQ(tk->call({"grab", "current"}), dlg);
  EXPECT_EQ(tk->call({"wm", "transient", dlg}), ".");
  EXPECT_EQ(tk->call_list({"wm", "resizable", dlg}), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(cget(dlg, "-bg"), "white");
  EXPECT_EQ(fget(dlg, "nome"), "Moradia");
  EXPECT_EQ(fget(dlg, "icone"), "🏠");
  // The editor shows the stored word, not the "Saída" of the form that adds a category.
  EXPECT_EQ(fget(dlg, "tipo"), "saida");
  EXPECT_EQ(cget(field_widget(dlg, "nome"), "-width"), "32");
  tk->call({"destroy", dlg});

  // Held inside the screen.
  struct Case {
    const char* geometry;
    const char* placed;
  } cases[] = {{"300x800+-50+50", "440x340+0+280"}, {"1000x800+1700+50", "440x340+1480+280"}};
  for (const auto& c : cases) {
    tk->call({"wm", "geometry", ".", c.geometry});
    tk->update();
    std::string d = open_editor(1, "🏠 Moradia (Saída)");
    tk->update();
    EXPECT_EQ(tk->call({"wm", "geometry", d}), c.placed) << c.geometry;
    // Destroying the dialog also releases its grab, so the next one can be opened and found.
    tk->call({"destroy", d});
  }
}

TEST_F(Registries, EditorCategoryRefusalsKeepTheDialog) {
  start(TAB_MANAGEMENT);
  const std::string id = store->all("categorias").front().get("id").as_text();
  // The type has to be one of the two stored words: a capital or an accent is refused. Blanks
  // around it are allowed, as the " entrada " saved below shows.
  struct Case {
    const char* nome;
    const char* tipo;
    const char* message;
  } cases[] = {{"  ", "saida", "O nome não pode ficar vazio."},
               {"X", "Entrada", "Tipo deve ser entrada ou saida."},
               {"X", "saída", "Tipo deve ser entrada ou saida."},
               {"X", "", "Tipo deve ser entrada ou saida."}};
  // One dialog serves all the cases, which in itself needs a refusal to leave it open and working.
  const std::string dlg = open_editor(1, "🏠 Moradia (Saída)");
  for (const auto& c : cases) {
    fput(dlg, "nome", c.nome);
    fput(dlg, "tipo", c.tipo);
    auto seen = save_editor(dlg);
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, c.message);
    EXPECT_TRUE(tk->exists(dlg));
    EXPECT_EQ(fget(dlg, "nome"), c.nome);
    // The store still has the old name after each refusal.
    EXPECT_EQ(store->one("categorias", "id", id)->get("nome").as_text(), "Moradia");
  }
  fput(dlg, "nome", std::string(" ") + METACHARS);
  // The editor trims the emoji, while the form that adds a category keeps its blanks.
  fput(dlg, "icone", " 🏡 ");
  fput(dlg, "tipo", " entrada ");
  auto seen = save_editor(dlg);
  EXPECT_FALSE(seen->shown) << seen->message;
  EXPECT_FALSE(tk->exists(dlg));
  Row r = *store->one("categorias", "id", id);
  EXPECT_EQ(r.get("nome").as_text(), METACHARS);
  EXPECT_EQ(r.get("icone").as_text(), "🏡");
  EXPECT_EQ(r.get("tipo").as_text(), "entrada");
  EXPECT_EQ(texts(1).front(), std::string("🏡 ") + METACHARS + " (Entrada)");

  // A null left by a restored row shows empty and saves as the empty text.
  store->update("categorias", "id", id, {{"icone", Value()}});
  rebuild();
  // With no emoji the tile text starts with the separating blank, and the tile is looked up by
  // that text.
  const std::string again = open_editor(1, std::string(" ") + METACHARS + " (Entrada)");
  EXPECT_EQ(fget(again, "icone"), "");
  EXPECT_FALSE(save_editor(again)->shown);
  EXPECT_EQ(store->one("categorias", "id", id)->get("icone"), Value(""));
}

TEST_F(Registries, EditorCardColoursLimitsAndDueDays) {
  start(TAB_MANAGEMENT);
  const std::string id = store->all("cartoes").front().get("id").as_text();
  // Writes the colour straight to the store, past the checks of the editor, and rebuilds before
  // opening so that the list and the editor are made from the new row.
  auto open = [&](const Value& cor) {
    store->update("cartoes", "id", id, {{"cor", cor}});
    rebuild();
    return open_editor(2, texts(2).front());
  };
  // Colour names both ways: the stored value matched without regard to case, written as
  // the table spells it; an unknown value kept; none opens on Verde.
  struct Colour {
    Value stored;
    std::string opens;
    bool first_option;
    Value saved;
  } colours[] = {{Value("#FFCC33"), "Amarelo solar", false, Value("#FFCC33")},
                 {Value("#ffcc33"), "Amarelo solar", false, Value("#FFCC33")},
                 {Value("#0066CC"), "Azul", false, Value("#0066cc")},
                 {Value("#006b2b"), "Cor atual (#006b2b)", true, Value("#006b2b")},
                 {Value(""), "Verde", false, Value("#009b3a")},
                 {Value(), "Verde", false, Value("#009b3a")}};
  for (const auto& c : colours) {
    const std::string dlg = open(c.stored);
    EXPECT_EQ(fget(dlg, "cor"), c.opens);
    auto options = tk->call_list({field_widget(dlg, "cor"), "cget", "-values"});
    // An unknown colour is put in front of the 30 as an option of its own, which makes 31;
    // otherwise the saved card would lose it.
    EXPECT_EQ(options.size(), c.first_option ? 31u : 30u);
    EXPECT_EQ(options.front(), c.first_option ? c.opens : "Azul");
    EXPECT_EQ(cget(field_widget(dlg, "cor"), "-state"), "readonly");
    EXPECT_EQ(cget(field_widget(dlg, "cor"), "-width"), "29");
    auto seen = save_editor(dlg);
    EXPECT_FALSE(seen->shown) << seen->message;
    EXPECT_EQ(store->one("cartoes", "id", id)->get("cor"), c.saved) << c.opens;
  }
  std::string dlg = open(Value("#0066cc"));
  // A name picked from the list is stored as its colour value.
  fput(dlg, "cor", "Roxo");
  save_editor(dlg);
  EXPECT_EQ(store->one("cartoes", "id", id)->get("cor").as_text(), "#8a18e8");

  // Due days and limits.
  struct Case {
    const char* limite;
    const char* vencimento;
    const char* message;  // nullptr: saved
    double saved_limit;
    int saved_due;
  } cases[] = {{"1.500,00", "31", nullptr, 1500, 31},
               {"250.5", " 7 ", nullptr, 250.5, 7},
               {"", "+3", nullptr, 0, 3},
               {"1.600", "10", nullptr, 1.6, 10},
               {"1", "0", DUE_REFUSAL, 0, 0},
               {"1", "32", DUE_REFUSAL, 0, 0},
               {"1", "", DUE_REFUSAL, 0, 0},
               {"1", "10,5", DUE_REFUSAL, 0, 0},
               {"1", "dez", DUE_REFUSAL, 0, 0},
               {"inf", "10", "Informe um valor numérico válido.", 0, 0},
               {"NaN", "10", "Informe um valor numérico válido.", 0, 0},
               {"x", "10", "Não foi possível ler “x” como número.", 0, 0},
               {"1e12", "10", nullptr, 1e12, 10},
               {"1000000000000.01", "10", AMOUNT_TOO_LARGE, 0, 0}};
  for (const auto& c : cases) {
    // A copy of the whole row, so the comparison after a refusal covers every column and not just
    // the two typed.
    const Row before = *store->one("cartoes", "id", id);
    // Passing the colour the card already has leaves the row as it was copied.
    dlg = open(before.get("cor"));
    fput(dlg, "limite", c.limite);
    fput(dlg, "vencimento", c.vencimento);
    auto seen = save_editor(dlg);
    const Row after = *store->one("cartoes", "id", id);
    if (c.message) {
      EXPECT_EQ(seen->message, c.message) << c.vencimento;
      EXPECT_TRUE(tk->exists(dlg));
      EXPECT_EQ(fget(dlg, "vencimento"), c.vencimento);
      EXPECT_EQ(after, before);
      // A refused dialog stays open and has to go before the next case looks for an editor by the
      // same title.
      tk->call({"destroy", dlg});
    } else {
      EXPECT_FALSE(seen->shown) << seen->message;
      EXPECT_EQ(after.get("limite").as_real(), c.saved_limit);
      EXPECT_EQ(after.get("vencimento").as_int(), c.saved_due);
    }
  }
}

// Amounts a backup brought beyond the typing limit stay as they are while the user leaves
// them alone, and a month can still be added when the accounts' total overflows.
TEST_F(Registries, AmountsBeyondTheLimitFromABackupStayWhenLeftAlone) {
  start(TAB_MANAGEMENT);
  const std::string card = store->all("cartoes").front().get("id").as_text();
  // Stored directly, since a form would refuse it: five times the limit for typed amounts. The
  // quarter is exact in a double, so the value can be compared for equality after the save.
  store->update("cartoes", "id", card, {{"limite", 5e12 + 0.25}});
  const std::string acc = uid();
  store->insert("contas",
                {{"id", acc}, {"nome", "Herdada"}, {"saldoInicial", 5e12}, {"dataSaldo", ""}});
  rebuild();

  std::string dlg = open_editor(2, texts(2).front());
  // Saving sends the untouched limit along with the new name, so the editor must tell a value left
  // alone from one typed.
  fput(dlg, "nome", "Renomeado");
  EXPECT_FALSE(save_editor(dlg)->shown);
  EXPECT_EQ(store->one("cartoes", "id", card)->get("limite"), Value(5e12 + 0.25));
  EXPECT_EQ(store->one("cartoes", "id", card)->get("nome"), Value("Renomeado"));

  const std::size_t adjustments = store->all("ajustes_contas").size();
  dlg = open_editor(3, "Herdada · R$ 5.000.000.000.000,00");
  fput(dlg, "nome", "Herdada 2");
  EXPECT_FALSE(save_editor(dlg)->shown);
  // The balance was not changed, so no adjustment may be booked for it.
  EXPECT_EQ(store->all("ajustes_contas").size(), adjustments);
  EXPECT_EQ(store->one("contas", "id", acc)->get("nome"), Value("Herdada 2"));

  // A balance that overflowed to infinity: the name can still be changed.
  store->insert("ajustes_contas", {{"id", uid()}, {"contaId", acc}, {"data", "2026-09-01"},
                                   {"valor", 1.7e308}, {"descricao", "x"}});
  store->update("contas", "id", acc, {{"saldoInicial", 1.7e308}});
  rebuild();
  dlg = open_editor(3, "Herdada 2 · R$ inf");
  // Typed by hand, this text would be refused; here it is what the field opened with, and the save
  // goes through.
  EXPECT_EQ(fget(dlg, "saldoInicial"), "inf");
  fput(dlg, "nome", "Herdada 3");
  auto renamed = save_editor(dlg);
  EXPECT_FALSE(renamed->shown) << renamed->message;
  // The one more is the row inserted by the test itself; the save added none.
  EXPECT_EQ(store->all("ajustes_contas").size(), adjustments + 1);
  EXPECT_EQ(store->one("contas", "id", acc)->get("nome"), Value("Herdada 3"));

  // Two balances of 1e308 make an infinite total; the new month is added all the same.
  for (const char* nome : {"A", "B"})
    store->insert("contas",
                  {{"id", uid()}, {"nome", nome}, {"saldoInicial", 1e308}, {"dataSaldo", ""}});
  // Opens the months page again, in place of the management page used so far.
  start();
  put(page(), "Novo mês (MM/AAAA)", "12/2026");
  auto seen = press1(button(page(), "+ Adicionar mês"));
  EXPECT_FALSE(seen->shown) << seen->message;
  ASSERT_TRUE(store->one("meses", "mes", "2026-12"));
  // An infinite total is not stored; the month gets 0 in its place.
  EXPECT_EQ(store->one("meses", "mes", "2026-12")->get("saldoInicial").as_real(), 0.0);
  EXPECT_EQ(app->month, "2026-12");
}

TEST_F(Registries, EditorAccountBalanceBooksAnAdjustment) {
  // Fixes today for this test, because adjustments are dated by it and some of the rows below lie
  // after it on purpose.
  ScopedClock clock(local_noon(2026, 9, 20));
  const std::string id = uid();
  // Opening balance and adjustment make 1000 + 500 = 1500, the figure in the tile and in the
  // editor.
  store->insert("contas",
                {{"id", id}, {"nome", "Conta X"}, {"saldoInicial", 1000.0}, {"dataSaldo", "2026-09-01"}});
  store->insert("ajustes_contas", {{"id", uid()}, {"contaId", id}, {"data", "2026-09-10"},
                                   {"valor", 500.0}, {"descricao", "x"}});
  start(TAB_MANAGEMENT);
  // Runs the query at each call and for this account alone, so the counts below follow what a save
  // has just written.
  auto adjustments = [&] { return store->all("ajustes_contas", "contaId=?", {Value(id)}); };

  std::string dlg = open_editor(3, "Conta X · R$ 1.500,00");
  // The field labelled saldoInicial shows the current balance, not the stored 1000, and as a plain
  // number without currency or grouping.
  EXPECT_EQ(fget(dlg, "saldoInicial"), "1500.0");
  // Unchanged: nothing booked, the name saved.
  fput(dlg, "nome", " Conta Y ");
  EXPECT_FALSE(save_editor(dlg)->shown);
  EXPECT_EQ(adjustments().size(), 1u);
  EXPECT_EQ(store->one("contas", "id", id)->get("nome").as_text(), "Conta Y");

  // A new balance: one adjustment dated today; the stored opening balance stays.
  dlg = open_editor(3, "Conta Y · R$ 1.500,00");
  fput(dlg, "saldoInicial", "1.234,56");
  EXPECT_FALSE(save_editor(dlg)->shown);
  // Checked with ASSERT because the next line takes the last row as the new adjustment.
  ASSERT_EQ(adjustments().size(), 2u);
  Row adj = adjustments().back();
  EXPECT_EQ(adj.get("data").as_text(), "2026-09-20");
  EXPECT_EQ(adj.get("descricao").as_text(), "Ajuste manual de saldo");
  // The adjustment makes up the difference, 1234.56 - 1500 = -265.44, so the balance comes out at
  // the amount typed.
  EXPECT_EQ(store->account_balance(id, "2026-09-20"), 1234.56);
  Row acc = *store->one("contas", "id", id);
  // The opening balance and its date are history and keep their values; a change of balance is
  // booked as a movement.
  EXPECT_EQ(acc.get("saldoInicial").as_real(), 1000.0);
  EXPECT_EQ(acc.get("dataSaldo").as_text(), "2026-09-01");
  EXPECT_EQ(texts(3).back(), "Conta Y · R$ 1.234,56");

  // Refusals write nothing and keep the dialog as typed.
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {{"inf", "Informe um valor numérico válido."},
               {"-1e400", "Informe um valor numérico válido."},
               {"nan", "Informe um valor numérico válido."},
               {"abc", "Não foi possível ler “abc” como número."},
               {"1e13", AMOUNT_TOO_LARGE},
               {"-1.000.000.000.000,01", AMOUNT_TOO_LARGE}};
  // The same dialog takes all the refused amounts and then the accepted one, so a refusal must not
  // spoil it for the next save.
  dlg = open_editor(3, "Conta Y · R$ 1.234,56");
  for (const auto& c : cases) {
    fput(dlg, "saldoInicial", c.typed);
    auto seen = save_editor(dlg);
    EXPECT_EQ(seen->message, c.message);
    EXPECT_TRUE(tk->exists(dlg));
    EXPECT_EQ(fget(dlg, "saldoInicial"), c.typed);
    EXPECT_EQ(adjustments().size(), 2u);
  }
  // Emptied: the balance becomes 0.
  fput(dlg, "saldoInicial", "");
  EXPECT_FALSE(save_editor(dlg)->shown);
  EXPECT_EQ(store->account_balance(id), 0.0);

  // A movement dated after today shows in the field; saving it untouched books nothing.
  store->insert("ajustes_contas", {{"id", uid()}, {"contaId", id}, {"data", "2026-12-01"},
                                   {"valor", 40.0}, {"descricao", "x"}});
  rebuild();
  // Counted after the insert, so that an adjustment booked by the save would show as one more.
  const std::size_t n = adjustments().size();
  dlg = open_editor(3, "Conta Y · R$ 40,00");
  EXPECT_EQ(fget(dlg, "saldoInicial"), "40.0");
  EXPECT_FALSE(save_editor(dlg)->shown);
  EXPECT_EQ(adjustments().size(), n);

  // An account whose balance date lies after today: the adjustment is dated on it.
  const std::string later = uid();
  // Its balance starts on 2026-11-01, after today, so a movement dated today would come before the
  // opening balance.
  store->insert("contas", {{"id", later}, {"nome", "Futura"}, {"saldoInicial", 100.0},
                           {"dataSaldo", "2026-11-01"}});
  rebuild();
  dlg = open_editor(3, "Futura · R$ 100,00");
  fput(dlg, "saldoInicial", "150");
  EXPECT_FALSE(save_editor(dlg)->shown);
  auto booked = store->all("ajustes_contas", "contaId=?", {Value(later)});
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].get("data").as_text(), "2026-11-01");
  // The amount is the difference alone, 150 - 100 = 50, not the new balance.
  EXPECT_EQ(booked[0].get("valor").as_real(), 50.0);
  EXPECT_EQ(store->account_balance(later), 150.0);
}

}  // namespace
}  // namespace valtemo
