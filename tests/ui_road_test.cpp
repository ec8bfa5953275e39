// One entry's whole road through the Lançamentos page on the real Tk, driven only through
// what a user's clicks and typing reach: recorded in three installments, partly settled
// with interest, looked up in the settlements history and its details, then reversed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using test::local_noon;
using test::pump_for;
using test::pump_until;
using Lines = std::vector<std::string>;

// Empties the ledger tables and builds a small known ledger, so the tests can compare whole row
// lists and absolute counts. The helpers take a tab by its index: 0 is the form, 1 the entries
// history, 2 the settlements history. Widget paths are looked up on each call through
// app->_current_page and not kept, so they follow a page that has been replaced.
class Road : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Categories are not in this list: the saved entry later shows "Moradia", which the test never
    // types.
    for (const char* t : {"meses", "contas", "lancamentos", "baixas", "ajustes_contas"})
      store->con().exec(std::string("DELETE FROM ") + t);
    // October and November are not created here, yet the test walks to them once the installments
    // are saved.
    store->create_month("2026-08");
    store->create_month("2026-09");
    for (const char* nome : {"Nubank", "Caixa"}) {
      std::string id = uid();
      store->insert("contas", {{"id", id}, {"nome", nome}, {"saldoInicial", 0.0}, {"dataSaldo", ""}});
      // The test picks Caixa in the form and compares this id with the stored contaId; Nubank
      // gives the form a second account to tell apart from it.
      if (std::string(nome) == "Caixa") caixa = id;
    }
  }
  void TearDown() override {
    test::end_box_watches();  // before the dialogs a watch could still answer go
    close_dialogs();
    PageTest::TearDown();
    tk->update();
  }

  // --- Widgets -----------------------------------------------------------------------------
  // The first label or button under w reading exactly `text`.
  std::string with_text(const std::string& w, const std::string& text) {
    // A miss is recorded as a failure and comes back as an empty path, which click() then refuses.
    // The match is on the whole text, so amounts inside a label are checked by the lookup itself.
    const std::string c = test::find_showing(*tk, w, text);
    if (c.empty()) ADD_FAILURE() << "nothing reads " << text;
    return c;
  }
  // The input beside a caption of the kit's captioned columns.
  std::string input(const std::string& w, const std::string& caption) {
    const std::string box = test::captioned_input(*tk, w, caption);
    if (box.empty()) ADD_FAILURE() << "no input captioned " << caption;
    return box;
  }
  void click(const std::string& button) {
    // An ASSERT in a helper leaves the helper and not the test, so the test body continues after a
    // failed click.
    ASSERT_FALSE(button.empty());
    // invoke runs the button's command before it returns. The dialogs of this page stay open after
    // that, which is why the next statement of the test can look them up.
    tk->call({button, "invoke"});
    tk->update();
  }

  // --- The page ----------------------------------------------------------------------------
  std::string notebook() { return children(*app->_current_page).front(); }
  std::string tab(int i) { return tk->call_list({notebook(), "tabs"}).at(i); }
  int selected_tab() {
    pump_for(20);  // the notebook's tab-change event is queued
    return std::stoi(tk->call({notebook(), "index", "current"}));
  }
  void choose_tab(int i) {
    tk->call({notebook(), "select", tab(i)});
    pump_for(20);
  }
  std::string table(int in_tab) { return table_under(tab(in_tab)); }
  std::vector<std::string> rows(int in_tab) {
    return tk->call_list({table(in_tab), "children", ""});
  }
  // Values come in column order. On the history tab the test relies on 1 for the due date, 4 for
  // the description, 5 for the amount and 7 for the installment.
  std::vector<std::string> cells(int in_tab, const std::string& item) {
    return tk->call_list({table(in_tab), "item", item, "-values"});
  }
  std::vector<Lines> all_cells(int in_tab) {
    std::vector<Lines> out;
    for (const auto& r : rows(in_tab)) out.push_back(cells(in_tab, r));
    return out;
  }
  // A click on a row, where the table's own bindings select it.
  void click_row(int in_tab, const std::string& item) {
    const std::string t = table(in_tab);
    // A treeview gives an empty bbox for a row that is scrolled out of view, so the row is brought
    // into sight first and the size of the box is checked before its numbers are used.
    tk->call({t, "see", item});
    tk->update();
    const Lines box = tk->call_list({t, "bbox", item});
    ASSERT_EQ(box.size(), 4u) << "row " << item << " not in sight";
    // Aims at the middle of the row: a box with top 40 and height 20 gives y = 50.
    const int y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    tk->call({"event", "generate", t, "<ButtonPress-1>", "-x", 10, "-y", y});
    tk->call({"event", "generate", t, "<ButtonRelease-1>", "-x", 10, "-y", y});
    tk->update();
    // Nothing here sets the selection directly, so this holds just when the click reached the
    // table's bindings.
    ASSERT_EQ(tk->call_list({t, "selection"}), Lines{item});
  }
  // Sets a read-only combobox of a tab as choosing from its list does.
  void choose(int in_tab, const std::string& caption, const std::string& value) {
    const std::string box = input(tab(in_tab), caption);
    // Writing the variable changes the text without raising an event. The page learns of the
    // choice from the virtual event generated next.
    tk->set_var(cget(box, "-textvariable"), value);
    tk->call({"event", "generate", box, "<<ComboboxSelected>>"});
    tk->update();
  }
  void month_button(const std::string& which) {
    click(which == "next" ? app->next : app->prev);
    pump_for(20);
  }

  // The details window as lines: "# Heading", "Label=Value", "Label=*Value" when bold.
  Lines details_lines(const std::string& win) {
    Lines out;
    // The second child of the window holds the body. In it a Label is a heading, and a Frame with
    // children is a pair: caption first, value second. Empty frames are skipped, as they have no
    // pair to read.
    const std::string body = children(win).at(1);
    for (const auto& w : children(body)) {
      if (wclass(w) == "Label") {
        out.push_back("# " + cget(w, "-text"));
      } else if (wclass(w) == "Frame" && !children(w).empty()) {
        Lines pair = children(w);
        // The widget's font may be a name or a description, so Tk is asked for the weight it
        // resolves to.
        bool bold = tk->call({"font", "actual", cget(pair[1], "-font"), "-weight"}) == "bold";
        out.push_back(cget(pair[0], "-text") + "=" + (bold ? "*" : "") + cget(pair[1], "-text"));
      }
    }
    return out;
  }

  // --- The store ---------------------------------------------------------------------------
  Rows entries() { return store->all("lancamentos"); }
  double remaining(const std::string& id) {
    // Balance as of a fixed day, later than both the settlement of 2026-09-20 and the test's
    // clock. The entry must exist, since the lookup is dereferenced unchecked.
    return store->remaining(*store->one("lancamentos", "id", id), "2026-09-30");
  }

  // Built with the fixture, before SetUp runs, so the ledger and the app see 25 September 2026
  // from the start and the app opens on 2026-09.
  ScopedClock clock{local_noon(2026, 9, 25)};
  std::string caixa;
};

// The amounts to follow: three installments of 300,00; 100,00 of principal and 2,50 of interest
// paid on the first, so 102,50 moves and 200,00 stays open; after the reversal 300,00 is open
// again. The stages build on each other, so what a later one needs is checked with ASSERT.
TEST_F(Road, ThreeInstallmentsPartlySettledWithInterestThenReversed) {
  app = test::open_app(*tk, store.get());
  // Row boxes and generated clicks need widgets that are really on screen.
  ASSERT_TRUE(pump_until([&] { return tk->call({"winfo", "ismapped", "."}) == "1"; }));
  ASSERT_EQ(app->month, "2026-09");
  click(with_text(app->tabbar, std::string(TAB_ENTRIES)));
  ASSERT_EQ(selected_tab(), 0);

  // --- A new outgoing entry of three installments, through the form.
  {
    const std::string form = tab(0);
    type(input(form, "Data (DD/MM/AAAA)"), "05/09/2026");
    type(input(form, "Vencimento (DD/MM/AAAA)"), "10/09/2026");
    // Read and not set: the form proposes an outgoing entry and the test leaves it so.
    EXPECT_EQ(tk->get_var(cget(input(form, "Tipo"), "-textvariable")), "Saída");
    type(input(form, "Descrição"), "Curso de inglês");
    type(input(form, "Valor (R$)"), "300,00");
    type(input(form, "Parcelas"), "3");
    tk->set_var(cget(input(form, "Conta / Banco"), "-textvariable"), "Caixa");
    // The watch is set before the click, because a message box would hold the click until somebody
    // answers. A box that did come up is closed with "ok" and its message ends up in the failure.
    auto box = test::answer_next_box(*tk, "ok");
    click(with_text(form, "✓ Salvar lançamento"));
    EXPECT_FALSE(box->shown) << box->message;
  }
  Rows all = entries();
  // Three rows are needed before the loop indexes them.
  ASSERT_EQ(all.size(), 3u);
  const std::string months[] = {"2026-09", "2026-10", "2026-11"};
  const std::string dues[] = {"2026-09-10", "2026-10-10", "2026-11-10"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(all[k].get("mes").as_text(), months[k]);
    EXPECT_EQ(all[k].get("vencimento").as_text(), dues[k]);
    EXPECT_EQ(all[k].get("descricao").as_text(), "Curso de inglês (" + std::to_string(k + 1) + "/3)");
    // The typed amount belongs to one installment: each row holds 300, not 300 / 3 = 100.
    EXPECT_EQ(all[k].get("valor").as_real(), 300.0);
    EXPECT_EQ(all[k].get("status").as_text(), "Pendente");
    EXPECT_EQ(all[k].get("contaId").as_text(), caixa);
    EXPECT_EQ(all[k].get("parcelaAtual").as_int(), k + 1);
  }
  EXPECT_EQ(all[0].get("grupoParcelamento"), all[2].get("grupoParcelamento"));
  const std::string id = all[0].get("id").as_text();

  // Each installment in its own month's history; the page opens on the history tab.
  EXPECT_EQ(app->month, "2026-09");
  EXPECT_EQ(selected_tab(), 1);
  // Kept for reuse: the same row must show after the partial settlement and after the reversal,
  // because this list gives the original amount and not the balance. The stored status "Pendente"
  // reads "A pagar" here.
  const std::vector<Lines> first = {{"05/09/2026", "10/09/2026", "Saída", "Moradia",
                                     "Curso de inglês (1/3)", "R$ 300,00", "A pagar", "1/3"}};
  EXPECT_EQ(all_cells(1), first);
  // Row items are named by the entry's id, which is what lets click_row take an id.
  EXPECT_EQ(rows(1), Lines{id});
  // September was checked just above, so the walk starts at the second installment and ends on
  // 2026-11; two steps back then return to September.
  for (int k = 1; k < 3; ++k) {
    month_button("next");
    ASSERT_EQ(app->month, months[k]);
    choose_tab(1);
    ASSERT_EQ(rows(1).size(), 1u) << months[k];
    EXPECT_EQ(rows(1)[0], all[k].get("id").as_text());
    EXPECT_EQ(cells(1, rows(1)[0]).at(4), "Curso de inglês (" + std::to_string(k + 1) + "/3)");
    EXPECT_EQ(cells(1, rows(1)[0]).at(1), br(dues[k]));
    EXPECT_EQ(cells(1, rows(1)[0]).at(7), std::to_string(k + 1) + "/3");
  }
  month_button("prev");
  month_button("prev");
  ASSERT_EQ(app->month, "2026-09");
  choose_tab(1);

  // --- A partial settlement with interest, from the history's button.
  click_row(1, id);
  click(with_text(tab(1), "✓ Baixa / Pagar ou Receber"));
  std::string dlg = dialog("Baixa / Pagar ou Receber");
  ASSERT_NE(dlg, "");
  EXPECT_NE(with_text(dlg, "Valor original: R$ 300,00    Saldo pendente: R$ 300,00"), "");
  // The dialog proposes the account saved with the entry.
  EXPECT_EQ(tk->call({input(dlg, "Conta / Banco"), "get"}), "Caixa");
  type(input(dlg, "Data efetiva"), "20/09/2026");
  type(input(dlg, "Valor principal (R$)"), "100,00");
  // The interest input is looked up after this button has been pressed.
  click(with_text(dlg, "Desconto, juros ou acréscimos"));
  type(input(dlg, "Juros (R$)"), "2,50");
  tk->update();
  // 100,00 + 2,50 = 102,50 is the money that moves, while 300,00 - 100,00 = 200,00 stays open:
  // interest does not reduce the debt.
  const std::string summary = with_text(dlg, "R$ 102,50  |  Restante: R$ 200,00");
  EXPECT_NE(summary, "");
  {
    auto box = test::answer_next_box(*tk, "ok", dlg);
    click(with_text(dlg, "Confirmar baixa"));
    EXPECT_FALSE(box->shown) << box->message;
  }
  EXPECT_FALSE(tk->exists(dlg));
  // A grab left behind would keep the main window from receiving clicks.
  EXPECT_EQ(tk->call({"grab", "current"}), "");

  Rows saved = store->all("baixas");
  ASSERT_EQ(saved.size(), 1u);
  const std::string sid = saved[0].get("id").as_text();
  EXPECT_EQ(saved[0].get("lancamentoId"), Value(id));
  EXPECT_EQ(saved[0].get("data"), Value("2026-09-20"));
  EXPECT_EQ(saved[0].get("contaId"), Value(caixa));
  EXPECT_EQ(saved[0].get("principal").number_or(), 100.0);
  EXPECT_EQ(saved[0].get("juros").number_or(), 2.5);
  EXPECT_EQ(saved[0].get("valor").number_or(), 102.5);
  EXPECT_EQ(saved[0].get("saldoDepois").number_or(), 200.0);
  EXPECT_EQ(saved[0].get("status"), Value("Ativa"));
  // Part of the principal is still owed, so the entry keeps its open status.
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));
  EXPECT_DOUBLE_EQ(remaining(id), 200.0);

  // Back on the history tab, the entry still open; its balance shows where the page shows
  // balances: the next month's earlier open entries, and a new settlement's proposal.
  EXPECT_EQ(selected_tab(), 1);
  EXPECT_EQ(all_cells(1), first);
  month_button("next");
  choose_tab(1);
  // Seen from October, the September entry carries its month after the description and shows the
  // balance, 200,00. October's own installment is not in this view.
  choose(1, "Exibir", "Pendências anteriores");
  EXPECT_EQ(all_cells(1), (std::vector<Lines>{{"05/09/2026", "10/09/2026", "Saída", "Moradia",
                                               "Curso de inglês (1/3) · 09/2026", "R$ 200,00",
                                               "A pagar", "1/3"}}));
  month_button("prev");
  choose_tab(1);
  click_row(1, id);
  click(with_text(tab(1), "✓ Baixa / Pagar ou Receber"));
  dlg = dialog("Baixa / Pagar ou Receber");
  ASSERT_NE(dlg, "");
  EXPECT_NE(with_text(dlg, "Valor original: R$ 300,00    Saldo pendente: R$ 200,00"), "");
  // The proposed principal is what remains, not the original 300,00.
  EXPECT_EQ(tk->call({input(dlg, "Valor principal (R$)"), "get"}), "200,00");
  click(with_text(dlg, "Cancelar"));
  EXPECT_FALSE(tk->exists(dlg));
  EXPECT_EQ(store->all("baixas").size(), 1u);

  // --- The settlements history lists it with the balance after it.
  choose_tab(2);
  const std::string history = table(2);
  // Column 6, counted from zero, is where the row below shows R$ 200,00.
  EXPECT_EQ(tk->call({history, "heading", 6, "-text"}), "Saldo após");
  EXPECT_EQ(all_cells(2), (std::vector<Lines>{{"20/09/2026", "Curso de inglês (1/3)", "Pagar",
                                               "Caixa", "R$ 102,50", "R$ 0,00", "R$ 200,00",
                                               "Ativa"}}));
  EXPECT_EQ(rows(2), Lines{sid});

  // --- Its details, then closed.
  click_row(2, sid);
  click(with_text(tab(2), "Ver detalhes"));
  std::string win = dialog("Detalhes da baixa");
  ASSERT_NE(win, "");
  // The balance after the settlement and the current one are both 200,00, as nothing has happened
  // since. Of all the values, the amount moved and the current balance are the bold ones.
  EXPECT_EQ(details_lines(win),
            (Lines{"# Informações do lançamento", "Tipo=Pagamento", "Valor original=R$ 300,00",
                   "Data efetiva=20/09/2026", "Conta=Caixa", "# Valores da baixa",
                   "Principal=R$ 100,00", "Desconto=R$ 0,00", "Juros=R$ 2,50", "Multa=R$ 0,00",
                   "Outros acréscimos=R$ 0,00", "Valor efetivamente movimentado=*R$ 102,50",
                   "# Situação financeira", "Saldo após a baixa (histórico)=R$ 200,00",
                   "Saldo pendente atual=*R$ 200,00", "Situação=Ativa",
                   "Registrado por=Usuário"}));
  EXPECT_NE(with_text(win, "Curso de inglês (1/3)"), "");
  click(with_text(win, "Fechar"));
  EXPECT_FALSE(tk->exists(win));
  EXPECT_EQ(tk->call({"grab", "current"}), "");

  // --- The reversal, with a reason.
  click(with_text(tab(2), "Estornar baixa"));
  // The row chosen before the details were opened is still selected, so no second click is needed.
  std::string rev = dialog("Estornar baixa");
  ASSERT_NE(rev, "");
  EXPECT_NE(with_text(rev, "Estornar R$ 102,50? O saldo será recalculado."), "");
  type(input(rev, "Motivo obrigatório"), "cobrado no cartão");
  {
    // This time the box is expected. The reversal goes through after its "yes", and the dialog
    // closes with it.
    auto question = test::answer_next_box(*tk, "yes", rev);
    click(with_text(rev, "Confirmar estorno"));
    EXPECT_EQ(question->title, "Confirmar estorno");
    EXPECT_EQ(question->message, "A baixa permanecerá no histórico como estornada. Confirmar?");
  }
  EXPECT_FALSE(tk->exists(rev));
  EXPECT_EQ(tk->call({"grab", "current"}), "");
  // Reversing keeps the settlement's row and changes its status, so it is found under the same id.
  auto reversed = store->one("baixas", "id", sid);
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->get("status"), Value("Estornada"));
  EXPECT_EQ(reversed->get("motivoEstorno"), Value("cobrado no cartão"));
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));
  // 200 + 100 of principal gives 300; the 2,50 of interest never entered the balance.
  EXPECT_DOUBLE_EQ(remaining(id), 300.0);

  // The page comes back on the settlements history, the settlement marked reversed.
  EXPECT_EQ(selected_tab(), 2);
  ASSERT_EQ(rows(2), Lines{sid});
  EXPECT_EQ(cells(2, sid).back(), "Estornada");
  click_row(2, sid);
  click(with_text(tab(2), "Ver detalhes"));
  win = dialog("Detalhes da baixa");
  ASSERT_NE(win, "");
  const Lines lines = details_lines(win);
  // Guards the step back of four lines from the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{"Registrado por=Usuário",
                   "Estornada em=" + reversed->get("dataEstorno").as_text(),
                   "Estornada por=Usuário", "Motivo=cobrado no cartão"}));
  click(with_text(win, "Fechar"));

  // The entry is open again for its whole amount.
  choose_tab(1);
  EXPECT_EQ(all_cells(1), first);
  month_button("next");
  choose_tab(1);
  choose(1, "Exibir", "Pendências anteriores");
  ASSERT_EQ(rows(1), Lines{id});
  EXPECT_EQ(cells(1, id).at(5), "R$ 300,00");
  month_button("prev");
  choose_tab(1);
  click_row(1, id);
  click(with_text(tab(1), "✓ Baixa / Pagar ou Receber"));
  dlg = dialog("Baixa / Pagar ou Receber");
  ASSERT_NE(dlg, "");
  EXPECT_NE(with_text(dlg, "Valor original: R$ 300,00    Saldo pendente: R$ 300,00"), "");
  click(with_text(dlg, "Cancelar"));
  // Neither cancelled dialog wrote anything: the one settlement is the reversed one.
  EXPECT_EQ(store->all("baixas").size(), 1u);
  EXPECT_EQ(entries().size(), 3u);
}

}  // namespace
}  // namespace valtemo
