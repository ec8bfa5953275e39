// The Lançamentos page on the real Tk: its tabs, the entry form and the entry history,
// driven through the same variables, invokes and events a user's input reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "core/errors.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using test::pump_for;

// The title that the refusal tests of saving expect on the error box. The history's own refusals
// use other titles, such as "Mês fechado" or "Selecione um lançamento".
constexpr const char* ERROR_TITLE = "Não foi possível concluir";
// Text full of characters that Tcl or Tk treat specially: command brackets, a variable, braces
// left unbalanced, backslashes, percent signs, and an emoji outside the 16-bit range. The doubled
// backslash before n makes two characters, a backslash and the letter n, so the string holds no
// line break. Tests type it, store it and list it, and expect it back unchanged; had the bracketed
// part been evaluated, it would have created the file whose absence the search test checks.
constexpr const char* METACHARS = "[exec touch /tmp/valtemo-pwned] $x {a} \\n \\ % %% }{ 🏠 ção";

// Shared ground for the tests of this page. Each test starts with three open months and no entries
// of its own, prepares rows through the store, opens the page with start(), and then works through
// widget lookups that are repeated on every call. The repetition matters because a rebuild
// replaces the page's widgets and variables, so a path or variable name kept from before it no
// longer serves.
class Entries : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The months the base fixture left are swapped for three fixed ones, so results do not depend
    // on them. Months outside August to October 2026 have no record at first, which lets tests
    // check whether a save made one.
    for (const auto& m : store->months()) store->remove("meses", "mes", m);
    for (const char* m : {"2026-08", "2026-09", "2026-10"}) store->create_month(m);
    // The first account in store order is "Carteira / Caixa" and the first card is "Caixa", the
    // names the form shows for these ids. Both calls to front() need the tables to hold at least
    // one row.
    account = store->all("contas").front().get("id").as_text();
    card = store->all("cartoes").front().get("id").as_text();
  }

  // The app on the Lançamentos page of September 2026.
  App& start(int section = 0) {
    // Section 0 is the form, 1 the entry history and 2 the settlement history, the order of the
    // notebook's tabs.
    return open_page(TAB_ENTRIES, "2026-09", [&] { app->entries_section = section; });
  }

  // An entry added through the store; fields override the defaults.
  std::string add(Row fields = {}) {
    // A valid unpaid expense of one installment, due in September. The month an entry belongs to
    // follows its due date and not "data", so a test moves an entry to August by overriding
    // "vencimento". A test that overrides the status with "Pago" also passes an account.
    Row r{{"data", "2026-09-05"}, {"vencimento", "2026-09-10"}, {"tipo", "saida"},
          {"categoria", "Moradia"}, {"descricao", "Aluguel"},  {"valor", 100.0},
          {"status", "Pendente"},   {"contaId", ""},           {"cartaoId", ""},
          {"parcelas", 1},          {"fixo", 0},               {"observacao", ""}};
    for (const auto& [k, v] : fields) r.set(k, v);
    store->add_entry(r);
    // The new id is read from the last row, which relies on the store listing entries in the order
    // they were added. With more than one installment this would be the id of the last one, so
    // tests needing several call add_entry themselves and pick the row.
    Rows all = store->all("lancamentos");
    return all.back().get("id").as_text();
  }
  // The result is dereferenced without a check, so the id must still exist. Where a row may be
  // gone, tests ask store->one directly.
  Row entry(const std::string& id) { return *store->one("lancamentos", "id", id); }
  std::size_t entry_count() { return store->all("lancamentos").size(); }
  // The store on a file whose entries table an older program made without constraints,
  // as a restored ledger may hold it: nulls and repeated ids are possible there.
  void loose_entries() {
    // The store is let go before its file is deleted and rebuilt. Both tests that use this call it
    // before start() and before adding entries, since whatever the old file held is lost. The ids
    // in account and card were read from that old file too, and neither test uses them afterwards.
    store.reset();
    std::filesystem::remove(dir / "valtemo.sqlite3");
    {
      // The inner block ends this direct connection before the store opens the same file.
      SQLite::Database db((dir / "valtemo.sqlite3").string(),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      // Starting from the program's own table definition keeps the columns the same as in the real
      // table; just the constraints are cut out. The search begins anew after each erase because
      // the text has shifted, and stops when the phrase is no longer found. A column written as "x
      // TEXT NOT NULL" would become "x TEXT".
      std::string sql(find_table("lancamentos")->create_sql);
      for (const char* cut : {" NOT NULL", " PRIMARY KEY"})
        for (auto at = sql.find(cut); at != std::string::npos; at = sql.find(cut))
          sql.erase(at, std::string(cut).size());
      db.exec(sql);
    }
    // The tests built on this need the store to accept the table it finds in the file as it is. If
    // it put the constraints back, the inserts of nulls and of a repeated id would fail.
    store = std::make_unique<Store>(dir / "valtemo.sqlite3");
    // The new file starts with its own months, so they are replaced again as in SetUp.
    for (const auto& m : store->months()) store->remove("meses", "mes", m);
    for (const char* m : {"2026-08", "2026-09", "2026-10"}) store->create_month(m);
  }
  // A double click on the table at a row's height, as X11 delivers it.
  void double_click(int y) {
    // The two presses carry explicit times 100 ms apart, and each release comes 10 ms after its
    // press. Tk decides whether two presses form a double click from these times and the pointer
    // position, so the outcome does not depend on how fast the test machine runs.
    for (int t : {1000, 1100}) {
      tk->call({"event", "generate", table(), "<ButtonPress-1>", "-x", 5, "-y", y, "-time", t});
      tk->call({"event", "generate", table(), "<ButtonRelease-1>", "-x", 5, "-y", y, "-time", t + 10});
    }
    tk->update();
  }
  // This writes to the store alone and does not redraw the page. Tests either call it before
  // start() or leave the page stale on purpose, as the test of an edit whose own month gets closed
  // does.
  void close_month(const std::string& m) { store->update("meses", "mes", m, {{"fechado", 1}}); }

  // --- Widgets ---------------------------------------------------------------------------
  std::string notebook() { return children(*app->_current_page).front(); }
  std::string tab(int i) { return tk->call_list({notebook(), "tabs"}).at(i); }
  // The answer comes from the notebook widget and not from app->entries_section, so a test can
  // compare what is shown with what the app remembers.
  int selected_tab() {
    return std::stoi(tk->call({notebook(), "index", "current"}));
  }
  // The entry or list under a caption inside one tab.
  std::string input(int in_tab, const std::string& caption) {
    // The search stays within one tab because captions repeat: "Tipo" and "Status" exist both on
    // the form and among the history's filters. A missing caption is recorded as a failure but
    // does not stop the test, and the empty path then goes on to the caller.
    const std::string w = test::captioned_input(*tk, tab(in_tab), caption);
    if (w.empty()) ADD_FAILURE() << "no input captioned " << caption;
    return w;
  }
  // The name of the Tcl variable behind an input. It is looked up afresh each time, since a
  // rebuild gives the inputs new variables.
  std::string var(int in_tab, const std::string& caption) {
    return cget(input(in_tab, caption), "-textvariable");
  }
  std::string get(int in_tab, const std::string& caption) { return tk->get_var(var(in_tab, caption)); }
  // Writing the variable fires its traces just as typing or choosing from a list would. That is
  // why setting "Tipo" also resets other fields, and why setting a filter refreshes the table with
  // no further call.
  void put(int in_tab, const std::string& caption, const std::string& value) {
    tk->set_var(var(in_tab, caption), value);
  }
  std::vector<std::string> choices(int in_tab, const std::string& caption) {
    return tk->call_list({input(in_tab, caption), "cget", "-values"});
  }
  // The caption must match in full, including its leading symbol. Check buttons are included so
  // that "Fixo mensal" can be found the same way.
  std::string button(int in_tab, const std::string& text) {
    for (const auto& w : under(tab(in_tab)))
      if ((wclass(w) == "Button" || wclass(w) == "Checkbutton") && cget(w, "-text") == text) return w;
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // Takes the first label met in the tab as the card's heading, so it depends on the heading being
  // built before the field captions.
  std::string card_title(int in_tab) {
    for (const auto& w : under(tab(in_tab)))
      if (wclass(w) == "Label") return cget(w, "-text");
    return {};
  }
  // Presses a button and answers the box it opens; the box is what was seen (shown false
  // when none opened).
  std::shared_ptr<test::SeenBox> press(int in_tab, const std::string& text,
                                       const std::string& answer = "ok") {
    // The answer is arranged before the button is invoked, because the box opens while the invoke
    // is still running and nothing after that line would be reached to close it. The update
    // afterwards lets pending events run, so callers see the finished state.
    test::WatchGuard guard;
    auto seen = test::answer_next_box(*tk, answer);
    tk->call({button(in_tab, text), "invoke"});
    tk->update();
    return seen;
  }
  std::shared_ptr<test::SeenBox> save() { return press(0, "✓ Salvar lançamento"); }

  // --- The history's table -----------------------------------------------------------------
  std::string table() { return table_under(tab(1)); }
  // The empty item name is the root of a Treeview, so this gives the top-level rows in display
  // order.
  std::vector<std::string> rows() { return tk->call_list({table(), "children", ""}); }
  // The values come in column order: date, due date, type, category, description, amount, status,
  // installment. The tests rely on these positions, such as 4 for the description, 5 for the
  // amount and 6 for the status.
  std::vector<std::string> cells(const std::string& item) {
    return tk->call_list({table(), "item", item, "-values"});
  }
  // Descriptions of the listed rows, top to bottom.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(cells(r).at(4));
    return out;
  }
  // The status line is told apart from captions by its text variable, which fixed labels leave
  // empty. It shows the count of listed rows, the selected entry, or a prompt to select one.
  std::string selection_line() {
    for (const auto& w : under(tab(1)))
      if (wclass(w) == "Label" && !cget(w, "-textvariable").empty())
        return tk->get_var(cget(w, "-textvariable"));
    return {};
  }
  void select(const std::string& item) {
    // Tk reports a changed selection through an event that is delivered later, so the update is
    // needed before the page's reaction can be read.
    tk->call({table(), "selection", "set", item});
    tk->update();
  }

  std::string account, card;
};

// --- Layout and the tab rule ---------------------------------------------------------------

TEST_F(Entries, TabsAndNewEntryDefaults) {
  start();
  EXPECT_EQ(tk->call({notebook(), "tab", 0, "-text"}), "＋ Novo lançamento");
  EXPECT_EQ(tk->call({notebook(), "tab", 1, "-text"}), "☷ Histórico de lançamentos");
  EXPECT_EQ(tk->call({notebook(), "tab", 2, "-text"}), "Histórico de baixas");
  EXPECT_EQ(card_title(0), "Novo lançamento");
  // Both dates start on the first day of the viewed month, here September 2026, and not on today's
  // date.
  EXPECT_EQ(get(0, "Data (DD/MM/AAAA)"), "01/09/2026");
  EXPECT_EQ(get(0, "Vencimento (DD/MM/AAAA)"), "01/09/2026");
  EXPECT_EQ(get(0, "Tipo"), "Saída");
  EXPECT_EQ(get(0, "Parcelas"), "1");
  EXPECT_EQ(get(0, "Valor (R$)"), "");
  // The status is stored as "Pendente" or "Pago", but its caption depends on the type: an expense
  // shows "A pagar" or "Pago", an income "A receber" or "Recebido".
  EXPECT_EQ(get(0, "Status"), "A pagar");
  EXPECT_EQ(get(0, "Categoria"), "Moradia");
  EXPECT_EQ(get(0, "Conta / Banco"), "Sem conta");
  EXPECT_EQ(get(0, "Cartão"), "Sem cartão");
  EXPECT_EQ(choices(0, "Conta / Banco"),
            (std::vector<std::string>{"Sem conta", "Carteira / Caixa", "Banco Principal"}));
  EXPECT_EQ(choices(0, "Status"), (std::vector<std::string>{"Pago", "A pagar", "Cancelado"}));
  EXPECT_EQ(tk->get_var(cget(button(0, "Fixo mensal"), "-variable")), "0");
  EXPECT_EQ(cget(input(0, "Descrição"), "-width"), "31");
  EXPECT_EQ(cget(input(0, "Observações"), "-width"), "65");
}

// An open edit wins over the stored section and shows the form. Otherwise the section picks the
// tab and is held within 0 to 2, so 7 opens the last tab and -3 the first.
TEST_F(Entries, TabRuleOverItsStateTable) {
  std::string id = add();
  start();
  struct Case {
    bool editing;
    int section;
    int opens;
  } cases[] = {{false, 0, 0}, {false, 1, 1}, {false, 2, 2}, {false, 7, 2},
               {false, -3, 0}, {true, 1, 0},  {true, 2, 0}};
  for (const auto& c : cases) {
    if (c.editing) app->edit = id; else app->edit.reset();
    app->entries_section = c.section;
    rebuild();
    pump_for(20);  // the queued tab-change event of the build
    EXPECT_EQ(selected_tab(), c.opens) << c.editing << " " << c.section;
    EXPECT_EQ(card_title(0), c.editing ? "Editando lançamento" : "Novo lançamento");
  }

  // Selecting a tab stores it; leaving the page and coming back through the tab bar opens
  // the form; Limpar / Cancelar ends the edit on the first tab.
  app->edit.reset();
  rebuild();
  tk->call({notebook(), "select", tab(2)});
  pump_for(20);
  EXPECT_EQ(app->entries_section, 2);
  // Section 2 was stored just before, so finding 0 after the trip through the other page shows
  // that opening a tab resets it, while a plain rebuild keeps it.
  app->open_tab(TAB_DASHBOARD);
  app->open_tab(TAB_ENTRIES);
  pump_for(20);
  EXPECT_EQ(app->entries_section, 0);
  app->edit = id;
  app->entries_section = 2;
  rebuild();
  tk->call({button(0, "Limpar / Cancelar"), "invoke"});
  pump_for(20);
  EXPECT_FALSE(app->edit);
  EXPECT_EQ(app->entries_section, 0);
  EXPECT_EQ(selected_tab(), 0);
  EXPECT_EQ(card_title(0), "Novo lançamento");
  // An edit survives a change of month.
  app->edit = id;
  // The entry is due in September and so does not belong to October. The form must still show it,
  // because it is loaded by the id in app->edit and not from the viewed month's list.
  app->select_month("2026-10");
  tk->update();
  EXPECT_EQ(app->edit, id);
  EXPECT_EQ(get(0, "Descrição"), "Aluguel");
}

TEST_F(Entries, LoadedEntryFillsTheForm) {
  std::string id = add({{"valor", 99.9}, {"status", "Pago"}, {"tipo", "entrada"},
                        {"categoria", "Vendas"}, {"contaId", account}, {"cartaoId", card},
                        {"fixo", 1}, {"observacao", "  nota  "}});
  start();
  app->edit = id;
  rebuild();
  EXPECT_EQ(card_title(0), "Editando lançamento");
  EXPECT_EQ(tk->call({notebook(), "tab", 0, "-text"}), "＋ Novo lançamento");
  EXPECT_EQ(get(0, "Valor (R$)"), "99.9");
  EXPECT_EQ(get(0, "Tipo"), "Entrada");
  EXPECT_EQ(get(0, "Status"), "Recebido");
  EXPECT_EQ(get(0, "Categoria"), "Vendas");
  EXPECT_EQ(get(0, "Conta / Banco"), "Carteira / Caixa");
  EXPECT_EQ(get(0, "Cartão"), "Caixa");
  EXPECT_EQ(get(0, "Observações"), "  nota  ");
  EXPECT_EQ(tk->get_var(cget(button(0, "Fixo mensal"), "-variable")), "1");
  // The type resets Categoria and Status from the loaded entry, also to the same type.
  put(0, "Status", "Cancelado");
  // Changing the type drops the "Cancelado" just chosen and goes back to the stored "Pago",
  // captioned for an expense. "Vendas" gives way to the default expense category, then returns
  // once the type is "Entrada" again.
  put(0, "Tipo", "Saída");
  EXPECT_EQ(get(0, "Status"), "Pago");
  EXPECT_EQ(get(0, "Categoria"), "Moradia");
  put(0, "Tipo", "Entrada");
  EXPECT_EQ(get(0, "Status"), "Recebido");
  EXPECT_EQ(get(0, "Categoria"), "Vendas");

  // Amounts show as the shortest text that reads back; a deleted account shows none.
  struct {
    double v;
    // Whole amounts keep one decimal, and the sum 0.1 + 0.2 needs 17 digits to give back the same
    // double. Rounding to cents here would make an edit that never touches the amount change it.
    const char* shown;
  } amounts[] = {{150, "150.0"}, {1000, "1000.0"}, {1234.5, "1234.5"}, {0.1 + 0.2, "0.30000000000000004"},
                 {1e16, "1e+16"}};
  for (const auto& a : amounts) {
    store->update("lancamentos", "id", id, {{"valor", a.v}});
    rebuild();
    EXPECT_EQ(get(0, "Valor (R$)"), a.shown);
  }
  store->remove("contas", "id", account);
  rebuild();
  EXPECT_EQ(get(0, "Conta / Banco"), "Sem conta");
}

// The title depends on app->edit being set, while the fields depend on finding the row. With an id
// that names no entry, the two part: an edit title over the defaults of a new entry.
TEST_F(Entries, VanishedEditShowsDefaultsUnderTheEditTitle) {
  start();
  app->edit = "0123456789abcdef";
  rebuild();
  EXPECT_EQ(card_title(0), "Editando lançamento");
  EXPECT_EQ(get(0, "Data (DD/MM/AAAA)"), "01/09/2026");
  EXPECT_EQ(get(0, "Tipo"), "Saída");
  EXPECT_EQ(get(0, "Parcelas"), "1");
  EXPECT_EQ(get(0, "Descrição"), "");
}

// --- Saving ---------------------------------------------------------------------------------

TEST_F(Entries, RecordsOneThreeAndFixedEntries) {
  // Each case gives what is typed for the installments and the fixed mark, then the rows expected.
  // With three installments due from 25/09/2026, the months are September, October and November,
  // and each row carries the full 1234.56 instead of a third of it. Spaces around the number and a
  // leading plus sign are accepted.
  struct Case {
    const char* parcelas;
    bool fixo;
    std::vector<std::string> descriptions;
    std::vector<std::string> months;
  } cases[] = {
      {"1", false, {"Curso"}, {"2026-09"}},
      {" 3 ", false, {"Curso (1/3)", "Curso (2/3)", "Curso (3/3)"}, {"2026-09", "2026-10", "2026-11"}},
      {"+1", true, {"Curso"}, {"2026-09"}},
  };
  start();
  for (const auto& c : cases) {
    // The entries of the case before are cleared, so the row count and the order of the rows
    // belong to this case alone.
    for (const auto& e : store->all("lancamentos")) store->remove("lancamentos", "id", e.get("id"));
    // The view starts in August although the entry is due in September; otherwise the later check
    // that the view moved would pass without any move.
    app->month = "2026-08";
    rebuild();
    put(0, "Data (DD/MM/AAAA)", "20/09/2026");
    // The due date is typed in ISO form and the other date with slashes, so both notations are
    // covered. The description is trimmed before storing, while the note keeps its outer spaces.
    put(0, "Vencimento (DD/MM/AAAA)", "2026-09-25");
    put(0, "Descrição", "  Curso  ");
    put(0, "Valor (R$)", "1.234,56");
    put(0, "Parcelas", c.parcelas);
    put(0, "Observações", " obs ");
    tk->set_var(cget(button(0, "Fixo mensal"), "-variable"), c.fixo ? "1" : "0");
    auto seen = save();
    EXPECT_FALSE(seen->shown) << seen->message;
    Rows all = store->all("lancamentos");
    ASSERT_EQ(all.size(), c.descriptions.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
      EXPECT_EQ(all[k].get("descricao").as_text(), c.descriptions[k]);
      EXPECT_EQ(all[k].get("mes").as_text(), c.months[k]);
      EXPECT_EQ(all[k].get("valor").as_real(), 1234.56);
      EXPECT_EQ(all[k].get("observacao").as_text(), " obs ");
      EXPECT_EQ(all[k].get("fixo").as_int(), c.fixo ? 1 : 0);
      EXPECT_EQ(all[k].get("status").as_text(), "Pendente");
      EXPECT_EQ(all[k].get("tipo").as_text(), "saida");
    }
    // The view moves to the first installment's month, on the entry history.
    EXPECT_EQ(app->month, "2026-09");
    EXPECT_FALSE(app->edit);
    EXPECT_EQ(app->entries_section, 1);
    pump_for(20);
    EXPECT_EQ(selected_tab(), 1);
    EXPECT_EQ(listed().front(), c.descriptions.front());
    EXPECT_EQ(get(0, "Descrição"), "");
  }
}

TEST_F(Entries, NewEntryChoicesBecomeTheRecord) {
  // Two accounts of one name: the first in store order is chosen.
  store->insert("contas", {{"id", "aaaaaaaaaaaaaaaa"}, {"nome", "Banco Principal"}, {"saldoInicial", 0}});
  start();
  // Index 0 is "Carteira / Caixa", so index 1 is the first of the two accounts named "Banco
  // Principal". The list offers names only, so the name alone has to lead to one id.
  std::string first = store->all("contas")[1].get("id").as_text();
  // The type has to be set first, since setting it resets both the status and the category chosen
  // below.
  put(0, "Tipo", "Entrada");
  EXPECT_EQ(get(0, "Status"), "A receber");
  put(0, "Status", "Recebido");
  put(0, "Categoria", "Bônus");
  put(0, "Conta / Banco", "Banco Principal");
  put(0, "Descrição", "   ");
  put(0, "Valor (R$)", "10");
  auto seen = save();
  ASSERT_FALSE(seen->shown) << seen->message;
  Row r = store->all("lancamentos").back();
  EXPECT_EQ(r.get("descricao").as_text(), "Sem descrição");
  EXPECT_EQ(r.get("status").as_text(), "Pago");
  EXPECT_EQ(r.get("tipo").as_text(), "entrada");
  EXPECT_EQ(r.get("categoria").as_text(), "Bônus");
  EXPECT_EQ(r.get("contaId").as_text(), first);
  EXPECT_EQ(r.get("cartaoId").as_text(), "");
}

// Each row spoils one field of a form that is otherwise valid and expects the message for it, with
// nothing stored and the typed text kept. "nan" and "1e400" read as numbers, so they fall to the
// amount check and not to the reading error. An empty amount does the same, whereas an empty
// installment count has its own message.
TEST_F(Entries, NewEntryRefusalsKeepTheForm) {
  store->create_month("2026-11");
  close_month("2026-11");
  struct Case {
    const char* field;
    const char* typed;
    const char* message;
  } cases[] = {
      {"Data (DD/MM/AAAA)", "31/02/2026", "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"Vencimento (DD/MM/AAAA)", "", "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"Valor (R$)", "abc", "Não foi possível ler “abc” como número."},
      {"Valor (R$)", "", "Informe valor positivo e de 1 a 240 parcelas."},
      {"Valor (R$)", "-5", "Informe valor positivo e de 1 a 240 parcelas."},
      {"Valor (R$)", "nan", "Informe valor positivo e de 1 a 240 parcelas."},
      {"Valor (R$)", "1e400", "Informe valor positivo e de 1 a 240 parcelas."},
      {"Parcelas", "2.5", "Não foi possível ler “2.5” como número inteiro."},
      {"Parcelas", "", "Informe um número inteiro."},
      {"Parcelas", "99999999999999999999999",
       "Não foi possível ler “99999999999999999999999” como número inteiro."},
      {"Parcelas", "241", "Informe valor positivo e de 1 a 240 parcelas."},
      {"Status", "Pago", "Selecione uma conta para um lançamento efetivado."},
      {"Parcelas", "3", "Há parcela destinada a um mês fechado: 11/2026"},
  };
  start();
  for (const auto& c : cases) {
    rebuild();
    put(0, "Descrição", METACHARS);
    put(0, "Valor (R$)", "10");
    // Due in September, three installments reach the closed November. The open months before it
    // must not receive their rows either, which the count of zero entries below confirms.
    put(0, "Vencimento (DD/MM/AAAA)", "15/09/2026");
    // The case's value goes in last, so it replaces whichever valid value was set above.
    put(0, c.field, c.typed);
    auto seen = save();
    EXPECT_TRUE(seen->shown) << c.typed;
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, c.message) << c.field << " " << c.typed;
    EXPECT_EQ(entry_count(), 0u);
    EXPECT_EQ(get(0, c.field), c.typed);
    EXPECT_EQ(get(0, "Descrição"), METACHARS);
    EXPECT_EQ(app->entries_section, 0);
  }
  EXPECT_FALSE(store->one("meses", "mes", "2026-12"));
}

TEST_F(Entries, ClosedViewedMonthRefusesEverySaveFirst) {
  std::string id = add();
  close_month("2026-09");
  start();
  for (bool editing : {false, true}) {
    if (editing) app->edit = id;
    rebuild();
    EXPECT_EQ(get(0, "Descrição"), editing ? "Aluguel" : "");  // the form is built as usual
    // The empty date would be an error of its own. Seeing the closed month's message instead
    // proves that the month is checked before any field is read.
    put(0, "Data (DD/MM/AAAA)", "");
    auto seen = save();
    EXPECT_EQ(seen->title, ERROR_TITLE);
    EXPECT_EQ(seen->message, "Mês fechado. Reabra antes de alterar lançamentos.");
  }
  EXPECT_EQ(entry(id).get("data").as_text(), "2026-09-05");
}

TEST_F(Entries, EditRewritesOneRowOnly) {
  // This makes three rows due on the 20th of September, October and November. The edit then moves
  // the first one into November, where the third already lies.
  store->add_entry({{"data", "2026-09-05"}, {"vencimento", "2026-09-20"}, {"tipo", "saida"},
                    {"categoria", "Luz"}, {"descricao", "Conta"}, {"valor", 0.1 + 0.2},
                    {"status", "Pendente"}, {"contaId", ""}, {"cartaoId", ""}, {"parcelas", 3},
                    {"fixo", 0}, {"observacao", ""}});
  Rows before = store->all("lancamentos");
  const std::string id = before[0].get("id").as_text();
  start();
  app->edit = id;
  rebuild();
  // Untouched, the amount reads back to the stored double.
  put(0, "Vencimento (DD/MM/AAAA)", "05/11/2026");
  put(0, "Parcelas", "5");
  put(0, "Descrição", METACHARS);
  auto seen = save();
  ASSERT_FALSE(seen->shown) << seen->message;
  Row after = entry(id);
  // An exact comparison is intended: the form showed 0.30000000000000004, and reading that text
  // gives back the same double.
  EXPECT_EQ(after.get("valor").as_real(), 0.1 + 0.2);
  EXPECT_EQ(after.get("mes").as_text(), "2026-11");
  EXPECT_EQ(after.get("vencimento").as_text(), "2026-11-05");
  EXPECT_EQ(after.get("parcelas").as_int(), 5);
  // Typing 5 changes the installment count of this row alone. Its position and its group stay, no
  // rows are added, and the two sibling rows remain equal to their copies from before the edit.
  EXPECT_EQ(after.get("parcelaAtual"), before[0].get("parcelaAtual"));
  EXPECT_EQ(after.get("grupoParcelamento"), before[0].get("grupoParcelamento"));
  EXPECT_EQ(after.get("descricao").as_text(), METACHARS);
  auto m = store->one("meses", "mes", "2026-11");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get("fechado").as_int(), 0);
  EXPECT_EQ(store->all("lancamentos").size(), 3u);
  EXPECT_EQ(store->all("lancamentos")[1], before[1]);
  EXPECT_EQ(store->all("lancamentos")[2], before[2]);
  EXPECT_EQ(app->month, "2026-11");
  EXPECT_FALSE(app->edit);
  pump_for(20);
  EXPECT_EQ(selected_tab(), 1);
  // Later due dates come first, so the third installment of 20/11 stands above the edited row, now
  // due on 05/11.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Conta (3/3)", METACHARS}));
}

TEST_F(Entries, EditRefusals) {
  store->create_month("2026-12");
  close_month("2026-12");
  const char* const settled_msg =
      "Lançamentos com histórico de baixas não podem ser alterados diretamente. O histórico "
      "financeiro deve ser preservado; não é possível editar este lançamento.";
  struct Case {
    const char* name;
    const char* field;
    const char* typed;
    const char* message;
  } cases[] = {
      {"target", "Vencimento (DD/MM/AAAA)", "01/12/2026", "O mês de destino está fechado."},
      {"paid", "Status", "Pago", "Selecione uma conta para um lançamento efetivado."},
      {"zero", "Valor (R$)", "0", "Informe um valor positivo."},
      {"empty", "Valor (R$)", "", "Informe um valor positivo."},
      {"nan", "Valor (R$)", "nan", "Informe um valor positivo."},
      {"inf", "Valor (R$)", "inf", "Informe um valor positivo."},
      {"none", "Parcelas", "0", "Informe de 1 a 240 parcelas."},
      {"many", "Parcelas", "241", "Informe de 1 a 240 parcelas."},
      {"huge", "Parcelas", "-99999999999999999999",
       "Não foi possível ler “-99999999999999999999” como número inteiro."},
  };
  std::string id = add();
  start();
  // A copy of the whole row, so each refusal is checked against all columns and not just the one
  // typed into.
  const Row stored = entry(id);
  for (const auto& c : cases) {
    app->edit = id;
    // Rebuilding reloads the form from the stored entry, so the bad value of the case before does
    // not carry over.
    rebuild();
    put(0, c.field, c.typed);
    auto seen = save();
    EXPECT_EQ(seen->title, ERROR_TITLE) << c.name;
    EXPECT_EQ(seen->message, c.message) << c.name;
    EXPECT_EQ(entry(id), stored) << c.name;
    EXPECT_EQ(get(0, c.field), c.typed);
    EXPECT_EQ(app->edit, id);
  }
  // A card alone satisfies the account check.
  put(0, "Status", "Pago");
  // No account is chosen, so the same "Pago" that was refused in the loop now passes thanks to the
  // card. The form still holds the last case's oversized installment count, which is why that
  // field has to be set again before saving.
  put(0, "Cartão", "Nubank");
  put(0, "Valor (R$)", "7");
  put(0, "Parcelas", "1");
  put(0, "Vencimento (DD/MM/AAAA)", "10/09/2026");
  auto ok = save();
  EXPECT_FALSE(ok->shown) << ok->message;
  EXPECT_EQ(entry(id).get("status").as_text(), "Pago");

  // Any settlement, also one reversed, keeps the entry as it is.
  std::string other = add({{"descricao", "Outra"}});
  std::string sid;
  store->settle(other, "2026-09-12", account, 10.0);
  sid = store->all("baixas").back().get("id").as_text();
  // The reversed settlement stays in the store as history, and that record alone is enough to
  // refuse the edit. The refusal leaves the old description in place.
  store->reverse_settlement(sid, "engano");
  app->edit = other;
  rebuild();
  put(0, "Descrição", "mudou");
  auto refused = save();
  EXPECT_EQ(refused->message, settled_msg);
  EXPECT_EQ(entry(other).get("descricao").as_text(), "Outra");
}

// A typed amount stops at a trillion reais; one a backup brought beyond it stays as long as
// the edit leaves Valor alone.
TEST_F(Entries, AmountsBeyondATrillion) {
  const std::string id = add();
  // Writing through the store's update sets up an amount the form would refuse. Doubles near 5e12
  // lie about 0.001 apart, so the seven cents are kept and a later change to the amount would
  // show.
  store->update("lancamentos", "id", id, {{"valor", 5e12 + 0.07}});
  start();
  put(0, "Descrição", "Nova");
  // One cent above the limit is refused, while exactly 1.000.000.000.000,00 is accepted at the end
  // of the test, so the limit itself is still allowed.
  put(0, "Valor (R$)", "1.000.000.000.000,01");
  auto seen = save();
  EXPECT_EQ(seen->message, AMOUNT_TOO_LARGE);
  EXPECT_EQ(entry_count(), 1u);

  // The sign is checked before the size: -1e308 is huge as well, yet it gets the message about a
  // positive amount.
  for (const char* typed : {"5000000000001", "-1e308", "1e13"}) {
    app->edit = id;
    rebuild();
    put(0, "Valor (R$)", typed);
    seen = save();
    EXPECT_EQ(seen->message, typed[0] == '-' ? "Informe um valor positivo." : AMOUNT_TOO_LARGE)
        << typed;
    EXPECT_EQ(entry(id).get("valor"), Value(5e12 + 0.07));
  }
  app->edit = id;
  rebuild();
  // Only the description changes here, so the amount of 5e12 + 0.07 passes although typing a new
  // one of that size was refused just above.
  put(0, "Descrição", "Mudou");
  seen = save();
  EXPECT_FALSE(seen->shown) << seen->message;
  EXPECT_EQ(entry(id).get("valor"), Value(5e12 + 0.07));
  EXPECT_EQ(entry(id).get("descricao"), Value("Mudou"));
  app->edit = id;
  rebuild();
  put(0, "Valor (R$)", "1.000.000.000.000,00");
  seen = save();
  EXPECT_FALSE(seen->shown) << seen->message;
  EXPECT_EQ(entry(id).get("valor"), Value(1e12));
}

TEST_F(Entries, EditOfAVanishedEntryIsRefused) {
  std::string id = add();
  start();
  app->edit = id;
  rebuild();
  // The row disappears after the form was filled, so the save works from fields that look valid
  // and finds out only in the store. The refusal must come before a month record for December is
  // made, and it must leave the edit, the viewed month and the typed text alone.
  store->remove("lancamentos", "id", id);
  put(0, "Vencimento (DD/MM/AAAA)", "10/12/2026");  // a month without a record
  auto seen = save();
  EXPECT_EQ(seen->title, ERROR_TITLE);
  EXPECT_EQ(seen->message,
            "Lançamento não encontrado. Clique em Limpar / Cancelar para registrar um novo "
            "lançamento.");
  EXPECT_FALSE(store->one("meses", "mes", "2026-12"));
  EXPECT_EQ(entry_count(), 0u);
  EXPECT_EQ(get(0, "Vencimento (DD/MM/AAAA)"), "10/12/2026");
  EXPECT_EQ(app->edit, id);
  EXPECT_EQ(app->month, "2026-09");
}

TEST_F(Entries, StaleEditIntoAClosedOwnMonthIsRefused) {
  std::string id = add();
  start();
  app->edit = id;
  rebuild();
  // The entry's month is closed while the edit stays open; the user views an open month.
  close_month("2026-09");
  // The viewed month and the new due date are both in open October. That leaves the entry's own
  // closed September as the sole reason to refuse, so a check of just the viewed or the target
  // month would let this save through.
  app->select_month("2026-10");
  tk->update();
  put(0, "Vencimento (DD/MM/AAAA)", "10/10/2026");
  put(0, "Descrição", "reescrito");
  auto seen = save();
  EXPECT_EQ(seen->title, ERROR_TITLE);
  EXPECT_EQ(seen->message, "Mês fechado. Reabra antes de alterar lançamentos.");
  EXPECT_EQ(entry(id).get("descricao").as_text(), "Aluguel");
  EXPECT_EQ(entry(id).get("mes").as_text(), "2026-09");
}

// --- History ----------------------------------------------------------------------------------

TEST_F(Entries, HistoryListsCellsOrderAndCount) {
  // The listing runs from the latest due date to the earliest, and entries due on one day keep the
  // order they were added in. B, due on the 30th, therefore leads, and A, C and D, all due on the
  // 10th, follow in that order.
  add({{"vencimento", "2026-09-10"}, {"descricao", "A"}});
  add({{"vencimento", "2026-09-30"}, {"descricao", "B"}, {"tipo", "entrada"}, {"categoria", "Vendas"},
       {"status", "Pago"}, {"contaId", account}, {"valor", 1234.5}});
  add({{"vencimento", "2026-09-10"}, {"descricao", "C"}, {"status", "Cancelado"}});
  // Earlier month: one open (partly settled), one paid.
  std::string old = add({{"data", "2026-08-01"}, {"vencimento", "2026-08-10"}, {"descricao", "Velha"},
                         {"valor", 300.0}});
  // Settling 100 of the 300 leaves 200 open, so this August entry still counts as pending in
  // September.
  store->settle(old, "2026-08-15", account, 100.0);
  add({{"data", "2026-08-01"}, {"vencimento", "2026-09-10"}, {"descricao", "D"}});  // mes 2026-09
  add({{"vencimento", "2026-08-10"}, {"descricao", "Paga"}, {"status", "Pago"}, {"contaId", account}});
  // An open entry of August due on the same day as A: under "Todos" it follows A.
  store->insert("lancamentos", {{"id", "tie"}, {"mes", "2026-08"}, {"data", "2026-08-01"},
                                {"vencimento", "2026-09-10"}, {"tipo", "saida"},
                                {"categoria", "Luz"}, {"descricao", "Empate"}, {"valor", 1.0},
                                {"status", "Pendente"}, {"parcelas", 1}, {"parcelaAtual", 1}});
  start(1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"B", "A", "C", "D"}));
  EXPECT_EQ(cells(rows()[0]), (std::vector<std::string>{"05/09/2026", "30/09/2026", "Entrada",
                                                        "Vendas", "B", "R$ 1.234,50",
                                                        "Recebido", "1/1"}));
  EXPECT_EQ(cells(rows()[2]).at(6), "Cancelado");
  EXPECT_EQ(cells(rows()[1]).at(6), "A pagar");
  EXPECT_EQ(selection_line(),
            "4 lançamento(s) encontrado(s). Selecione uma linha para editar ou excluir.");

  struct Case {
    const char* scope;
    const char* type;
    const char* status;
    std::vector<std::string> rows;
  } cases[] = {
      {"Pendências anteriores", "Todos", "Todos", {"Empate · 08/2026", "Velha · 08/2026"}},
      {"Pendências anteriores", "Todos", "Pago / Recebido", {}},
      {"Pendências anteriores", "Todos", "Cancelado", {}},
      {"Todos", "Todos", "Todos", {"B", "A", "C", "D", "Empate · 08/2026", "Velha · 08/2026"}},
      {"Todos", "Todos", "A pagar / A receber", {"A", "D", "Empate · 08/2026", "Velha · 08/2026"}},
      {"Mês atual", "Saída", "Todos", {"A", "C", "D"}},
      {"Mês atual", "Entrada", "Todos", {"B"}},
      {"Mês atual", "Todos", "A pagar / A receber", {"A", "D"}},
      {"Mês atual", "Todos", "Cancelado", {"C"}},
      {"Todos", "Saída", "Pago / Recebido", {}},
  };
  for (const auto& c : cases) {
    put(1, "Exibir", c.scope);
    put(1, "Tipo", c.type);
    put(1, "Status", c.status);
    EXPECT_EQ(listed(), c.rows) << c.scope << " " << c.type << " " << c.status;
    // The status line begins with the number of rows found, so its first word must agree with the
    // table after each filter change.
    EXPECT_EQ(selection_line().substr(0, selection_line().find(' ')), std::to_string(c.rows.size()));
  }
  // An earlier entry shows its pending balance; selecting it shows its full value.
  put(1, "Exibir", "Pendências anteriores");
  put(1, "Status", "Todos");
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(cells(rows()[1]).at(5), "R$ 200,00");
  EXPECT_EQ(rows()[1], old);  // the row is named by the entry's id
  select(old);
  EXPECT_EQ(selection_line(), "Selecionado: Velha  •  R$ 300,00  •  10/08/2026");
  tk->call({table(), "selection", "remove", old});
  tk->update();
  EXPECT_EQ(selection_line(), "Selecione uma linha para editar ou excluir.");
}

TEST_F(Entries, SettlementAfterTheCutoffCountsAsOpen) {
  std::string id = add({{"status", "Pago"}, {"contaId", account}, {"descricao", "Futura"}});
  // The settlement is dated 2 October, after the end of the viewed September. Seen from September
  // the entry is still to be paid, although its stored status is "Pago". The second entry, paid
  // without a settlement, stays "Pago".
  store->insert("baixas", {{"id", "b1"}, {"lancamentoId", id}, {"data", "2026-10-02"},
                           {"contaId", account}, {"principal", 100.0}, {"desconto", 0.0},
                           {"valor", 100.0}, {"criadoEm", "2026-10-02T10:00:00"},
                           {"status", "Ativa"}});
  add({{"status", "Pago"}, {"contaId", account}, {"descricao", "Direta"}});
  start(1);
  EXPECT_EQ(cells(rows()[0]).at(6), "A pagar");
  EXPECT_EQ(cells(rows()[1]).at(6), "Pago");
  put(1, "Status", "A pagar / A receber");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Futura"}));
}

TEST_F(Entries, SearchFoldsCaseAccentsEmojiAndTheJoint) {
  add({{"descricao", "Aluguel"}, {"categoria", "Moradia"}});
  add({{"descricao", "AÇÃO 🏠 casa"}, {"categoria", "Mercado"}});
  add({{"descricao", "Ünïcode"}, {"categoria", "Saúde"}});
  add({{"descricao", METACHARS}, {"categoria", "Luz"}});
  start(1);
  // The search text is looked for in the description and the category joined by one space, with
  // letter case folded and nothing trimmed. So "aluguel mor" and "aluguel " match "Aluguel
  // Moradia", while "moradia " finds nothing, as no character follows the category. A single space
  // matches every row through the joint. The entries share one due date, so they are listed in the
  // order added.
  struct Case {
    const char* typed;
    std::vector<std::string> rows;
  } cases[] = {
      {"ALUGUEL", {"Aluguel"}},
      {"ação", {"AÇÃO 🏠 casa"}},
      {"🏠", {"AÇÃO 🏠 casa", METACHARS}},
      {"🏠 CASA", {"AÇÃO 🏠 casa"}},
      {"aluguel mor", {"Aluguel"}},  // across description and category
      {"casa mercado", {"AÇÃO 🏠 casa"}},
      {"ÜNÏ", {"Ünïcode"}},
      {"SAÚDE", {"Ünïcode"}},
      {"acao", {}},  // accents are kept apart
      {" ", {"Aluguel", "AÇÃO 🏠 casa", "Ünïcode", METACHARS}},
      {"aluguel ", {"Aluguel"}},
      {"moradia ", {}},
      {"[exec", {METACHARS}},
      {"$x {a}", {METACHARS}},
      {"\\ %", {METACHARS}},
      {"", {"Aluguel", "AÇÃO 🏠 casa", "Ünïcode", METACHARS}},
  };
  for (const auto& c : cases) {
    put(1, "Pesquisar", c.typed);
    EXPECT_EQ(listed(), c.rows) << "[" << c.typed << "]";
  }
  // Shown as typed, and nothing ran.
  EXPECT_FALSE(std::filesystem::exists("/tmp/valtemo-pwned"));
}

TEST_F(Entries, NullsOfRestoredRowsShowAsEmpty) {
  loose_entries();
  // Only the entry's optional texts and installment numbers are null; its month, dates, type,
  // amount and status are filled in, so the row still takes its normal place in the list.
  store->insert("lancamentos", {{"id", "n1"}, {"mes", "2026-09"}, {"data", "2026-09-01"},
                                {"vencimento", "2026-09-05"}, {"tipo", "saida"},
                                {"categoria", nullptr}, {"descricao", nullptr},
                                {"valor", 5.0}, {"status", "Pendente"},
                                {"parcelas", nullptr}, {"parcelaAtual", nullptr},
                                {"observacao", nullptr}});
  add({{"descricao", "Outra"}});
  start(1);
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(cells("n1"), (std::vector<std::string>{"01/09/2026", "05/09/2026", "Saída", "", "",
                                                   "R$ 5,00", "A pagar", "/"}));
  // A null description and category count as empty texts around the joining space, so a search for
  // one space still finds this row. Searching for a word leaves it out without an error.
  put(1, "Pesquisar", " ");
  EXPECT_EQ(rows().size(), 2u);
  put(1, "Pesquisar", "outra");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Outra"}));
  put(1, "Pesquisar", "");
  select("n1");
  EXPECT_EQ(selection_line(), "Selecionado:   •  R$ 5,00  •  05/09/2026");
  app->edit = "n1";
  rebuild();
  EXPECT_EQ(get(0, "Descrição"), "");
  EXPECT_EQ(get(0, "Observações"), "");
  // The field stays empty where a new entry would show 1, so a stored null is not passed off as a
  // value.
  EXPECT_EQ(get(0, "Parcelas"), "");
}

TEST_F(Entries, RepeatedIdsInARestoredLedgerStillList) {
  loose_entries();
  for (const char* d : {"um", "dois"})
    store->insert("lancamentos", {{"id", "same"}, {"mes", "2026-09"}, {"data", "2026-09-01"},
                                  {"vencimento", "2026-09-05"}, {"tipo", "saida"},
                                  {"categoria", ""}, {"descricao", d}, {"valor", 5.0},
                                  {"status", "Pendente"}, {"parcelas", 1}, {"parcelaAtual", 1}});
  start(1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"um", "dois"}));
}

TEST_F(Entries, ActionRefusalsInTheirOrder) {
  std::string own = add({{"descricao", "Minha"}});
  std::string old = add({{"data", "2026-08-01"}, {"vencimento", "2026-08-10"}, {"descricao", "Velha"}});
  std::string settled = add({{"descricao", "Baixada"}, {"vencimento", "2026-09-01"}});
  store->settle(settled, "2026-09-02", account, 10.0);
  // The settlement is taken back, yet the deletion below must still be refused, since the record
  // of it remains.
  store->reverse_settlement(store->all("baixas").back().get("id"), "engano");
  start(1);
  // The wider scope puts the August entry in the same table as the September ones, so a single
  // listing serves all the cases.
  put(1, "Exibir", "Todos");
  // An earlier entry is refused for its month before anything else is asked. The settled one is
  // due in September, the viewed month, so its refusal can come only from its settlement history.
  struct Case {
    std::string item;  // "" for no selection
    const char* button;
    const char* title;
    std::string message;
  } cases[] = {
      {"", "✎ Editar lançamento", "Selecione um lançamento", "Clique primeiro em uma linha do histórico."},
      {"", "✓ Baixa / Pagar ou Receber", "Selecione um lançamento", "Clique primeiro em uma linha do histórico."},
      {"", "✕ Excluir lançamento", "Selecione um lançamento", "Clique primeiro em uma linha do histórico."},
      {old, "✎ Editar lançamento", "Lançamento anterior",
       "Para editar os dados originais, abra 08/2026. Você pode registrar a baixa neste mês."},
      {old, "✕ Excluir lançamento", "Lançamento anterior", "Para excluir o lançamento original, abra 08/2026."},
      {settled, "✕ Excluir lançamento", "Histórico financeiro",
       "Este lançamento possui baixas. O histórico financeiro deve ser preservado; não é possível "
       "excluir este lançamento."},
  };
  for (const auto& c : cases) {
    // An empty item clears the selection by setting it to an empty list, so the case does not
    // inherit the row selected by the one before.
    tk->call({table(), "selection", "set", c.item.empty() ? tk::Word(tk::Obj::list({})) : tk::Word(c.item)});
    tk->update();
    auto seen = press(1, c.button);
    EXPECT_TRUE(seen->shown) << c.button;
    EXPECT_EQ(seen->title, c.title);
    EXPECT_EQ(seen->message, c.message);
  }
  // A double click with nothing selected asks for a row.
  tk->call({table(), "selection", "set", tk::Obj::list({})});
  auto seen = test::answer_next_box(*tk, "ok");
  double_click(5);
  EXPECT_EQ(seen->title, "Selecione um lançamento");
  EXPECT_EQ(entry_count(), 3u);
  EXPECT_FALSE(app->edit);
  (void)own;
}

TEST_F(Entries, EditFromTheHistoryOpensTheForm) {
  std::string id = add({{"descricao", METACHARS}});
  start(1);
  select(id);
  // The button is invoked directly and not through press(), because opening the form is not
  // expected to show a box.
  tk->call({button(1, "✎ Editar lançamento"), "invoke"});
  tk->update();
  EXPECT_EQ(app->edit, id);
  EXPECT_EQ(app->entries_section, 0);
  pump_for(20);
  EXPECT_EQ(selected_tab(), 0);
  EXPECT_EQ(card_title(0), "Editando lançamento");
  EXPECT_EQ(get(0, "Descrição"), METACHARS);
  // A double click on a row does the same.
  app->edit.reset();
  app->entries_section = 1;
  rebuild();
  select(id);
  double_click(30);
  EXPECT_EQ(app->edit, id);
}

TEST_F(Entries, DeleteAsksAndRemovesOneInstallment) {
  store->add_entry({{"data", "2026-09-05"}, {"vencimento", "2026-09-20"}, {"tipo", "saida"},
                    {"categoria", "Luz"}, {"descricao", "Luz"}, {"valor", 80.0},
                    {"status", "Pendente"}, {"contaId", ""}, {"cartaoId", ""}, {"parcelas", 2},
                    {"fixo", 0}, {"observacao", ""}});
  // The first of two installments, the one due in September. The second falls in October and is
  // therefore not in the viewed list.
  std::string id = store->all("lancamentos").front().get("id").as_text();
  start(1);
  select(id);
  auto no = press(1, "✕ Excluir lançamento", "no");
  EXPECT_EQ(no->title, "Confirmar");
  EXPECT_EQ(no->message,
            "Excluir definitivamente este lançamento?\n\nLuz (1/2) — R$ 80,00\n\nEsta ação não "
            "exclui as outras parcelas.");
  EXPECT_EQ(entry_count(), 2u);
  select(id);
  // Answering "no" left both rows in place; "yes" removes this one alone. The store then still
  // holds one entry, while the September table is empty, because the other installment belongs to
  // October.
  auto yes = press(1, "✕ Excluir lançamento", "yes");
  EXPECT_TRUE(yes->shown);
  EXPECT_FALSE(store->one("lancamentos", "id", id));
  EXPECT_EQ(entry_count(), 1u);
  pump_for(20);
  EXPECT_EQ(selected_tab(), 1);  // the page stays where the user worked
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(selection_line(),
            "0 lançamento(s) encontrado(s). Selecione uma linha para editar ou excluir.");
}

TEST_F(Entries, ClosedMonthMarksAndRefusals) {
  std::string id = add();
  close_month("2026-09");
  start(1);
  std::vector<std::string> card = children(tab(1));
  std::string box = card.front();
  // The notice is expected as the last child of the history card's first box, so building another
  // widget after it there would break this lookup.
  std::string last = children(box).back();
  EXPECT_EQ(cget(last, "-text"),
            "Este mês está fechado. Reabra-o na aba Meses para editar, excluir ou alterar o status.");
  EXPECT_EQ(cget(last, "-fg"), std::string(RED));
  for (const char* b : {"✎ Editar lançamento", "✓ Baixa / Pagar ou Receber", "✕ Excluir lançamento"})
    EXPECT_EQ(cget(button(1, b), "-state"), "disabled");
  // Filters and search still work; a double click is refused with the month's box.
  put(1, "Pesquisar", "alu");
  EXPECT_EQ(rows().size(), 1u);
  select(id);
  auto seen = test::answer_next_box(*tk, "ok");
  // Disabling the buttons does not stop a double click on the table, which is a separate way into
  // the edit. It therefore needs its own refusal, and app->edit must remain unset.
  double_click(30);
  EXPECT_EQ(seen->title, "Mês fechado");
  EXPECT_EQ(seen->message,
            "Para alterar lançamentos, vá em Meses, selecione este período e clique em Fechar / "
            "Reabrir.");
  EXPECT_FALSE(app->edit);
  // An open month shows no notice.
  app->select_month("2026-10");
  tk->update();
  EXPECT_EQ(cget(button(1, "✎ Editar lançamento"), "-state"), "normal");
  for (const auto& w : under(tab(1))) {
    if (wclass(w) != "Label") continue;
    EXPECT_EQ(cget(w, "-text").find("Este mês está fechado"), std::string::npos);
  }
}

TEST_F(Entries, ClosedMonthActionsLookDisabled) {
  close_month("2026-09");
  start(1);
  // Each button is paired with the fill it has in an open month, so one list serves both halves of
  // the test: the fill must be absent while September is closed and back again in October.
  const std::pair<const char*, std::string_view> actions[] = {
      {"✎ Editar lançamento", GREEN},
      {"✓ Baixa / Pagar ou Receber", "white"},
      {"✕ Excluir lançamento", RED}};
  // A disabled button keeps no action colour: muted fill, muted text.
  for (const auto& [caption, fill] : actions) {
    SCOPED_TRACE(caption);
    const std::string b = button(1, caption);
    EXPECT_EQ(cget(b, "-state"), "disabled");
    EXPECT_NE(cget(b, "-bg"), fill);
    EXPECT_EQ(cget(b, "-bg"), std::string(LINE));
    EXPECT_EQ(cget(b, "-disabledforeground"), std::string(MUTED));
  }
  // Enabled again in an open month, each has its own look back.
  app->select_month("2026-10");
  tk->update();
  for (const auto& [caption, fill] : actions) {
    SCOPED_TRACE(caption);
    const std::string b = button(1, caption);
    EXPECT_EQ(cget(b, "-state"), "normal");
    EXPECT_EQ(cget(b, "-bg"), fill);
  }
}

TEST_F(Entries, RebuildsLeaveNothingOfTheOldPage) {
  add();
  start();
  // The names of the handler and the variable are kept from the first page, to be tried again
  // after the page has been replaced several times.
  std::string old_save = cget(button(0, "✓ Salvar lançamento"), "-command");
  std::string old_tipo = var(0, "Tipo");
  rebuild();
  pump_for(30);
  // The baseline is taken after one rebuild and a pause, so work left from the first build is not
  // counted. If each rebuild left one command behind, the five that follow would raise the count
  // by 5.
  auto base = tk->counts();
  for (int i = 0; i < 5; ++i) rebuild();
  pump_for(30);
  auto after = tk->counts();
  EXPECT_EQ(after.commands, base.commands);
  EXPECT_EQ(after.variables, base.variables);
  EXPECT_EQ(after.traces, base.traces);
  // Timers are held only to an upper bound, since one that was pending at the baseline may have
  // run out by now.
  EXPECT_LE(after.timers, base.timers);
  // The old page's handlers and variables are gone with it.
  EXPECT_FALSE(tk->try_call({old_save}));
  // The variable counts as gone if the query fails or if it answers anything other than "1".
  EXPECT_FALSE(tk->try_call({"info", "exists", old_tipo}) && tk->call({"info", "exists", old_tipo}) == "1");
}

}  // namespace
}  // namespace valtemo
