// The settlement dialog, the settlements history, the details window and the reversal, on
// the real Tk under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/text.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::local_time;
using test::pump_until;

// Tests find the settlement window by this exact title, through dialog(), which gives "" when no
// such window is open. A refused opening is therefore checked by comparing the path with "".
const char* const DIALOG_TITLE = "Baixa / Pagar ou Receber";

// What the store keeps of a typed note: its blanks at both ends removed.
std::string trim_copy(const std::string& s) { return std::string(trim_blanks(s)); }

// Fixture for the tests below. SetUp() leaves two months and two accounts, start() opens the app
// on September 2026, and the helpers either write rows straight to the store or read widgets back
// by caption, class and position. Most values expected in the tests follow from these fixed
// starting data, so a change here shifts dates, account lists and row counts in many of them.
class SettlementPages : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Empties the tables before anything is created, so tests can count rows exactly, such as one
    // "baixas" row after one save.
    for (const char* t : {"meses", "contas", "lancamentos", "baixas", "ajustes_contas"})
      store->con().exec(std::string("DELETE FROM ") + t);
    store->create_month("2026-08");
    store->create_month("2026-09");
    // The order of these two calls matters: the dialog lists "Nubank" before "Caixa", and the
    // first one is what it proposes when the entry's account does not exist.
    nubank = account("Nubank");
    caixa = account("Caixa");
  }
  void TearDown() override {
    test::end_box_watches();  // before the dialogs a watch could still answer go
    close_dialogs();
    // The history frame is a child of "." made by the test itself, so it is removed here by hand.
    // It may already be gone, as at the end of the lifetime test, hence the check that it exists.
    if (!history_frame.empty() && tk->exists(history_frame)) tk->call({"destroy", history_frame});
    PageTest::TearDown();
    tk->update();
  }

  App& start() {
    app = test::open_app(*tk, store.get());
    // Waits until the main window is really mapped, because the tests go on to read grabs,
    // positions and sizes, which mean little for a window not yet on the screen.
    EXPECT_TRUE(pump_until([&] { return tk->call({"winfo", "ismapped", "."}) == "1"; }));
    tk->update();
    EXPECT_EQ(app->month, "2026-09");
    return *app;
  }

  std::string account(const std::string& nome) {
    std::string id = uid();
    // Written straight to the table with a zero opening balance and no balance date. The returned
    // id is what "contaId" holds in entries and settlements.
    store->insert("contas", {{"id", id}, {"nome", nome}, {"saldoInicial", 0.0}, {"dataSaldo", ""}});
    return id;
  }

  // One entry written directly, returning its id.
  std::string entry(double valor, const std::string& descricao = "Aluguel",
                    const std::string& tipo = "saida", const std::string& status = "Pendente",
                    const std::string& conta = "", const std::string& mes = "2026-09") {
    std::string id = uid();
    // By default this is a pending expense of September 2026 with no account. The due date is
    // built from the month, so "2026-09" gives "2026-09-10", which the dialog shows as 10/09/2026.
    // No settlement is written, even when the status given is "Pago".
    store->insert("lancamentos", {{"id", id},
                                  {"mes", mes},
                                  {"data", mes + "-05"},
                                  {"vencimento", mes + "-10"},
                                  {"tipo", tipo},
                                  {"categoria", "Casa"},
                                  {"descricao", descricao},
                                  {"valor", valor},
                                  {"status", status},
                                  {"contaId", conta},
                                  {"cartaoId", ""}});
    return id;
  }

  // One settlement row written directly (no checks).
  std::string settlement(const std::string& entry_id, const std::string& data, double valor,
                         const std::string& criado = "2026-09-01T08:00:00",
                         const std::string& status = "Ativa", const std::string& conta = "") {
    std::string id = uid();
    // An empty account means nubank, so a test that wants a missing account passes an id that
    // matches no row, such as "gone". The stored balance is a fixed 0, whatever the entry still
    // owes, which is why such rows show "R$ 0,00" under "Saldo após". The entry itself is left
    // untouched: its status does not follow.
    store->insert("baixas", {{"id", id},
                             {"lancamentoId", entry_id},
                             {"data", data},
                             {"contaId", conta.empty() ? nubank : conta},
                             {"principal", valor},
                             {"desconto", 0.0},
                             {"valor", valor},
                             {"criadoEm", criado},
                             {"status", status},
                             {"saldoDepois", 0.0}});
    return id;
  }

  // --- Reading the widgets back ---

  // The first widget under w showing exactly `text`; "" when none.
  std::string with_text(const std::string& w, const std::string& text) {
    return test::find_showing(*tk, w, text);
  }
  std::string first_of_class(const std::string& w, const std::string& cls) {
    for (const auto& c : under(w))
      if (wclass(c) == cls) return c;
    return {};
  }
  // The entry of the kit's captioned column whose caption is `caption`.
  std::string entry_of(const std::string& w, const std::string& caption) {
    // The caption and its field share one parent, so the field is looked for among the label's
    // siblings. The result is "" when the caption is missing or has neither an Entry nor a
    // TCombobox beside it.
    std::string label = with_text(w, caption);
    if (label.empty()) return {};
    for (const auto& c : children(tk->call({"winfo", "parent", label})))
      if (wclass(c) == "Entry" || wclass(c) == "TCombobox") return c;
    return {};
  }
  // The additions frame: entry, its captioned column, its row, the frame.
  std::string extras_of(const std::string& dlg) {
    std::string w = entry_of(dlg, "Juros (R$)");
    // Climbs three levels from the interest field: the first step gives its column, the second the
    // row, the third the frame that the check box shows and hides. An extra level of nesting in
    // the dialog would make this return the wrong widget.
    for (int i = 0; i < 3; ++i) w = tk->call({"winfo", "parent", w});
    return w;
  }
  std::string value_of(const std::string& entry) { return tk->call({entry, "get"}); }

  std::string settlement_dialog(const std::string& id) {
    // When the app refuses to open the dialog, this returns "". Callers that expect a refusal must
    // set up the answer to its message box before calling, since the box waits for an answer
    // inside this call.
    app->settlement_dialog(id);
    return dialog(DIALOG_TITLE);
  }
  std::string summary(const std::string& dlg) {
    // The amount line changes with what is typed and cannot be found by its own text. It is found
    // by position instead, as the widget that follows the fixed caption under the same parent.
    std::string caption = with_text(dlg, "Valor a movimentar e saldo após a baixa");
    std::vector<std::string> body = children(tk->call({"winfo", "parent", caption}));
    for (std::size_t i = 0; i + 1 < body.size(); ++i)
      if (body[i] == caption) return cget(body[i + 1], "-text");
    return {};
  }
  // Presses a button whose handler may open a box; the box is answered by `answer`.
  std::shared_ptr<test::SeenBox> press_answering(const std::string& button,
                                                 const std::string& answer,
                                                 const std::string& parent) {
    test::WatchGuard guard;
    // The watch has to be in place before the button is pressed: a modal box keeps "invoke" from
    // returning until it is answered, so a watch set afterwards would come too late. The shared
    // record lets the caller read the box's title and message after it has closed.
    auto seen = test::answer_next_box(*tk, answer, parent);
    tk->call({button, "invoke"});
    return seen;
  }

  // The settlements history built into a frame of its own.
  struct History {
    // Widget paths, not contents. The rows and texts are read from Tk at the moment of asking, so
    // one History stays usable while the search filters its table.
    std::string frame, table, search, count;
  };
  History history() {
    // The frame has a fixed name, so the former one must go before it can be built again. Tests
    // call this again after changing the store, because a table already built keeps the rows it
    // was filled with.
    if (!history_frame.empty() && tk->exists(history_frame)) tk->call({"destroy", history_frame});
    history_frame = tk->child(".", "hist");
    tk->call({"frame", history_frame, "-bg", SOFT, "-padx", 5, "-pady", 5});
    app->settlements_history(history_frame);
    History h{history_frame, first_of_class(history_frame, "Treeview"),
              first_of_class(history_frame, "TEntry"), {}};
    // The count label is recognised by the fixed part of its text, since the number in front of it
    // varies. It must be found now, while the history is fresh; later reads go by its path.
    for (const auto& c : under(history_frame))
      if (wclass(c) == "Label" && cget(c, "-text").find("encontrada(s)") != std::string::npos)
        h.count = c;
    return h;
  }
  std::vector<std::string> rows(const History& h) { return children_of_table(h.table); }
  std::vector<std::string> children_of_table(const std::string& table) {
    // The items carry the settlements' own ids, so the result can be compared with what
    // settlement() returned, and those ids can be passed to select() and cells().
    return tk->call_list({table, "children", ""});
  }
  std::vector<std::string> cells(const History& h, const std::string& item) {
    // Gives the eight shown texts in column order: date, description, type, account, value,
    // discount, balance after, status. Tests index into this, for example [3] for the account.
    return tk->call_list({h.table, "item", item, "-values"});
  }
  void select(const History& h, const std::string& item) {
    tk->call({h.table, "selection", "set", item});
  }
  std::string button(const History& h, const std::string& text) { return with_text(h.frame, text); }

  // The details window's body as lines: "# Section" for headings, "Label=Value" for lines
  // ("Label=*Value" when highlighted).
  std::vector<std::string> details_lines(const std::string& win) {
    std::vector<std::string> out;
    // The window's second child is taken as the body, and at() throws if there is none. Frames
    // without children are passed over, so a plain separator adds no line.
    std::vector<std::string> top = children(win);
    const std::string body = top.at(1);
    for (const auto& w : children(body)) {
      if (wclass(w) == "Label") {
        out.push_back("# " + cget(w, "-text"));
      } else if (wclass(w) == "Frame" && !children(w).empty()) {
        std::vector<std::string> pair = children(w);
        // Asks Tk for the weight the font really resolves to instead of comparing font
        // descriptions. A bold value gets a "*" in front, as in "Saldo pendente atual=*R$ 200,00",
        // and so one comparison covers both text and highlight.
        bool bold = tk->call({"font", "actual", cget(pair[1], "-font"), "-weight"}) == "bold";
        out.push_back(cget(pair[0], "-text") + "=" + (bold ? "*" : "") + cget(pair[1], "-text"));
      }
    }
    return out;
  }
  std::string detail_value(const std::string& win, const std::string& label) {
    // The "=" is part of the prefix, so a label does not match a longer one that starts the same
    // way. A bold value comes back with its "*", and "(absent)" tells a missing line from an empty
    // value.
    for (const auto& l : details_lines(win))
      if (l.rfind(label + "=", 0) == 0) return l.substr(label.size() + 1);
    return "(absent)";
  }

  // Fixes the time at 10:00 on 25 September 2026. The month the app opens on and the date proposed
  // in the dialog, 25/09/2026, both follow from it. As a member it is built with the fixture,
  // before SetUp() runs.
  ScopedClock clock{local_time(2026, 9, 25, 10)};
  std::string nubank, caixa;
  // Empty until history() is first called; afterwards the path of the latest frame, which
  // history() and TearDown() use to remove it.
  std::string history_frame;
};

// --- Settlement dialog: opening -------------------------------------------------------

TEST_F(SettlementPages, EntriesThatCannotBeSettledOpenNoDialog) {
  start();
  const std::string cancelled = entry(100, "A", "saida", "Cancelado");
  // "Pago" without any settlement row is a separate case from one paid through settle(): it gets
  // "Já efetivado" and is pointed to editing, while the settled ones get "Quitado".
  const std::string paid_without_settlement = entry(100, "B", "saida", "Pago");
  const std::string settled = entry(100, "C");
  store->settle(settled, "20/09/2026", nubank, 100.0);
  const std::string pending_but_covered = entry(100, "D");
  store->settle(pending_but_covered, "20/09/2026", nubank, 100.0);
  // The entry is fully settled and then put back to "Pendente" by hand. It must still be refused,
  // which shows that the remaining balance decides here and not the status alone.
  store->update("lancamentos", "id", pending_but_covered, {{"status", "Pendente"}});
  struct Case {
    std::string id, icon, title, text;
  } cases[] = {
      {cancelled, "warning", "Lançamento cancelado",
       "Não é possível baixar um lançamento cancelado."},
      {paid_without_settlement, "info", "Já efetivado",
       "Este lançamento já está pago/recebido. Para corrigir um registro antigo, use Editar "
       "lançamento."},
      {settled, "info", "Quitado", "Esta conta já está quitada."},
      {pending_but_covered, "info", "Quitado", "Esta conta já está quitada."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The answer is arranged first because the box opens during the settlement_dialog() call on
    // the next line.
    auto seen = test::answer_next_box(*tk, "ok");
    EXPECT_EQ(settlement_dialog(c.id), "");
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, c.title);
    EXPECT_EQ(seen->message, c.text);
  }
  // An id that names nothing: no box, no window.
  auto seen = test::answer_next_box(*tk, "ok");
  EXPECT_EQ(settlement_dialog("0000000000000000"), "");
  // Runs the event loop for a moment so that an unwanted box would have time to appear before its
  // absence is checked. The watch is still waiting after this, and TearDown() ends it.
  test::pump_for(100);
  EXPECT_FALSE(seen->shown);
}

TEST_F(SettlementPages, DialogOpensModalWithTheProposedValues) {
  start();
  // The entry uses the second account in the list, so a dialog that merely proposed the first one
  // would fail here.
  const std::string id = entry(1234.5, "Aluguel", "saida", "Pendente", caixa);
  std::string dlg = settlement_dialog(id);
  ASSERT_NE(dlg, "");
  EXPECT_EQ(cget(dlg, "-bg"), "white");
  EXPECT_EQ(tk->call({"wm", "transient", dlg}), ".");
  EXPECT_EQ(tk->call_list({"wm", "resizable", dlg}), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(tk->call({"grab", "current"}), dlg);
  EXPECT_NE(with_text(dlg, "Pagar — Aluguel"), "");
  EXPECT_NE(with_text(dlg, "Valor original: R$ 1.234,50    Saldo pendente: R$ 1.234,50"), "");
  EXPECT_NE(with_text(dlg, "Vencimento: 10/09/2026"), "");
  EXPECT_EQ(value_of(entry_of(dlg, "Data efetiva")), "25/09/2026");
  EXPECT_EQ(value_of(entry_of(dlg, "Valor principal (R$)")), "1.234,50");
  // The entry's own account, not the first of the list.
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "Caixa");
  EXPECT_EQ(tk->call_list({entry_of(dlg, "Conta / Banco"), "cget", "-values"}),
            (std::vector<std::string>{"Nubank", "Caixa"}));
  EXPECT_EQ(summary(dlg), "R$ 1.234,50  |  Restante: R$ 0,00");
  EXPECT_EQ(value_of(entry_of(dlg, "Motivo / observação (opcional)")), "");
  // The additions start hidden, each at "0".
  EXPECT_EQ(tk->call({"winfo", "manager", extras_of(dlg)}), "");
  // The hidden fields exist from the start, so they can be read and typed into without ticking the
  // box. The live summary test depends on this.
  for (const char* c : {"Desconto (R$)", "Juros (R$)", "Multa (R$)", "Outros acréscimos (R$)"})
    EXPECT_EQ(value_of(entry_of(dlg, c)), "0") << c;

  // An income reads "Receber"; an account that is gone leaves the first one chosen.
  tk->call({"destroy", dlg});
  const std::string income = entry(50, "Salário", "entrada", "Pendente", "gone-account-id");
  dlg = settlement_dialog(income);
  EXPECT_NE(with_text(dlg, "Receber — Salário"), "");
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "Nubank");
}

TEST_F(SettlementPages, LiveSummaryFollowsTheFiveAmounts) {
  start();
  std::string dlg = settlement_dialog(entry(1234.5));
  // The first amount is principal plus interest, fine and other additions; the rest is the balance
  // less principal and discount, not going below zero. With 100, 1,5, 2.5 and 3 on a balance of
  // 1.234,50 the line shows 107,00 moved and 1.134,50 left. Paying 2000 leaves 0,00.
  struct Case {
    // Typed as text on purpose, since reading is part of the test. With a comma, dots separate
    // thousands: "1.234,50" is 1234.5. Without one, the dot is the decimal point, so "1.000" is 1
    // and "2.5" is 2.5. An empty field counts as zero. The ceiling of 1.000.000.000.000,00 applies
    // to a single amount and not to the sum: 10 plus that much interest is still shown.
    const char *principal, *discount, *interest, *fine, *extra, *line;
  } cases[] = {
      {"1.234,50", "0", "0", "0", "0", "R$ 1.234,50  |  Restante: R$ 0,00"},
      {"1.000,00", "234,50", "0", "0", "0", "R$ 1.000,00  |  Restante: R$ 0,00"},
      {"1.000,00", "0", "10", "0", "0", "R$ 1.010,00  |  Restante: R$ 234,50"},
      {"100", "0", "1,5", "2.5", "3", "R$ 107,00  |  Restante: R$ 1.134,50"},
      {"", "", "", "", "", "R$ 0,00  |  Restante: R$ 1.234,50"},
      {"2000", "0", "0", "0", "0", "R$ 2.000,00  |  Restante: R$ 0,00"},
      {"1.000", "0", "0", "0", "0", "R$ 1,00  |  Restante: R$ 1.233,50"},  // no comma: plain
      {"10", "0", "1.000.000.000.000,00", "0", "0",
       "R$ 1.000.000.000.010,00  |  Restante: R$ 1.224,50"},
      {"abc", "0", "0", "0", "0", "Confira os valores informados."},
      {"10", "0", "0", "0", "x1", "Confira os valores informados."},
      {"nan", "0", "0", "0", "0", "Confira os valores informados."},
      {"10", "inf", "0", "0", "0", "Confira os valores informados."},
      {"10", "0", "1e308", "1e308", "0", "Confira os valores informados."},
      {"1.000.000.000.000,01", "0", "0", "0", "0", "Confira os valores informados."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The dialog is shared by all the cases, so all five fields are typed again in each one;
    // otherwise an amount from the case before would still count. The line is read only after the
    // last of them.
    type(entry_of(dlg, "Valor principal (R$)"), c.principal);
    type(entry_of(dlg, "Desconto (R$)"), c.discount);
    type(entry_of(dlg, "Juros (R$)"), c.interest);
    type(entry_of(dlg, "Multa (R$)"), c.fine);
    type(entry_of(dlg, "Outros acréscimos (R$)"), c.extra);
    EXPECT_EQ(summary(dlg), c.line);
  }
  // The date and the reason do not recompute it.
  std::string line = with_text(dlg, "Confira os valores informados.");
  // Puts a marker text in the label's variable. Any recomputation would overwrite it, so finding
  // it unchanged after typing shows that those two fields do not trigger one. The label is found
  // by the error sentence, which means the last case above must be an unreadable one.
  tk->set_var(cget(line, "-textvariable"), "unchanged");
  type(entry_of(dlg, "Data efetiva"), "01/09/2026");
  type(entry_of(dlg, "Motivo / observação (opcional)"), "x");
  EXPECT_EQ(summary(dlg), "unchanged");
}

TEST_F(SettlementPages, TheCheckBoxShowsTheAdditionsBelowTheButtonsAndHidingKeepsThem) {
  start();
  std::string dlg = settlement_dialog(entry(1234.5));
  std::string check = with_text(dlg, "Desconto, juros ou acréscimos");
  std::string extras = extras_of(dlg);
  std::string body = tk->call({"winfo", "parent", extras});
  tk->call({check, "invoke"});
  // "pack slaves" lists widgets in packing order, so the last one is the lowest when they are
  // stacked from the top. Packed again without a fixed place, the additions must land after the
  // buttons.
  std::vector<std::string> packed = tk->call_list({"pack", "slaves", body});
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(packed.back(), extras);  // after the row of buttons
  type(entry_of(dlg, "Valor principal (R$)"), "1.000,00");
  type(entry_of(dlg, "Desconto (R$)"), "34,50");
  tk->call({check, "invoke"});
  EXPECT_EQ(tk->call({"winfo", "manager", extras}), "");
  // Hiding the frame does not clear the discount: 1.234,50 less 1.000,00 and less 34,50 leaves
  // 200,00. Were it dropped, the rest would read 234,50.
  EXPECT_EQ(summary(dlg), "R$ 1.000,00  |  Restante: R$ 200,00");
  // A hidden discount is still saved.
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  Rows saved = store->all("baixas");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].get("desconto").number_or(), 34.5);
}

// --- Settlement dialog: saving --------------------------------------------------------

TEST_F(SettlementPages, EachRefusedSaveShowsItsSentenceOverTheDialogAndKeepsWhatWasTyped) {
  App& a = start();
  // July 2026 is created and closed so that the case dated 10/07/2026 is refused for its month.
  store->create_month("2026-07");
  store->update("meses", "mes", "2026-07", {{"fechado", 1}});
  std::string unreadable;
  try {
    // The sentence for an unreadable number is taken from num() itself, so the test checks that
    // the dialog passes the message on unchanged, whatever its wording.
    num("12a");
  } catch (const ConversionError& e) {
    unreadable = e.what();
  }
  ASSERT_FALSE(unreadable.empty());
  // The cases also fix which check speaks first when several could. An unreadable amount wins over
  // a bad date. On a balance of 100, 90 with a discount of 20 makes 110 and is too much. Interest
  // without principal is refused, and a settlement by discount alone needs a reason, for which
  // blanks do not count. 1e308 is a finite, positive number and so reaches the limit check.
  struct Case {
    const char *date, *principal, *discount, *interest, *obs;
    std::string text;
  } cases[] = {
      {"31/02/2026", "10", "0", "0", "", "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"31/02/2026", "12a", "0", "0", "", unreadable},  // the amount before the date
      {"10/07/2026", "10", "0", "0", "",
       "Reabra o mês do pagamento/recebimento para registrar a baixa."},
      {"25/09/2026", "-1", "0", "0", "", "Os valores devem ser positivos ou zero."},
      {"25/09/2026", "nan", "0", "0", "", "Os valores devem ser positivos ou zero."},
      {"25/09/2026", "10", "0", "-inf", "", "Os valores devem ser positivos ou zero."},
      {"25/09/2026", "90", "20", "0", "", "Principal e desconto ultrapassam o saldo pendente."},
      {"25/09/2026", "0", "0", "0", "", "Informe um valor ou desconto para a baixa."},
      {"25/09/2026", "0", "0", "5", "", "Informe também o valor principal."},
      {"25/09/2026", "0", "10", "0", "  ", "Informe o motivo do desconto integral."},
      {"25/09/2026", "10", "0", "1e308", "", "O valor máximo é R$ 1.000.000.000.000,00."},
  };
  const std::string id = entry(100);
  std::string dlg = settlement_dialog(id);
  ASSERT_NE(dlg, "");
  // One dialog serves all the cases, so a refusal that damaged it or left it half closed would
  // show in the case after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    type(entry_of(dlg, "Data efetiva"), c.date);
    type(entry_of(dlg, "Valor principal (R$)"), c.principal);
    type(entry_of(dlg, "Desconto (R$)"), c.discount);
    type(entry_of(dlg, "Juros (R$)"), c.interest);
    type(entry_of(dlg, "Motivo / observação (opcional)"), c.obs);
    auto seen = press_answering(with_text(dlg, "Confirmar baixa"), "ok", dlg);
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, "Confira a baixa");
    EXPECT_EQ(seen->message, c.text);
    // Stops the test if the dialog has closed, since the lines below read its widgets.
    ASSERT_TRUE(tk->exists(dlg));
    EXPECT_EQ(value_of(entry_of(dlg, "Data efetiva")), c.date);
    EXPECT_EQ(value_of(entry_of(dlg, "Valor principal (R$)")), c.principal);
    EXPECT_EQ(value_of(entry_of(dlg, "Motivo / observação (opcional)")), c.obs);
  }
  EXPECT_TRUE(store->all("baixas").empty());
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));
  // The impossible date 31/02/2026 must not leave a month "2026-02" behind.
  EXPECT_FALSE(store->one("meses", "mes", "2026-02"));
  // A successful save moves this to 1 and a reversal to 2, as later tests show; refusals leave it
  // at 0.
  EXPECT_EQ(a.entries_section, 0);
}

TEST_F(SettlementPages, WithoutAccountsEverySaveAsksForOne) {
  start();
  // The accounts go before the dialog is opened, and it reads them on opening, so its list is
  // empty. The dialog still opens; the refusal comes on saving.
  store->con().exec("DELETE FROM contas");
  std::string dlg = settlement_dialog(entry(100));
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "");
  type(entry_of(dlg, "Valor principal (R$)"), "abc");  // even before an unreadable amount
  auto seen = press_answering(with_text(dlg, "Confirmar baixa"), "ok", dlg);
  EXPECT_EQ(seen->title, "Confira a baixa");
  EXPECT_EQ(seen->message, "Selecione uma conta.");
  EXPECT_TRUE(tk->exists(dlg));
}

// The list shows names, not ids, so two accounts called "Nubank" cannot be told apart once shown.
// The entry belongs to the second, yet the first is the one saved.
TEST_F(SettlementPages, TwoAccountsOfOneNameSaveTheFirst) {
  start();
  const std::string twin = account("Nubank");
  std::string dlg = settlement_dialog(entry(100, "X", "saida", "Pendente", twin));
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "Nubank");
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  ASSERT_EQ(store->all("baixas").size(), 1u);
  EXPECT_EQ(store->all("baixas")[0].get("contaId"), Value(nubank));
}

TEST_F(SettlementPages, CancelStoresAndRefreshesNothing) {
  App& a = start();
  // The path of the page on view. A refresh builds a new page under another path, so an equal path
  // afterwards means that nothing was refreshed.
  std::string page = *a._current_page;
  std::string dlg = settlement_dialog(entry(100));
  tk->call({with_text(dlg, "Cancelar"), "invoke"});
  EXPECT_FALSE(tk->exists(dlg));
  EXPECT_EQ(*a._current_page, page);
  EXPECT_TRUE(store->all("baixas").empty());
  EXPECT_EQ(a.entries_section, 0);
}

// --- The whole road -----------------------------------------------------------------

TEST_F(SettlementPages, PartialSettlementWithInterestThenHistoryDetailsAndReversal) {
  App& a = start();
  const std::string id = entry(300, "Conta de luz ⚡", "saida", "Pendente", caixa);
  std::string page = *a._current_page;
  std::string dlg = settlement_dialog(id);
  type(entry_of(dlg, "Data efetiva"), "20/09/2026");
  type(entry_of(dlg, "Valor principal (R$)"), "100,00");
  tk->call({with_text(dlg, "Desconto, juros ou acréscimos"), "invoke"});
  type(entry_of(dlg, "Juros (R$)"), "2,50");
  type(entry_of(dlg, "Multa (R$)"), "1");
  // 100 principal, 2,50 interest and 1 fine move 103,50, but only the principal lowers the debt:
  // 300 less 100 leaves 200.
  EXPECT_EQ(summary(dlg), "R$ 103,50  |  Restante: R$ 200,00");
  type(entry_of(dlg, "Motivo / observação (opcional)"), "parcial");
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  EXPECT_FALSE(tk->exists(dlg));
  EXPECT_EQ(a.entries_section, 1);
  EXPECT_NE(*a._current_page, page);  // refreshed
  Rows saved = store->all("baixas");
  ASSERT_EQ(saved.size(), 1u);
  const Row& b = saved[0];
  // The date was typed as 20/09/2026 and is stored in year-month-day order, the form in which the
  // other helpers write dates.
  EXPECT_EQ(b.get("data"), Value("2026-09-20"));
  EXPECT_EQ(b.get("contaId"), Value(caixa));
  EXPECT_EQ(b.get("principal").number_or(), 100.0);
  EXPECT_EQ(b.get("juros").number_or(), 2.5);
  EXPECT_EQ(b.get("multa").number_or(), 1.0);
  EXPECT_EQ(b.get("valor").number_or(), 103.5);
  EXPECT_EQ(b.get("saldoDepois").number_or(), 200.0);
  EXPECT_EQ(b.get("observacao"), Value("parcial"));
  EXPECT_EQ(b.get("usuario"), Value("Usuário"));
  // With 200,00 still owed the entry stays pending; a partial settlement does not mark it as paid.
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));

  History h = history();
  ASSERT_EQ(rows(h).size(), 1u);
  const std::string sid = b.get("id").as_text();
  EXPECT_EQ(rows(h)[0], sid);
  EXPECT_EQ(cells(h, sid),
            (std::vector<std::string>{"20/09/2026", "Conta de luz ⚡", "Pagar", "Caixa",
                                      "R$ 103,50", "R$ 0,00", "R$ 200,00", "Ativa"}));
  EXPECT_EQ(cget(h.count, "-text"), "1 baixa(s) encontrada(s)");

  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  std::string win = dialog("Detalhes da baixa");
  ASSERT_NE(win, "");
  EXPECT_EQ(details_lines(win),
            (std::vector<std::string>{
                "# Informações do lançamento", "Tipo=Pagamento", "Valor original=R$ 300,00",
                "Data efetiva=20/09/2026", "Conta=Caixa", "# Valores da baixa",
                "Principal=R$ 100,00", "Desconto=R$ 0,00", "Juros=R$ 2,50", "Multa=R$ 1,00",
                "Outros acréscimos=R$ 0,00", "Valor efetivamente movimentado=*R$ 103,50",
                "# Situação financeira", "Saldo após a baixa (histórico)=R$ 200,00",
                "Saldo pendente atual=*R$ 200,00", "Situação=Ativa", "Registrado por=Usuário",
                "Observação=parcial"}));
  EXPECT_NE(with_text(win, "DETALHES DA BAIXA"), "");
  EXPECT_NE(with_text(win, "Conta de luz ⚡"), "");
  EXPECT_EQ(tk->call({"grab", "current"}), win);
  tk->call({with_text(win, "Fechar"), "invoke"});
  EXPECT_FALSE(tk->exists(win));
  // Closing the details keeps the row selected, so the reversal button that follows works on the
  // same settlement without selecting again.
  EXPECT_EQ(tk->call_list({h.table, "selection"}), (std::vector<std::string>{sid}));

  tk->call({button(h, "Estornar baixa"), "invoke"});
  std::string rev = dialog("Estornar baixa");
  ASSERT_NE(rev, "");
  EXPECT_NE(with_text(rev, "Estornar R$ 103,50? O saldo será recalculado."), "");
  EXPECT_EQ(tk->call({"grab", "current"}), rev);
  type(entry_of(rev, "Motivo obrigatório"), "  lançado em dobro  ");
  // Two steps are needed: the button asks for confirmation, and only "yes" reverses. The reason
  // was typed with blanks around it and is stored without them.
  auto question = press_answering(with_text(rev, "Confirmar estorno"), "yes", rev);
  EXPECT_EQ(question->title, "Confirmar estorno");
  EXPECT_EQ(question->message, "A baixa permanecerá no histórico como estornada. Confirmar?");
  EXPECT_FALSE(tk->exists(rev));
  EXPECT_EQ(a.entries_section, 2);
  // The row is kept and marked, not deleted. Its reason and user are stored beside the original
  // data.
  auto reversed = store->one("baixas", "id", sid);
  EXPECT_EQ(reversed->get("status"), Value("Estornada"));
  EXPECT_EQ(reversed->get("motivoEstorno"), Value("lançado em dobro"));
  EXPECT_EQ(reversed->get("usuarioEstorno"), Value("Usuário"));
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));

  // The old table still holds the status it was filled with, so the history is built again to read
  // "Estornada".
  h = history();
  EXPECT_EQ(cells(h, sid).back(), "Estornada");
  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  win = dialog("Detalhes da baixa");
  std::vector<std::string> lines = details_lines(win);
  ASSERT_GE(lines.size(), 5u);
  // The three reversal lines come after the note, at the end. The time of the reversal is read
  // from the stored row instead of being written into the test.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"Registrado por=Usuário", "Observação=parcial",
                                      "Estornada em=" + reversed->get("dataEstorno").as_text(),
                                      "Estornada por=Usuário", "Motivo=lançado em dobro"}));
  EXPECT_EQ(detail_value(win, "Situação"), "Estornada");
  // A reversed settlement no longer counts towards the debt: the 200,00 still owed plus the 100,00
  // returned make 300,00 again.
  EXPECT_EQ(detail_value(win, "Saldo pendente atual"), "*R$ 300,00");
  tk->call({"destroy", win});
  // A second reversal is refused on opening.
  auto already = test::answer_next_box(*tk, "ok");
  // The refusal comes as a box before any window opens, so no reversal dialog is found afterwards.
  tk->call({button(h, "Estornar baixa"), "invoke"});
  EXPECT_EQ(already->title, "Já estornada");
  EXPECT_EQ(already->message, "Esta baixa já foi estornada.");
  EXPECT_EQ(dialog("Estornar baixa"), "");
}


// --- Settlements history --------------------------------------------------------------

TEST_F(SettlementPages, HistoryListsTheViewedMonthsSettlementsLatestFirst) {
  App& a = start();
  History empty = history();
  EXPECT_TRUE(rows(empty).empty());
  EXPECT_EQ(cget(empty.count, "-text"), "0 baixa(s) encontrada(s)");

  // This entry belongs to August but is settled in September. Its settlements must be listed,
  // because the history goes by the settlement's date and not by the entry's month.
  const std::string old_entry = entry(500, "Antigo", "saida", "Pendente", "", "2026-08");
  const std::string this_entry = entry(80, "Deste mês", "entrada");
  const std::string gone_entry = entry(10, "Some");
  const std::string early = settlement(old_entry, "2026-09-03", 100, "2026-09-03T09:00:00");
  // Two settlements share the date 2026-09-30 and differ in creation time, 08:00 and 18:00. The
  // later one is expected first, so the creation time settles the order within a day.
  const std::string late_first = settlement(this_entry, "2026-09-30", 20, "2026-09-30T08:00:00");
  const std::string late_second =
      settlement(old_entry, "2026-09-30", 30, "2026-09-30T18:00:00", "Estornada", "gone-acc");
  settlement(this_entry, "2026-08-31", 5);    // dated in the month before: not listed
  settlement(this_entry, "2026-10-01", 5);    // and after
  settlement(gone_entry, "2026-09-10", 10);   // its entry is deleted below
  // Leaves a settlement in September whose entry no longer exists. It is not listed, so the count
  // is 3 and not 4.
  store->remove("lancamentos", "id", gone_entry);

  History h = history();
  EXPECT_EQ(rows(h), (std::vector<std::string>{late_second, late_first, early}));
  EXPECT_EQ(cget(h.count, "-text"), "3 baixa(s) encontrada(s)");
  EXPECT_EQ(cells(h, late_second),
            (std::vector<std::string>{"30/09/2026", "Antigo", "Pagar", "Conta excluída",
                                      "R$ 30,00", "R$ 0,00", "R$ 0,00", "Estornada"}));
  EXPECT_EQ(cells(h, late_first)[2], "Receber");
  EXPECT_EQ(cells(h, late_first)[3], "Nubank");

  // Layout: headings only, the eight columns with their widths, one row at a time.
  EXPECT_EQ(cget(h.table, "-show"), "headings");
  EXPECT_EQ(cget(h.table, "-selectmode"), "browse");
  EXPECT_EQ(cget(h.table, "-height"), "10");
  const std::pair<const char*, int> columns[] = {
      {"Data", 105},   {"Descrição", 260}, {"Tipo", 85},       {"Conta", 180},
      {"Valor", 120},  {"Desconto", 105},  {"Saldo após", 115}, {"Situação", 95}};
  // The internal column ids are read from the table, so the test depends on the order, headings
  // and sizes but not on how the columns are named.
  std::vector<std::string> ids = tk->call_list({h.table, "cget", "-columns"});
  ASSERT_EQ(ids.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(columns[i].first);
    EXPECT_EQ(tk->call({h.table, "heading", ids[i], "-text"}), columns[i].first);
    EXPECT_EQ(tk->call({h.table, "column", ids[i], "-width"}), std::to_string(columns[i].second));
    EXPECT_EQ(tk->call({h.table, "column", ids[i], "-minwidth"}), "65");
    // Only the second column, the description, takes up spare width; the others keep their fixed
    // size.
    EXPECT_EQ(tk->call({h.table, "column", ids[i], "-stretch"}), i == 1 ? "1" : "0");
  }
  EXPECT_NE(with_text(h.frame, "Histórico de baixas"), "");
  EXPECT_NE(with_text(h.frame,
                      "Pagamentos e recebimentos realizados; selecione uma baixa ativa para "
                      "estornar."),
            "");
  EXPECT_NE(with_text(h.frame, "Filtra data, descrição, tipo, conta, valor e situação."), "");
  EXPECT_EQ(cget(h.search, "-width"), "43");
  EXPECT_EQ(cget(button(h, "Ver detalhes"), "-bg"), "white");
  EXPECT_EQ(cget(button(h, "Estornar baixa"), "-bg"), RED);
  (void)a;
}

TEST_F(SettlementPages, SearchFoldsCaseButNotAccentsOverTheShownTexts) {
  start();
  const std::string luz = entry(1234.5, "Conta de LUZ Ça va", "saida");
  const std::string rua = entry(80, "Straße 📚 café", "entrada");
  const std::string b_luz = settlement(luz, "2026-09-20", 1234.5, "2026-09-20T10:00:00");
  const std::string b_rua =
      settlement(rua, "2026-09-21", 80, "2026-09-21T10:00:00", "Estornada", "gone");
  History h = history();
  // Selects a row before any search, so that the check at the end can show that the selection was
  // dropped.
  select(h, b_luz);
  // The term is trimmed and compared with the row's shown cells joined by blanks, which is why
  // "receber conta" is found across two of them. It matches the text as displayed: "r$ 1.234,50"
  // finds the row and "1234.50" does not. "[exec" is plain text, without meaning for Tcl or as a
  // pattern.
  struct Case {
    const char* term;
    std::vector<std::string> found;
  } cases[] = {
      {"", {b_rua, b_luz}},
      {"   ", {b_rua, b_luz}},
      {"luz", {b_luz}},
      {"LUZ", {b_luz}},
      {"  conta DE luz ", {b_luz}},
      {"ça VA", {b_luz}},
      {"ÇA", {b_luz}},
      {"ca va", {}},               // accents are not folded
      {"strasse", {b_rua}},        // full case folding: ß is ss
      {"STRASSE 📚", {b_rua}},
      {"📚", {b_rua}},
      {"CAFÉ", {b_rua}},
      {"conta excluida", {}},      // without the accent it finds nothing
      {"conta excluída", {b_rua}},
      {"receber conta", {b_rua}},  // across the Tipo and Conta cells
      {"r$ 1.234,50", {b_luz}},
      {"1234.50", {}},
      {"21/09/2026", {b_rua}},
      {"estornada", {b_rua}},
      {"ativa", {b_luz}},
      {"[exec", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    type(h.search, c.term);
    EXPECT_EQ(rows(h), c.found);
    EXPECT_EQ(cget(h.count, "-text"),
              std::to_string(c.found.size()) + " baixa(s) encontrada(s)");
  }
  // Typing dropped the selection.
  EXPECT_TRUE(tk->call_list({h.table, "selection"}).empty());
}

TEST_F(SettlementPages, BothButtonsAskForASelectedRowFirst) {
  start();
  // There is a row in the table but none is selected, so this also shows that the history does not
  // select one by itself.
  settlement(entry(10), "2026-09-02", 10);
  History h = history();
  for (const char* b : {"Ver detalhes", "Estornar baixa"}) {
    SCOPED_TRACE(b);
    auto seen = press_answering(button(h, b), "ok", ".");
    EXPECT_EQ(seen->title, "Selecione");
    EXPECT_EQ(seen->message, "Selecione uma baixa.");
    EXPECT_EQ(dialog("Detalhes da baixa"), "");
    EXPECT_EQ(dialog("Estornar baixa"), "");
  }
}

// --- Details window -------------------------------------------------------------------

TEST_F(SettlementPages, DetailsKeepTheBalanceOfTheirTimeAndShowTheCurrentOne) {
  start();
  const std::string id = entry(300, "Parcelado");
  store->settle(id, "10/09/2026", nubank, 100.0);
  // 50 paid and 10 discounted settle 60 of the 200 still owed, leaving 140. The first settlement's
  // own window must go on showing 200 as the balance of its time.
  store->settle(id, "20/09/2026", caixa, 50.0, 10.0);
  Rows made = store->all("baixas");
  ASSERT_EQ(made.size(), 2u);
  const std::string first = made[0].get("id").as_text(), second = made[1].get("id").as_text();
  // The second's account is gone after the history was read: the window says so.
  History h = history();
  // Captures h by reference, so after the history is rebuilt further down, the same helper works
  // on the new table.
  auto details = [&](const std::string& sid) {
    select(h, sid);
    tk->call({button(h, "Ver detalhes"), "invoke"});
    std::string win = dialog("Detalhes da baixa");
    EXPECT_NE(win, "");
    std::vector<std::string> lines = details_lines(win);
    // The window is destroyed before returning so that the next search by title cannot find the
    // old one.
    tk->call({"destroy", win});
    return lines;
  };
  std::vector<std::string> one = details(first);
  EXPECT_NE(std::find(one.begin(), one.end(), "Saldo após a baixa (histórico)=R$ 200,00"),
            one.end());
  EXPECT_NE(std::find(one.begin(), one.end(), "Saldo pendente atual=*R$ 140,00"), one.end());
  // No note: no "Observação" line, and no reversal lines for a settlement in force.
  EXPECT_EQ(one.back(), "Registrado por=Usuário");

  // Reversing the second settlement gives its 60 back, so the current balance goes from 140 to
  // 200. The history is not rebuilt here: the details window must read the store when it opens.
  store->reverse_settlement(second, "erro");
  one = details(first);
  EXPECT_NE(std::find(one.begin(), one.end(), "Saldo após a baixa (histórico)=R$ 200,00"),
            one.end());
  EXPECT_NE(std::find(one.begin(), one.end(), "Saldo pendente atual=*R$ 200,00"), one.end());

  // With the account deleted the two places word it differently: the table says "Conta excluída"
  // and the details window "Conta não encontrada".
  store->remove("contas", "id", nubank);
  h = history();
  EXPECT_EQ(cells(h, first)[3], "Conta excluída");
  one = details(first);
  EXPECT_NE(std::find(one.begin(), one.end(), "Conta=Conta não encontrada"), one.end());
}

TEST_F(SettlementPages, StoredNullsShowAsEmptyAndMissingReversalFieldsAsDashes) {
  start();
  const std::string id = entry(40, "Nulos");
  const std::string sid = settlement(id, "2026-09-12", 40, "2026-09-12T10:00:00", "Estornada");
  // The statement has no condition because the table holds just this one row. A NULL user is shown
  // as "Usuário", a NULL note gives no line at all, and the reversal fields show a dash for NULL
  // as well as for an empty text.
  store->con().exec("UPDATE baixas SET observacao=NULL, usuario=NULL, dataEstorno=NULL, "
                    "usuarioEstorno='', motivoEstorno=NULL");
  History h = history();
  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  std::string win = dialog("Detalhes da baixa");
  std::vector<std::string> lines = details_lines(win);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Registrado por=Usuário", "Estornada em=—",
                                      "Estornada por=—", "Motivo=—"}));
}

TEST_F(SettlementPages, EveryDetailsLineAndTheCloseButtonStayInSight) {
  start();
  const std::string id = entry(100, "Longo");
  // A note and a reversal add the lines that other settlements lack, so the window is checked with
  // its longest content.
  store->settle(id, "10/09/2026", nubank, 50.0, 0.0, 1.0, 1.0, 1.0, "com observação");
  const std::string sid = store->all("baixas")[0].get("id").as_text();
  store->reverse_settlement(sid, "motivo");
  History h = history();
  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  std::string win = dialog("Detalhes da baixa");
  tk->update();
  EXPECT_EQ(tk->call({"winfo", "width", win}), "560");
  const int height = std::stoi(tk->call({"winfo", "height", win}));
  EXPECT_GE(height, 650);
  std::string close = with_text(win, "Fechar");
  ASSERT_NE(close, "");
  EXPECT_EQ(tk->call({"winfo", "ismapped", close}), "1");
  // The button's lower edge relative to the window: its top on the screen plus its height, less
  // the window's top. It must not exceed the window's height, or the button would be cut off.
  const int bottom = std::stoi(tk->call({"winfo", "rooty", close})) +
                     std::stoi(tk->call({"winfo", "height", close})) -
                     std::stoi(tk->call({"winfo", "rooty", win}));
  EXPECT_LE(bottom, height);
  // A widget squeezed by its neighbours is given less height than it asks for; equal numbers show
  // that the button is drawn whole.
  EXPECT_EQ(tk->call({"winfo", "height", close}), tk->call({"winfo", "reqheight", close}));
  tk->call({close, "invoke"});
  EXPECT_FALSE(tk->exists(win));
}

TEST_F(SettlementPages, DetailsOfASettlementOrEntryGoneMeanwhileOpenNothing) {
  start();
  const std::string e1 = entry(10, "Um"), e2 = entry(20, "Dois");
  const std::string s1 = settlement(e1, "2026-09-02", 10), s2 = settlement(e2, "2026-09-03", 20);
  History h = history();
  // Both removals happen after the table was filled, so the rows can still be selected. One has
  // lost its settlement, the other its entry, and neither may open a window or a box.
  store->remove("baixas", "id", s1);
  store->remove("lancamentos", "id", e2);
  for (const std::string& sid : {s1, s2}) {
    select(h, sid);
    auto seen = test::answer_next_box(*tk, "ok");
    tk->call({button(h, "Ver detalhes"), "invoke"});
    test::pump_for(80);
    EXPECT_FALSE(seen->shown);
    EXPECT_EQ(dialog("Detalhes da baixa"), "");
  }
}

TEST_F(SettlementPages, DialogsStandCentredOverTheMainWindow) {
  App& a = start();
  auto geometry = [&](const std::string& w) {
    return std::vector<long>{std::stol(tk->call({"winfo", "rootx", w})),
                             std::stol(tk->call({"winfo", "rooty", w})),
                             std::stol(tk->call({"winfo", "width", w})),
                             std::stol(tk->call({"winfo", "height", w}))};
  };
  // Halves rounding down for negative numbers too, where C++ division rounds towards zero: -3
  // gives -2 here and not -1. The difference is negative when a dialog is larger than the main
  // window.
  auto floor_half = [](long d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
  const std::string sid = settlement(entry(10), "2026-09-02", 10);
  History h = history();
  select(h, sid);
  std::vector<long> main = geometry(".");
  struct Case {
    const char* title;
    std::function<void()> open;
    // Tells whether the position is held at zero or above. The settlement and details windows are;
    // the reversal dialog may open at negative coordinates.
    bool clamp;
  } cases[] = {
      {DIALOG_TITLE, [&] { a.settlement_dialog(entry(99)); }, true},
      {"Detalhes da baixa", [&] { tk->call({button(h, "Ver detalhes"), "invoke"}); }, true},
      {"Estornar baixa", [&] { tk->call({button(h, "Estornar baixa"), "invoke"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (bool off_screen : {false, true}) {
      // "+-700" places the main window 700 pixels beyond the left edge. For the details window,
      // 560 wide, centring gives -700 + (1320 - 560) / 2 = -320, which is held at 0. With the main
      // window at 300 the same sum gives 680.
      tk->call({"wm", "geometry", ".", off_screen ? "1320x760+-700+-500" : "1320x760+300+160"});
      tk->update();
      // Measured again after each move, since the expected position is worked out from where the
      // main window now stands.
      main = geometry(".");
      c.open();
      std::string w = dialog(c.title);
      ASSERT_NE(w, "");
      tk->update();
      std::vector<long> g = geometry(w);
      long x = main[0] + floor_half(main[2] - g[2]), y = main[1] + floor_half(main[3] - g[3]);
      if (c.clamp) x = std::max(0L, x), y = std::max(0L, y);
      EXPECT_EQ(g[0], x);
      EXPECT_EQ(g[1], y);
      if (std::string(c.title) == "Detalhes da baixa") {
        EXPECT_EQ(g[2], 560);
        EXPECT_GE(g[3], 650);
      }
      if (off_screen) {
        EXPECT_TRUE(c.clamp ? g[0] == 0 : g[0] < 0);
      }
      tk->call({"destroy", w});
    }
  }
  tk->call({"wm", "geometry", ".", a._initial_geometry});
}

// --- Reversal -------------------------------------------------------------------------

TEST_F(SettlementPages, RefusedReversalsShowTheirSentenceAndKeepTheReason) {
  App& a = start();
  const std::string id = entry(100);
  store->settle(id, "10/09/2026", nubank, 100.0);
  const std::string sid = store->all("baixas")[0].get("id").as_text();
  History h = history();
  select(h, sid);
  tk->call({button(h, "Estornar baixa"), "invoke"});
  std::string rev = dialog("Estornar baixa");
  ASSERT_NE(rev, "");
  std::string reason = entry_of(rev, "Motivo obrigatório");
  EXPECT_EQ(cget(reason, "-width"), "45");

  // Answering no changes nothing and asks nothing more.
  type(reason, "");
  // The reason is empty and yet the question is asked: confirmation comes before the checks, which
  // run only after "yes".
  auto no = press_answering(with_text(rev, "Confirmar estorno"), "no", rev);
  EXPECT_EQ(no->title, "Confirmar estorno");
  EXPECT_TRUE(tk->exists(rev));

  // The cases build on each other and must keep their order, because "before" changes the store
  // behind the open dialog. One closes the month, the next reopens it and breaks the link to the
  // entry, and the last repairs the link and reverses the settlement from outside.
  struct Case {
    std::string reason;
    std::function<void()> before;
    std::string text;
  } cases[] = {
      {"", {}, "Informe o motivo do estorno."},
      {"   ", {}, "Informe o motivo do estorno."},
      {"fechado", [&] { store->update("meses", "mes", "2026-09", {{"fechado", 1}}); },
       "Reabra o mês da baixa antes de estorná-la."},
      {"sem lançamento",
       [&] {
         store->update("meses", "mes", "2026-09", {{"fechado", 0}});
         store->update("baixas", "id", sid, {{"lancamentoId", "gone"}});
       },
       "Lançamento vinculado não encontrado."},
      // Reversed elsewhere while the dialog was open.
      {"outra vez",
       [&] {
         store->update("baixas", "id", sid, {{"lancamentoId", id}});
         store->reverse_settlement(sid, "por fora");
       },
       "Esta baixa não está ativa."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.before) c.before();
    type(reason, c.reason);
    // Two boxes follow one press: first the question, then the error. Both answers are therefore
    // arranged before the button is pressed, "yes" ahead of "ok", and both boxes are expected over
    // the reversal dialog.
    auto yes = test::answer_next_box(*tk, "yes", rev);
    auto error = press_answering(with_text(rev, "Confirmar estorno"), "ok", rev);
    EXPECT_TRUE(yes->shown);
    EXPECT_EQ(error->title, "Estorno");
    EXPECT_EQ(error->message, c.text);
    ASSERT_TRUE(tk->exists(rev));
    EXPECT_EQ(value_of(reason), c.reason);
  }
  // The reason stored by the outside reversal stays; the refused attempt did not replace it with
  // "outra vez".
  EXPECT_EQ(store->one("baixas", "id", sid)->get("motivoEstorno"), Value("por fora"));
  EXPECT_EQ(a.entries_section, 0);
  // Cancelar closes it with nothing changed.
  tk->call({with_text(rev, "Cancelar"), "invoke"});
  EXPECT_FALSE(tk->exists(rev));
}

TEST_F(SettlementPages, ReversalOfASettlementGoneMeanwhileIsRefused) {
  start();
  const std::string sid = settlement(entry(10), "2026-09-02", 10);
  History h = history();
  // The row stays in the table already built, so it can still be selected, but the settlement is
  // gone from the store. The button refuses without opening the dialog.
  store->remove("baixas", "id", sid);
  select(h, sid);
  auto seen = press_answering(button(h, "Estornar baixa"), "ok", ".");
  EXPECT_EQ(seen->title, "Estorno");
  EXPECT_EQ(seen->message, "Esta baixa não está ativa.");
  EXPECT_EQ(dialog("Estornar baixa"), "");
}

TEST_F(SettlementPages, ReversingTheOnlyFullSettlementOpensTheEntryAgain) {
  App& a = start();
  const std::string id = entry(100);
  // 90 paid and 10 discounted cover the 100 in full, so the entry becomes "Pago". Reversing has to
  // return both parts, which is why the last check expects 100,00 and not 90,00.
  store->settle(id, "10/09/2026", nubank, 90.0, 10.0);
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pago"));
  const std::string sid = store->all("baixas")[0].get("id").as_text();
  History h = history();
  select(h, sid);
  tk->call({button(h, "Estornar baixa"), "invoke"});
  std::string rev = dialog("Estornar baixa");
  type(entry_of(rev, "Motivo obrigatório"), "devolvido");
  press_answering(with_text(rev, "Confirmar estorno"), "yes", rev);
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));
  EXPECT_EQ(a.entries_section, 2);
  h = history();
  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  EXPECT_EQ(detail_value(dialog("Detalhes da baixa"), "Saldo pendente atual"), "*R$ 100,00");
}

// --- Text as typed --------------------------------------------------------------------

TEST_F(SettlementPages, TclMetacharactersAreStoredAndShownAsTyped) {
  start();
  // This file would come into being if the first text were run as a Tcl command instead of being
  // shown. Its absence is checked at the end.
  const fs::path marker = dir / "ran";
  // Each text strains another piece of Tcl syntax: command substitution, variables, unbalanced
  // braces, backslashes including one at the very end, percent sequences as used in bindings, and
  // quotes with a semicolon.
  const std::string texts[] = {
      "[exec touch " + marker.string() + "]",
      "$x ${y} $::env(HOME)",
      "{unbalanced { brace} }",
      "back\\slash \\n \\",
      "100% %W %x %%",
      "\"aspas\" ; set z 1 📚",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const std::string id = entry(50, t);
    std::string dlg = settlement_dialog(id);
    ASSERT_NE(dlg, "");
    EXPECT_NE(with_text(dlg, "Pagar — " + t), "");
    type(entry_of(dlg, "Data efetiva"), "15/09/2026");
    type(entry_of(dlg, "Motivo / observação (opcional)"), t);
    tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
    ASSERT_FALSE(tk->exists(dlg));
    // Filtered by entry, because the settlements of the earlier texts are still in the table.
    Rows mine = store->all("baixas", "lancamentoId=?", {Value(id)});
    ASSERT_EQ(mine.size(), 1u);
    const std::string sid = mine[0].get("id").as_text();
    EXPECT_EQ(mine[0].get("observacao"), Value(std::string(trim_copy(t))));

    History h = history();
    EXPECT_EQ(cells(h, sid)[1], t);
    type(h.search, t);
    // The rows of the earlier texts are listed too, so the search must match the text literally to
    // find just this one.
    EXPECT_EQ(rows(h), (std::vector<std::string>{sid}));
    select(h, sid);
    tk->call({button(h, "Ver detalhes"), "invoke"});
    std::string win = dialog("Detalhes da baixa");
    EXPECT_NE(with_text(win, t), "");
    EXPECT_EQ(detail_value(win, "Observação"), trim_copy(t));
    tk->call({"destroy", win});

    tk->call({button(h, "Estornar baixa"), "invoke"});
    std::string rev = dialog("Estornar baixa");
    type(entry_of(rev, "Motivo obrigatório"), t);
    press_answering(with_text(rev, "Confirmar estorno"), "yes", rev);
    EXPECT_EQ(store->one("baixas", "id", sid)->get("motivoEstorno"), Value(trim_copy(t)));
  }
  // Lets pending events run first, so a command still waiting in the queue would have had its
  // chance to create the file.
  tk->update();
  EXPECT_FALSE(fs::exists(marker));
}

// --- Lifetime -------------------------------------------------------------------------

TEST_F(SettlementPages, ClosedDialogsAndRebuiltHistoriesLeaveNothingBehind) {
  start();
  const std::string sid = settlement(entry(100), "2026-09-02", 10);
  // Stays pending throughout, as the dialog is closed without saving in each round, and so it can
  // be opened again twenty times.
  const std::string open_entry = entry(70);
  // One history is built and destroyed before the first count, so anything set up on first use is
  // already part of the baseline.
  history();
  tk->call({"destroy", history_frame});
  tk->update();
  const tk::Interp::Counts before = tk->counts();
  // Twenty rounds make even one leftover per round stand out. The windows are closed in both ways,
  // destroyed directly and through "Cancelar", so that cleaning up does not depend on a button
  // being pressed.
  for (int i = 0; i < 20; ++i) {
    History h = history();
    type(h.search, "ativa");
    select(h, sid);
    tk->call({button(h, "Ver detalhes"), "invoke"});
    tk->call({"destroy", dialog("Detalhes da baixa")});
    tk->call({button(h, "Estornar baixa"), "invoke"});
    tk->call({with_text(dialog("Estornar baixa"), "Cancelar"), "invoke"});
    app->settlement_dialog(open_entry);
    tk->call({"destroy", dialog(DIALOG_TITLE)});
    tk->call({"destroy", h.frame});
    tk->update();
  }
  const tk::Interp::Counts after = tk->counts();
  EXPECT_EQ(after.commands, before.commands);
  EXPECT_EQ(after.variables, before.variables);
  EXPECT_EQ(after.traces, before.traces);
  EXPECT_LE(after.timers, before.timers);  // the shell's own start-up timers may have run
}

}  // namespace
}  // namespace valtemo
