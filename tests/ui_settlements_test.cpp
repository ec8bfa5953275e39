// The settlement dialog, the settlements history, the details window and the reversal, on
// the real Tk under Xvfb.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

Clock::time_point local_time(int y, int mo, int d, int h) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

const char* const DIALOG_TITLE = "Baixa / Pagar ou Receber";

class Settlements : public ::testing::Test {
 protected:
  void SetUp() override {
    tk = &test::ui_interp();
    store = std::make_unique<Store>(dir / "valtemo.sqlite3");
    for (const char* t : {"meses", "contas", "lancamentos", "baixas", "ajustes_contas"})
      store->con().exec(std::string("DELETE FROM ") + t);
    store->create_month("2026-08");
    store->create_month("2026-09");
    nubank = account("Nubank");
    caixa = account("Caixa");
  }
  void TearDown() override {
    // Page dialogs are toplevels of the main window, which outlives an App in these tests.
    for (const auto& w : tk->call_list({"winfo", "children", "."}))
      if (tk->call({"winfo", "class", w}) == "Toplevel") tk->call({"destroy", w});
    if (!history_frame.empty() && tk->exists(history_frame)) tk->call({"destroy", history_frame});
    app.reset();
    store.reset();
    tk->update();
  }

  App& start() {
    app = std::make_unique<App>(*tk, store.get());
    EXPECT_TRUE(pump_until([&] { return tk->call({"winfo", "ismapped", "."}) == "1"; }));
    tk->update();
    EXPECT_EQ(app->month, "2026-09");
    return *app;
  }

  std::string account(const std::string& nome) {
    std::string id = uid();
    store->insert("contas", {{"id", id}, {"nome", nome}, {"saldoInicial", 0.0}, {"dataSaldo", ""}});
    return id;
  }

  // One entry written directly, returning its id.
  std::string entry(double valor, const std::string& descricao = "Aluguel",
                    const std::string& tipo = "saida", const std::string& status = "Pendente",
                    const std::string& conta = "", const std::string& mes = "2026-09") {
    std::string id = uid();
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

  std::string cget(const std::string& w, const char* option) {
    return tk->call({w, "cget", option});
  }
  std::vector<std::string> children(const std::string& w) {
    return tk->call_list({"winfo", "children", w});
  }
  std::string wclass(const std::string& w) { return tk->call({"winfo", "class", w}); }
  void descendants(const std::string& w, std::vector<std::string>& out) {
    for (const auto& c : children(w)) {
      out.push_back(c);
      descendants(c, out);
    }
  }
  std::vector<std::string> all_under(const std::string& w) {
    std::vector<std::string> out;
    descendants(w, out);
    return out;
  }
  bool has_text_option(const std::string& w) {
    const std::string c = wclass(w);
    return c == "Label" || c == "Button" || c == "Checkbutton";
  }
  // The first widget under w showing exactly `text`; "" when none.
  std::string with_text(const std::string& w, const std::string& text) {
    for (const auto& c : all_under(w))
      if (has_text_option(c) && cget(c, "-text") == text) return c;
    return {};
  }
  std::string first_of_class(const std::string& w, const std::string& cls) {
    for (const auto& c : all_under(w))
      if (wclass(c) == cls) return c;
    return {};
  }
  // The entry of the kit's captioned column whose caption is `caption`.
  std::string entry_of(const std::string& w, const std::string& caption) {
    std::string label = with_text(w, caption);
    if (label.empty()) return {};
    for (const auto& c : children(tk->call({"winfo", "parent", label})))
      if (wclass(c) == "Entry" || wclass(c) == "TCombobox") return c;
    return {};
  }
  // The additions frame: entry, its captioned column, its row, the frame.
  std::string extras_of(const std::string& dlg) {
    std::string w = entry_of(dlg, "Juros (R$)");
    for (int i = 0; i < 3; ++i) w = tk->call({"winfo", "parent", w});
    return w;
  }
  // Replaces an entry's text the way typing over it does.
  void type(const std::string& entry, const std::string& text) {
    tk->call({entry, "delete", 0, "end"});
    tk->call({entry, "insert", 0, text});
  }
  std::string value_of(const std::string& entry) { return tk->call({entry, "get"}); }

  // The open toplevel of the main window with that title; "" when none.
  std::string dialog(const std::string& title) {
    for (const auto& w : children("."))
      if (wclass(w) == "Toplevel" && tk->call({"wm", "title", w}) == title) return w;
    return {};
  }
  std::string settlement_dialog(const std::string& id) {
    app->settlement_dialog(id);
    return dialog(DIALOG_TITLE);
  }
  std::string summary(const std::string& dlg) {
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
    auto seen = test::answer_next_box(*tk, answer, parent);
    tk->call({button, "invoke"});
    return seen;
  }

  // The settlements history built into a frame of its own.
  struct History {
    std::string frame, table, search, count;
  };
  History history() {
    if (!history_frame.empty() && tk->exists(history_frame)) tk->call({"destroy", history_frame});
    history_frame = tk->child(".", "hist");
    tk->call({"frame", history_frame, "-bg", SOFT, "-padx", 5, "-pady", 5});
    app->settlements_history(history_frame);
    History h{history_frame, first_of_class(history_frame, "Treeview"),
              first_of_class(history_frame, "TEntry"), {}};
    for (const auto& c : all_under(history_frame))
      if (wclass(c) == "Label" && cget(c, "-text").find("encontrada(s)") != std::string::npos)
        h.count = c;
    return h;
  }
  std::vector<std::string> rows(const History& h) { return children_of_table(h.table); }
  std::vector<std::string> children_of_table(const std::string& table) {
    return tk->call_list({table, "children", ""});
  }
  std::vector<std::string> cells(const History& h, const std::string& item) {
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
    std::vector<std::string> top = children(win);
    const std::string body = top.at(1);
    for (const auto& w : children(body)) {
      if (wclass(w) == "Label") {
        out.push_back("# " + cget(w, "-text"));
      } else if (wclass(w) == "Frame" && !children(w).empty()) {
        std::vector<std::string> pair = children(w);
        bool bold = tk->call({"font", "actual", cget(pair[1], "-font"), "-weight"}) == "bold";
        out.push_back(cget(pair[0], "-text") + "=" + (bold ? "*" : "") + cget(pair[1], "-text"));
      }
    }
    return out;
  }
  std::string detail_value(const std::string& win, const std::string& label) {
    for (const auto& l : details_lines(win))
      if (l.rfind(label + "=", 0) == 0) return l.substr(label.size() + 1);
    return "(absent)";
  }

  ScopedClock clock{local_time(2026, 9, 25, 10)};
  test::TempDir dir;
  tk::Interp* tk = nullptr;
  std::unique_ptr<Store> store;
  std::unique_ptr<App> app;
  std::string nubank, caixa;
  std::string history_frame;
};

// --- Settlement dialog: opening -------------------------------------------------------

TEST_F(Settlements, EntriesThatCannotBeSettledOpenNoDialog) {
  start();
  const std::string cancelled = entry(100, "A", "saida", "Cancelado");
  const std::string paid_without_settlement = entry(100, "B", "saida", "Pago");
  const std::string settled = entry(100, "C");
  store->settle(settled, "20/09/2026", nubank, 100.0);
  const std::string pending_but_covered = entry(100, "D");
  store->settle(pending_but_covered, "20/09/2026", nubank, 100.0);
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
    auto seen = test::answer_next_box(*tk, "ok");
    EXPECT_EQ(settlement_dialog(c.id), "");
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, c.title);
    EXPECT_EQ(seen->message, c.text);
  }
  // An id that names nothing: no box, no window.
  auto seen = test::answer_next_box(*tk, "ok");
  EXPECT_EQ(settlement_dialog("0000000000000000"), "");
  test::pump_for(100);
  EXPECT_FALSE(seen->shown);
}

TEST_F(Settlements, DialogOpensModalWithTheProposedValues) {
  start();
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
  for (const char* c : {"Desconto (R$)", "Juros (R$)", "Multa (R$)", "Outros acréscimos (R$)"})
    EXPECT_EQ(value_of(entry_of(dlg, c)), "0") << c;

  // An income reads "Receber"; an account that is gone leaves the first one chosen.
  tk->call({"destroy", dlg});
  const std::string income = entry(50, "Salário", "entrada", "Pendente", "gone-account-id");
  dlg = settlement_dialog(income);
  EXPECT_NE(with_text(dlg, "Receber — Salário"), "");
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "Nubank");
}

TEST_F(Settlements, LiveSummaryFollowsTheFiveAmounts) {
  start();
  std::string dlg = settlement_dialog(entry(1234.5));
  struct Case {
    const char *principal, *discount, *interest, *fine, *extra, *line;
  } cases[] = {
      {"1.234,50", "0", "0", "0", "0", "R$ 1.234,50  |  Restante: R$ 0,00"},
      {"1.000,00", "234,50", "0", "0", "0", "R$ 1.000,00  |  Restante: R$ 0,00"},
      {"1.000,00", "0", "10", "0", "0", "R$ 1.010,00  |  Restante: R$ 234,50"},
      {"100", "0", "1,5", "2.5", "3", "R$ 107,00  |  Restante: R$ 1.134,50"},
      {"", "", "", "", "", "R$ 0,00  |  Restante: R$ 1.234,50"},
      {"2000", "0", "0", "0", "0", "R$ 2.000,00  |  Restante: R$ 0,00"},
      {"1.000", "0", "0", "0", "0", "R$ 1,00  |  Restante: R$ 1.233,50"},  // no comma: plain
      {"abc", "0", "0", "0", "0", "Confira os valores informados."},
      {"10", "0", "0", "0", "x1", "Confira os valores informados."},
      {"nan", "0", "0", "0", "0", "Confira os valores informados."},
      {"10", "inf", "0", "0", "0", "Confira os valores informados."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    type(entry_of(dlg, "Valor principal (R$)"), c.principal);
    type(entry_of(dlg, "Desconto (R$)"), c.discount);
    type(entry_of(dlg, "Juros (R$)"), c.interest);
    type(entry_of(dlg, "Multa (R$)"), c.fine);
    type(entry_of(dlg, "Outros acréscimos (R$)"), c.extra);
    EXPECT_EQ(summary(dlg), c.line);
  }
  // The date and the reason do not recompute it.
  std::string line = with_text(dlg, "Confira os valores informados.");
  tk->set_var(cget(line, "-textvariable"), "unchanged");
  type(entry_of(dlg, "Data efetiva"), "01/09/2026");
  type(entry_of(dlg, "Motivo / observação (opcional)"), "x");
  EXPECT_EQ(summary(dlg), "unchanged");
}

TEST_F(Settlements, TheCheckBoxShowsTheAdditionsBelowTheButtonsAndHidingKeepsThem) {
  start();
  std::string dlg = settlement_dialog(entry(1234.5));
  std::string check = with_text(dlg, "Desconto, juros ou acréscimos");
  std::string extras = extras_of(dlg);
  std::string body = tk->call({"winfo", "parent", extras});
  tk->call({check, "invoke"});
  std::vector<std::string> packed = tk->call_list({"pack", "slaves", body});
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(packed.back(), extras);  // after the row of buttons
  type(entry_of(dlg, "Valor principal (R$)"), "1.000,00");
  type(entry_of(dlg, "Desconto (R$)"), "34,50");
  tk->call({check, "invoke"});
  EXPECT_EQ(tk->call({"winfo", "manager", extras}), "");
  EXPECT_EQ(summary(dlg), "R$ 1.000,00  |  Restante: R$ 200,00");
  // A hidden discount is still saved.
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  Rows saved = store->all("baixas");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].get("desconto").number_or(), 34.5);
}

// --- Settlement dialog: saving --------------------------------------------------------

TEST_F(Settlements, EachRefusedSaveShowsItsSentenceOverTheDialogAndKeepsWhatWasTyped) {
  App& a = start();
  store->create_month("2026-07");
  store->update("meses", "mes", "2026-07", {{"fechado", 1}});
  std::string unreadable;
  try {
    num("12a");
  } catch (const ConversionError& e) {
    unreadable = e.what();
  }
  ASSERT_FALSE(unreadable.empty());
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
  };
  const std::string id = entry(100);
  std::string dlg = settlement_dialog(id);
  ASSERT_NE(dlg, "");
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
    ASSERT_TRUE(tk->exists(dlg));
    EXPECT_EQ(value_of(entry_of(dlg, "Data efetiva")), c.date);
    EXPECT_EQ(value_of(entry_of(dlg, "Valor principal (R$)")), c.principal);
    EXPECT_EQ(value_of(entry_of(dlg, "Motivo / observação (opcional)")), c.obs);
  }
  EXPECT_TRUE(store->all("baixas").empty());
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));
  EXPECT_FALSE(store->one("meses", "mes", "2026-02"));
  EXPECT_EQ(a.entries_section, 0);
}

TEST_F(Settlements, WithoutAccountsEverySaveAsksForOne) {
  start();
  store->con().exec("DELETE FROM contas");
  std::string dlg = settlement_dialog(entry(100));
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "");
  type(entry_of(dlg, "Valor principal (R$)"), "abc");  // even before an unreadable amount
  auto seen = press_answering(with_text(dlg, "Confirmar baixa"), "ok", dlg);
  EXPECT_EQ(seen->title, "Confira a baixa");
  EXPECT_EQ(seen->message, "Selecione uma conta.");
  EXPECT_TRUE(tk->exists(dlg));
}

TEST_F(Settlements, TwoAccountsOfOneNameSaveTheFirst) {
  start();
  const std::string twin = account("Nubank");
  std::string dlg = settlement_dialog(entry(100, "X", "saida", "Pendente", twin));
  EXPECT_EQ(value_of(entry_of(dlg, "Conta / Banco")), "Nubank");
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  ASSERT_EQ(store->all("baixas").size(), 1u);
  EXPECT_EQ(store->all("baixas")[0].get("contaId"), Value(nubank));
}

TEST_F(Settlements, CancelStoresAndRefreshesNothing) {
  App& a = start();
  std::string page = *a._current_page;
  std::string dlg = settlement_dialog(entry(100));
  tk->call({with_text(dlg, "Cancelar"), "invoke"});
  EXPECT_FALSE(tk->exists(dlg));
  EXPECT_EQ(*a._current_page, page);
  EXPECT_TRUE(store->all("baixas").empty());
  EXPECT_EQ(a.entries_section, 0);
}

// --- The whole road -----------------------------------------------------------------

TEST_F(Settlements, PartialSettlementWithInterestThenHistoryDetailsAndReversal) {
  App& a = start();
  const std::string id = entry(300, "Conta de luz ⚡", "saida", "Pendente", caixa);
  std::string page = *a._current_page;
  std::string dlg = settlement_dialog(id);
  type(entry_of(dlg, "Data efetiva"), "20/09/2026");
  type(entry_of(dlg, "Valor principal (R$)"), "100,00");
  tk->call({with_text(dlg, "Desconto, juros ou acréscimos"), "invoke"});
  type(entry_of(dlg, "Juros (R$)"), "2,50");
  type(entry_of(dlg, "Multa (R$)"), "1");
  EXPECT_EQ(summary(dlg), "R$ 103,50  |  Restante: R$ 200,00");
  type(entry_of(dlg, "Motivo / observação (opcional)"), "parcial");
  tk->call({with_text(dlg, "Confirmar baixa"), "invoke"});
  EXPECT_FALSE(tk->exists(dlg));
  EXPECT_EQ(a.entries_section, 1);
  EXPECT_NE(*a._current_page, page);  // refreshed
  Rows saved = store->all("baixas");
  ASSERT_EQ(saved.size(), 1u);
  const Row& b = saved[0];
  EXPECT_EQ(b.get("data"), Value("2026-09-20"));
  EXPECT_EQ(b.get("contaId"), Value(caixa));
  EXPECT_EQ(b.get("principal").number_or(), 100.0);
  EXPECT_EQ(b.get("juros").number_or(), 2.5);
  EXPECT_EQ(b.get("multa").number_or(), 1.0);
  EXPECT_EQ(b.get("valor").number_or(), 103.5);
  EXPECT_EQ(b.get("saldoDepois").number_or(), 200.0);
  EXPECT_EQ(b.get("observacao"), Value("parcial"));
  EXPECT_EQ(b.get("usuario"), Value("Usuário"));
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
  EXPECT_EQ(tk->call_list({h.table, "selection"}), (std::vector<std::string>{sid}));

  tk->call({button(h, "Estornar baixa"), "invoke"});
  std::string rev = dialog("Estornar baixa");
  ASSERT_NE(rev, "");
  EXPECT_NE(with_text(rev, "Estornar R$ 103,50? O saldo será recalculado."), "");
  EXPECT_EQ(tk->call({"grab", "current"}), rev);
  type(entry_of(rev, "Motivo obrigatório"), "  lançado em dobro  ");
  auto question = press_answering(with_text(rev, "Confirmar estorno"), "yes", rev);
  EXPECT_EQ(question->title, "Confirmar estorno");
  EXPECT_EQ(question->message, "A baixa permanecerá no histórico como estornada. Confirmar?");
  EXPECT_FALSE(tk->exists(rev));
  EXPECT_EQ(a.entries_section, 2);
  auto reversed = store->one("baixas", "id", sid);
  EXPECT_EQ(reversed->get("status"), Value("Estornada"));
  EXPECT_EQ(reversed->get("motivoEstorno"), Value("lançado em dobro"));
  EXPECT_EQ(reversed->get("usuarioEstorno"), Value("Usuário"));
  EXPECT_EQ(store->one("lancamentos", "id", id)->get("status"), Value("Pendente"));

  h = history();
  EXPECT_EQ(cells(h, sid).back(), "Estornada");
  select(h, sid);
  tk->call({button(h, "Ver detalhes"), "invoke"});
  win = dialog("Detalhes da baixa");
  std::vector<std::string> lines = details_lines(win);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
            (std::vector<std::string>{"Registrado por=Usuário", "Observação=parcial",
                                      "Estornada em=" + reversed->get("dataEstorno").as_text(),
                                      "Estornada por=Usuário", "Motivo=lançado em dobro"}));
  EXPECT_EQ(detail_value(win, "Situação"), "Estornada");
  EXPECT_EQ(detail_value(win, "Saldo pendente atual"), "*R$ 300,00");
  tk->call({"destroy", win});
  // A second reversal is refused on opening.
  auto already = test::answer_next_box(*tk, "ok");
  tk->call({button(h, "Estornar baixa"), "invoke"});
  EXPECT_EQ(already->title, "Já estornada");
  EXPECT_EQ(already->message, "Esta baixa já foi estornada.");
  EXPECT_EQ(dialog("Estornar baixa"), "");
}

}  // namespace
}  // namespace valtemo
