// The Dashboard, Cartões and Contas/Bancos pages and the two month actions on the real Tk,
// read back from the widgets a user sees and driven by the same invokes a click makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using Lines = std::vector<std::string>;
using test::local_noon;
using test::pump_for;

// Builds the Dashboard, cards and accounts pages on a real store and a real Tk, then reads back
// what the widgets show and compares it with literal texts, colours and stored rows. The fixture
// holds the shared state: the pinned clock and the ids of the seeded accounts and cards. A test
// writes its rows first and then opens a page, because the pages take their figures from the store
// when they are built; a later write needs a rebuild or another tab or month. The helpers walk
// from the page to its rows, from a row to its boxes and from a box to its tiles or bars, so they
// depend on the order and class of the widgets. Buttons are invoked as a click would, with the
// answer to the message box prepared beforehand.
class Dashboard : public test::PageTest {
 protected:
  // The base set-up has to run first, since the store is read right after it. The ids are kept in
  // the order the store returns the rows, and the tests rely on it: accounts[0] is the account
  // seeded with 1000, accounts[1] the one with 0, and cards[0] is the first tile and the first
  // bar.
  void SetUp() override {
    PageTest::SetUp();
    for (const auto& c : store->all("contas")) accounts.push_back(c.get("id").as_text());
    for (const auto& c : store->all("cartoes")) cards.push_back(c.get("id").as_text());
  }

  App& start(std::string_view tab = TAB_DASHBOARD, const std::string& month = "2026-09") {
    return open_page(tab, month);
  }

  // An entry written as it is, in one row (no installments); fields override the defaults.
  std::string add(Row fields) {
    // The defaults describe a pending expense of 100.00 in September 2026 with no account and no
    // card. The row goes in through the plain insert and not through add_entry, so a test can
    // store a state that the entry form would not produce, such as a text as the amount.
    Row r{{"id", uid()},          {"mes", "2026-09"},     {"data", "2026-09-05"},
          {"vencimento", "2026-09-10"}, {"tipo", "saida"}, {"categoria", "Moradia"},
          {"descricao", "Aluguel"}, {"valor", 100.0},      {"status", "Pendente"},
          {"contaId", ""},        {"cartaoId", ""},       {"parcelas", 1},
          {"parcelaAtual", 1},    {"grupoParcelamento", ""}, {"fixo", 0},
          {"observacao", ""}};
    for (const auto& [k, v] : fields) r.set(k, v);
    store->insert("lancamentos", r);
    // Read back from the row after the overrides, so an id given in the fields is the one
    // returned.
    return r.get("id").as_text();
  }
  // Selects by the stored month key, not by the entry's date. The copy test also counts on the
  // rows coming back in the order they were inserted.
  Rows month_entries(const std::string& m) { return store->all("lancamentos", "mes=?", {Value(m)}); }
  std::optional<Row> month_row(const std::string& m) { return store->one("meses", "mes", Value(m)); }

  // --- Widgets -------------------------------------------------------------------------
  std::string page() { return *app->_current_page; }
  // The page's direct rows in packing order: indicators, [warning], charts, bottom.
  std::vector<std::string> page_rows() {
    // The warning row exists only when there is something to warn about, so the charts are at
    // index 1 on a fresh database and at index 2 in the worked month. The bottom row is therefore
    // reached with back() and not by a number.
    std::vector<std::string> out;
    for (const auto& w : tk->call_list({"pack", "slaves", page()})) out.push_back(w);
    return out;
  }
  // A caption and its amount are two labels in a line of their own: their text as shown.
  bool money_line(const std::string& w) { return wclass(w) == "MoneyLine"; }
  // The parts are joined without a separator, so the space in "Falta pagar: R$ 0,00" has to come
  // from the caption label itself. A widget that is no money line gives its own text.
  std::string line_text(const std::string& w) {
    if (!money_line(w)) return cget(w, "-text");
    std::string text;
    for (const auto& l : children(w)) text += cget(l, "-text");
    return text;
  }
  // Label texts under w, in creation order (labels of Tk, not the hidden font holder).
  Lines texts(const std::string& w) {
    // A money line is reported once, joined, when the walk meets its frame; the parent test then
    // skips its two labels, which would otherwise appear a second time. A label that no geometry
    // manager has placed is left out, as the user cannot see it.
    Lines out;
    for (const auto& c : under(w)) {
      if (money_line(c)) out.push_back(line_text(c));
      if (wclass(c) == "Label" && !tk->call({"winfo", "manager", c}).empty() &&
          !money_line(tk->call({"winfo", "parent", c})))
        out.push_back(cget(c, "-text"));
    }
    return out;
  }
  std::string label_with(const std::string& w, const std::string& text) {
    for (const auto& c : under(w))
      if (wclass(c) == "Label" && cget(c, "-text") == text) return c;
    // This failure does not stop the test, which goes on with an empty widget path, so the Tcl
    // error that may follow is a consequence and not the cause.
    ADD_FAILURE() << "no label " << text;
    return {};
  }
  std::string button(const std::string& text) {
    for (const auto& w : under(page()))
      if (wclass(w) == "Button" && cget(w, "-text") == text) return w;
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // The boxes of a grid row by column.
  std::vector<std::string> grid_cells(const std::string& row) {
    // The index is the grid column and a column without a box stays an empty string. A fifth
    // column would make at() throw instead of being dropped silently.
    std::vector<std::string> out(4);
    for (const auto& c : children(row)) {
      if (tk->call({"winfo", "manager", c}) != "grid") continue;
      const auto info = tk->call_list({"grid", "info", c});
      // Tk returns the grid options as one flat list, name then value, hence the step of two.
      for (std::size_t i = 0; i + 1 < info.size(); i += 2)
        if (info[i] == "-column") out.at(std::stoul(info[i + 1])) = c;
    }
    return out;
  }
  // The due-date rows as they are made, top to bottom: text and colour. They are windows
  // of the page's canvas (the list may be taller than any one window can be).
  std::vector<std::pair<std::string, std::string>> due_rows() {
    // These rows are not children of the page, so the walk used for other widgets would miss them.
    // The canvas holds other windows too; a due row is recognised as a Label whose text has a line
    // break, as in "A pagar · 20/09/2026  Internet\nR$ 100,00 · Internet".
    const std::string& canvas = app->scroll->canvas;
    std::vector<std::pair<double, std::pair<std::string, std::string>>> placed;
    for (const auto& item : tk->call_list({canvas, "find", "all"})) {
      if (tk->call({canvas, "type", item}) != "window") continue;
      const std::string w = tk->call({canvas, "itemcget", item, "-window"});
      if (w.empty() || wclass(w) != "Label" || cget(w, "-text").find('\n') == std::string::npos)
        continue;
      const double y = std::stod(tk->call_list({canvas, "coords", item}).at(1));
      placed.push_back({y, {cget(w, "-text"), cget(w, "-fg")}});
    }
    // The canvas lists its items in stacking order, which says nothing about their place, so the
    // rows are ordered by their y coordinate.
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& p : placed) out.push_back(std::move(p.second));
    return out;
  }
  // Tiles of a tile grid: each tile's texts, background and text colour.
  struct Tile {
    Lines lines;
    // The background is the tile frame's. The text colour is overwritten for each line read, so it
    // ends as that of the tile's last line.
    std::string bg, fg;
    int row = 0, column = 0;
    // unused
    std::vector<int> sizes;
  };
  std::vector<Tile> tiles(const std::string& grid) {
    std::vector<Tile> out;
    for (const auto& t : children(grid)) {
      Tile tile;
      tile.bg = cget(t, "-bg");
      for (const auto& l : children(t)) {
        tile.lines.push_back(line_text(l));
        // In a money line the caption label, its first child, stands for the whole line when
        // colour and font size are read; the amount label beside it is not examined here.
        const std::string label = money_line(l) ? children(l).at(0) : l;
        tile.fg = cget(label, "-fg");
        tile.sizes.push_back(
            std::stoi(tk->call_list({"font", "actual", cget(label, "-font"), "-size"}).at(0)));
      }
      const auto info = tk->call_list({"grid", "info", t});
      for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
        if (info[i] == "-row") tile.row = std::stoi(info[i + 1]);
        if (info[i] == "-column") tile.column = std::stoi(info[i + 1]);
      }
      out.push_back(tile);
    }
    return out;
  }
  // The Dashboard's card tiles.
  std::vector<Tile> due_tiles() {
    // The card tiles are in the second box of the page's last row, inside the first frame of that
    // box. With no cards there is no such frame and the result is empty, which a test below relies
    // on.
    const std::string box = grid_cells(page_rows().back())[1];
    for (const auto& c : children(box))
      if (wclass(c) == "Frame") return tiles(c);
    return {};
  }
  // The tile grid of the first box of the Cartões or Contas/Bancos page.
  std::vector<Tile> page_tiles() {
    // Empty frames are passed over, so a box that has a heading but no tiles gives an empty list
    // and not a grid with no content.
    const std::string box = page_rows().at(0);
    for (const auto& c : children(box))
      if (wclass(c) == "Frame" && !children(c).empty()) return tiles(c);
    return {};
  }
  // The bars of a box: (name, amount text) pairs top to bottom, and the bars' widths.
  std::vector<std::pair<std::string, std::string>> bars(const std::string& box) {
    // A bar is drawn as two frames: one with the name and the amount as labels, and below it a
    // track with a single child, the filled part. Asking for exactly two children with a label
    // first keeps the text frames and drops the tracks and the heading.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : children(box)) {
      if (wclass(c) != "Frame" || children(c).size() != 2 || wclass(children(c)[0]) != "Label")
        continue;
      out.emplace_back(cget(children(c)[0], "-text"), cget(children(c)[1], "-text"));
    }
    return out;
  }

  // A member of the fixture, so the time is already pinned when SetUp runs. The captions of the
  // due dates depend on it: with today at 15 September, a bill due on the 15th reads "Vence hoje"
  // and one due on the 12th is overdue.
  ScopedClock clock{local_noon(2026, 9, 15)};
  std::vector<std::string> accounts, cards;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// --- A fresh database ------------------------------------------------------------------------

TEST_F(Dashboard, FreshDatabaseShowsEveryFigureAndEmptyText) {
  // A fresh store lists one month, that of the pinned clock, which is also the month that start()
  // opens by default.
  ASSERT_EQ(store->months(), Lines{"2026-09"});
  start();
  const auto rows = page_rows();
  ASSERT_EQ(rows.size(), 3u) << "no warning line without paid entries lacking an account";
  // The 1,000.00 is the opening balance of the first seeded account. With nothing pending, the
  // forecast equals the available money, and a change of 0 is worded as "não mudou" and not as a
  // rise or a fall.
  EXPECT_EQ(texts(rows[0]),
            (Lines{"Contas do mês", "R$ 0,00", "Falta pagar: R$ 0,00",
                   "Dinheiro recebido", "R$ 0,00", "Falta receber: R$ 0,00",
                   "Resultado do mês", "R$ 0,00", "Receitas e despesas do mês iguais",
                   "Dinheiro disponível", "R$ 1.000,00", "Disponível nas suas contas",
                   "Mudança no saldo", "R$ 0,00", "Seu saldo não mudou 0,00%",
                   "Saldo após as contas", "R$ 1.000,00", "Nenhuma conta pendente neste mês"}));
  const auto charts = grid_cells(rows[1]);
  EXPECT_EQ(texts(charts[0]), (Lines{"Onde gastei meu dinheiro", "Sem dados neste mês."}));
  EXPECT_EQ(texts(charts[1]), (Lines{"De onde veio meu dinheiro", "Sem dados neste mês."}));
  EXPECT_EQ(texts(charts[2]), (Lines{"Entradas e saídas do mês", "Sem dados neste mês."}));
  EXPECT_EQ(texts(charts[3]), (Lines{"Resumo das contas", "Já paguei: R$ 0,00",
                                     "Falta pagar: R$ 0,00", "Já recebi: R$ 0,00",
                                     "Falta receber: R$ 0,00"}));
  EXPECT_EQ(cget(button("Copiar contas fixas do mês anterior"), "-bg"), GREEN);
  EXPECT_EQ(cget(button("Fechar mês"), "-bg"), GREEN);
  const auto bottom = grid_cells(rows[2]);
  EXPECT_EQ(texts(bottom[0]), (Lines{"Próximos vencimentos",
                                     "Nenhuma conta ou valor a receber pendente até o fim deste mês."}));
  const auto t = due_tiles();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].lines, (Lines{"Caixa", "Vencimento: 10/09/2026", "Sem compras registradas"}));
  EXPECT_EQ(t[3].lines, (Lines{"Banco do Brasil", "Vencimento: 20/09/2026", "Sem compras registradas"}));
  // The third line has size 10 when it is a message; when it is an amount to pay it has size 18,
  // as the worked month shows.
  EXPECT_EQ(t[0].sizes, (std::vector<int>{14, 9, 10}));
  EXPECT_EQ(t[1].bg, "#8a18e8");

  app->open_tab(TAB_CARDS);
  tk->update();
  const auto ct = page_tiles();
  ASSERT_EQ(ct.size(), 4u);
  EXPECT_EQ(ct[2].lines, (Lines{"Itaú", "Limite: R$ 1.000,00", "Vencimento: dia 15", "Fatura: R$ 0,00"}));
  EXPECT_EQ(ct[2].sizes, (std::vector<int>{17, 10, 10, 19}));
  // Unlike the Dashboard's charts, which show "Sem dados neste mês." when the month has no
  // entries, the ranking keeps a bar of R$ 0,00 for a card without purchases.
  EXPECT_EQ(bars(page_rows().at(1)), (Pairs{{"Caixa", "R$ 0,00"}, {"Nubank", "R$ 0,00"},
                                           {"Itaú", "R$ 0,00"}, {"Banco do Brasil", "R$ 0,00"}}));

  app->open_tab(TAB_ACCOUNTS);
  tk->update();
  const auto at = page_tiles();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].lines, (Lines{"Carteira / Caixa", "Saldo cadastrado: R$ 1.000,00",
                                "Entradas recebidas: R$ 0,00", "Saídas pagas: R$ 0,00",
                                "Saldo acumulado: R$ 1.000,00"}));
  EXPECT_EQ(at[0].bg, DARK2);
  EXPECT_EQ(at[0].fg, "white");
  EXPECT_EQ(at[1].column, 1);
}

TEST_F(Dashboard, NoCardsAndNoAccountsLeaveTheirBoxesBare) {
  // The rows are removed before the first page is built, so no page has read them. The headings
  // must remain while the tile grids are absent; of the two tile pages, the cards page still shows
  // the empty text in its ranking.
  for (const auto& c : cards) store->remove("cartoes", "id", Value(c));
  for (const auto& a : accounts) store->remove("contas", "id", Value(a));
  start(TAB_CARDS);
  EXPECT_TRUE(page_tiles().empty());
  EXPECT_EQ(texts(page_rows().at(0)), (Lines{"Cartões do mês"}));
  EXPECT_EQ(texts(page_rows().at(1)), (Lines{"Ranking de gastos em cartões", "Sem dados neste mês."}));
  app->open_tab(TAB_ACCOUNTS);
  tk->update();
  EXPECT_EQ(texts(page_rows().at(0)), (Lines{"Contas e bancos"}));
  app->open_tab(TAB_DASHBOARD);
  tk->update();
  EXPECT_TRUE(due_tiles().empty());
}

// --- A worked month ----------------------------------------------------------------------------

class WorkedMonth : public Dashboard {
 protected:
  // The base set-up fills the account and card ids used below, so it comes first. The amounts are
  // chosen so that each group leaves its own mark in the totals: paid through an account, paid
  // without one, on a card, cancelled, settled later, and open since another year.
  void SetUp() override {
    Dashboard::SetUp();
    const std::string& a = accounts[0];  // Carteira / Caixa, 1000
    const std::string& b = accounts[1];  // Banco Principal, 0
    add({{"tipo", "entrada"}, {"descricao", "Salário"}, {"categoria", "Trabalho Fixo"},
         {"valor", 3000.0}, {"status", "Pago"}, {"contaId", a}, {"vencimento", "2026-09-05"}});
    add({{"descricao", "Aluguel"}, {"valor", 1500.0}, {"vencimento", "2026-09-10"}});
    add({{"descricao", "Mercado"}, {"categoria", "Mercado"}, {"valor", 400.0}, {"status", "Pago"},
         {"contaId", a}, {"data", "2026-09-06"}});
    add({{"descricao", "Luz"}, {"categoria", "Luz"}, {"valor", 200.0}, {"vencimento", "2026-09-15"}});
    add({{"tipo", "entrada"}, {"descricao", "Venda"}, {"categoria", "Vendas"}, {"valor", 500.0},
         {"vencimento", "2026-09-20"}});
    add({{"descricao", "Internet"}, {"categoria", "Internet"}, {"valor", 100.0},
         {"vencimento", "2026-09-20"}});
    // Settled in full in October through another account than its own.
    const std::string agua = add({{"descricao", "Água"}, {"categoria", "Água"}, {"valor", 80.0},
                                  {"vencimento", "2026-09-12"}, {"contaId", b}});
    // The date is given as the user types it, day first. Because it falls after 30 September, the
    // 80.00 is still to be paid when September is viewed and gone when October is, and the money
    // leaves the first account in October.
    store->settle(Value(agua), Value("02/10/2026"), Value(a), Value(80.0));
    add({{"descricao", "Reforma"}, {"valor", 5000.0}, {"status", "Pago"}, {"contaId", a},
         {"data", "2026-09-08"}});
    // Paid, with neither account nor card: these three are what the warning counts. They enter the
    // month's expenses and the amount already paid, 30.00 in all, but no account balance.
    for (int i = 1; i <= 3; ++i)
      add({{"descricao", "Avulso " + std::to_string(i)}, {"categoria", "Mercado"}, {"valor", 10.0},
           {"status", "Pago"}});
    add({{"tipo", "entrada"}, {"descricao", "Reembolso"}, {"categoria", "Renda Extra"},
         {"valor", 50.0}, {"vencimento", "2026-09-01"}});
    // Card purchases: pending, paid, cancelled.
    add({{"descricao", "Compra A"}, {"categoria", "Faturas"}, {"valor", 250.0}, {"cartaoId", cards[0]}});
    add({{"descricao", "Compra B"}, {"categoria", "Faturas"}, {"valor", 120.0}, {"status", "Pago"},
         {"cartaoId", cards[1]}});
    // A cancelled purchase counts as no purchase, so this card's tile must read "Sem compras
    // registradas".
    add({{"descricao", "Compra C"}, {"categoria", "Faturas"}, {"valor", 90.0},
         {"status", "Cancelado"}, {"cartaoId", cards[2]}});
    // Open since an earlier year.
    add({{"mes", "2025-03"}, {"data", "2025-03-01"}, {"vencimento", "2025-03-10"},
         {"descricao", "IPTU"}, {"valor", 300.0}});
  }
};

TEST_F(WorkedMonth, IndicatorsWarningAndColours) {
  start();
  const auto rows = page_rows();
  ASSERT_EQ(rows.size(), 4u);
  // Expenses: 1500 + 400 + 200 + 100 + 80 + 5000 + 30 + 250 + 120 = 7680, without the cancelled 90
  // and the 300 of 2025. Still to pay: 1500 + 200 + 100 + 80 + 250 + 300 = 2430, where the old 300
  // does count. Result: 3550 - 7680 = -4130. Balance: 1000 + 3000 - 400 - 5000 = -1400, a fall of
  // 2400 or 240% of the 1000 at the start. Forecast: -1400 - 2430 + 550 = -3280.
  EXPECT_EQ(texts(rows[0]),
            (Lines{"Contas do mês", "R$ 7.680,00", "Falta pagar: R$ 2.430,00",
                   "Dinheiro recebido", "R$ 3.000,00", "Falta receber: R$ 550,00",
                   "Resultado do mês", "R$ -4.130,00", "Despesas do mês maiores que as receitas",
                   "Dinheiro disponível", "R$ -1.400,00", "Disponível nas suas contas",
                   "Mudança no saldo", "R$ -2.400,00", "Seu saldo diminuiu 240,00%",
                   "Saldo após as contas", "R$ -3.280,00",
                   "Atenção: pode faltar dinheiro para as contas"}));
  // Only the result, the change and the forecast turn red; a negative balance stays dark.
  for (const auto& [value, colour] :
       std::vector<std::pair<std::string, std::string_view>>{{"R$ 7.680,00", DARK},
                                                            {"R$ 3.000,00", DARK},
                                                            {"R$ -4.130,00", RED},
                                                            {"R$ -1.400,00", DARK},
                                                            {"R$ -2.400,00", RED},
                                                            {"R$ -3.280,00", RED}})
    EXPECT_EQ(cget(label_with(rows[0], value), "-fg"), colour) << value;
  // The count is 3 and not 4: the paid card purchase has no account either, but an entry on a card
  // is not expected to name one.
  EXPECT_EQ(cget(rows[1], "-text"),
            "Atenção: 3 lançamento(s) efetivado(s) sem banco associado não entram no "
            "saldo disponível.");
  EXPECT_EQ(cget(rows[1], "-fg"), RED);
  for (const auto& card : children(rows[0])) {
    EXPECT_EQ(cget(card, "-highlightbackground"), GREEN);
    EXPECT_EQ(cget(card, "-highlightthickness"), "2");
  }
}

TEST_F(WorkedMonth, BarsAndAccountSummary) {
  start();
  const auto charts = grid_cells(page_rows()[2]);
  // Bars run from the largest to the smallest amount. Moradia is 1500 + 5000, without the 300 open
  // since 2025, which belongs to another month. Mercado is 400 + 3 × 10, and Faturas is 250 + 120,
  // without the cancelled 90.
  EXPECT_EQ(bars(charts[0]), (Pairs{{"Moradia", "R$ 6.500,00"}, {"Mercado", "R$ 430,00"},
                                    {"Faturas", "R$ 370,00"}, {"Luz", "R$ 200,00"},
                                    {"Internet", "R$ 100,00"}, {"Água", "R$ 80,00"}}));
  EXPECT_EQ(bars(charts[1]), (Pairs{{"Trabalho Fixo", "R$ 3.000,00"}, {"Vendas", "R$ 500,00"},
                                    {"Renda Extra", "R$ 50,00"}}));
  // Ordered by amount as well: the expenses come first here because 7680 is larger than 3550.
  EXPECT_EQ(bars(charts[2]), (Pairs{{"Saídas", "R$ 7.680,00"}, {"Entradas", "R$ 3.550,00"}}));
  // Already paid is 400 + 5000 + 30 + 120 = 5550. The water bill is missing from it, although its
  // entry is settled, because the settlement is dated October.
  EXPECT_EQ(texts(charts[3]), (Lines{"Resumo das contas", "Já paguei: R$ 5.550,00",
                                     "Falta pagar: R$ 2.430,00", "Já recebi: R$ 3.000,00",
                                     "Falta receber: R$ 550,00"}));
}

TEST_F(WorkedMonth, UpcomingDueDatesInOrderWithoutCardPurchases) {
  start();
  const std::string red(RED), dark(DARK);
  // The pending card purchase of 250.00 is left out, as its card's tile shows it. Red marks
  // overdue bills; an overdue receipt stays dark. The two rows of 20 September appear with
  // Internet before Venda, although they were inserted the other way round.
  EXPECT_EQ(due_rows(),
            (Pairs{{"Conta atrasada · 10/03/2025  IPTU\nR$ 300,00 · Moradia", red},
                   {"Recebimento atrasado · 01/09/2026  Reembolso\nR$ 50,00 · Renda Extra", dark},
                   {"Conta atrasada · 10/09/2026  Aluguel\nR$ 1.500,00 · Moradia", red},
                   {"Conta atrasada · 12/09/2026  Água\nR$ 80,00 · Água", red},
                   {"Vence hoje · 15/09/2026  Luz\nR$ 200,00 · Luz", dark},
                   {"A pagar · 20/09/2026  Internet\nR$ 100,00 · Internet", dark},
                   {"A receber · 20/09/2026  Venda\nR$ 500,00 · Vendas", dark}}));
  // Viewing October from a later today: the overdue entries of September are listed again;
  // the water bill, settled on 2 October, is gone.
  ScopedClock later(local_noon(2026, 8, 1));
  // With today at 1 August 2026, the dates in September are still to come, so those rows read "A
  // receber" and "A pagar" in the dark colour; the bill of March 2025 alone remains overdue.
  app->select_month("2026-10");
  tk->update();
  const auto rows = due_rows();
  // The seven rows of September less the water bill: viewed up to 31 October, its settlement of
  // the 2nd counts and nothing remains of it.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].first, "Conta atrasada · 10/03/2025  IPTU\nR$ 300,00 · Moradia");
  EXPECT_EQ(rows[1].first, "A receber · 01/09/2026  Reembolso\nR$ 50,00 · Renda Extra");
  EXPECT_EQ(rows[2].first, "A pagar · 10/09/2026  Aluguel\nR$ 1.500,00 · Moradia");
  EXPECT_EQ(rows[2].second, dark);
}

TEST_F(WorkedMonth, CardTilesAndCardsPage) {
  start();
  const auto t = due_tiles();
  ASSERT_EQ(t.size(), 4u);
  // The three possible third lines: an amount when something is pending, "Nenhuma fatura pendente"
  // when there are purchases but they are paid, and "Sem compras registradas" when the month has
  // none that count.
  EXPECT_EQ(t[0].lines, (Lines{"Caixa", "Vencimento: 10/09/2026", "R$ 250,00"}));
  EXPECT_EQ(t[0].sizes, (std::vector<int>{14, 9, 18}));
  EXPECT_EQ(t[1].lines, (Lines{"Nubank", "Vencimento: 12/09/2026", "Nenhuma fatura pendente"}));
  EXPECT_EQ(t[2].lines, (Lines{"Itaú", "Vencimento: 15/09/2026", "Sem compras registradas"}));
  // A purchase of September settled in October counts nothing in September's tile.
  for (const Row& r : month_entries("2026-09"))
    if (r.get("descricao") == Value("Compra A"))
      store->settle(r.get("id"), Value("05/10/2026"), Value(accounts[0]), Value(250.0));
  // The settlement was written straight to the store, so the page on screen still shows the old
  // amount until it is rebuilt. The tile looks at what is owed with no cut-off date, unlike the
  // list of due dates, which keeps the water bill open in September.
  rebuild();
  EXPECT_EQ(due_tiles()[0].lines.back(), "Nenhuma fatura pendente");

  app->open_tab(TAB_CARDS);
  tk->update();
  const auto ct = page_tiles();
  // The invoice is the sum of the month's purchases whether paid or not, so it stays at 250.00
  // after the settlement that emptied the Dashboard's tile.
  EXPECT_EQ(ct[0].lines.back(), "Fatura: R$ 250,00");
  EXPECT_EQ(ct[1].lines.back(), "Fatura: R$ 120,00");
  EXPECT_EQ(ct[2].lines.back(), "Fatura: R$ 0,00");
  EXPECT_EQ(bars(page_rows().at(1)), (Pairs{{"Caixa", "R$ 250,00"}, {"Nubank", "R$ 120,00"},
                                           {"Itaú", "R$ 0,00"}, {"Banco do Brasil", "R$ 0,00"}}));
}

TEST_F(WorkedMonth, AccountsPage) {
  start(TAB_ACCOUNTS);
  const auto t = page_tiles();
  ASSERT_EQ(t.size(), 2u);
  // Paid expenses are 400 + 5000 = 5400; the three without an account appear in no tile. The
  // balance is 1000 + 3000 - 5400 = -1400.
  EXPECT_EQ(t[0].lines, (Lines{"Carteira / Caixa", "Saldo cadastrado: R$ 1.000,00",
                               "Entradas recebidas: R$ 3.000,00", "Saídas pagas: R$ 5.400,00",
                               "Saldo acumulado: R$ -1.400,00"}));
  // The water bill counts under its own account; its settlement moved the other one, later.
  EXPECT_EQ(t[1].lines, (Lines{"Banco Principal", "Saldo cadastrado: R$ 0,00",
                               "Entradas recebidas: R$ 0,00", "Saídas pagas: R$ 80,00",
                               "Saldo acumulado: R$ 0,00"}));
  EXPECT_EQ(t[0].sizes, (std::vector<int>{17, 11, 11, 11, 19}));
}

// The worked balances example of the account balance rules, through the page.
TEST_F(Dashboard, AccountsPageOnTheWorkedBalancesExample) {
  // The seeded accounts go so that the example's account is the first tile.
  for (const auto& a : accounts) store->remove("contas", "id", Value(a));
  const std::string acc = uid();
  store->insert("contas", {{"id", acc}, {"nome", "Conta Exemplo"}, {"saldoInicial", 1000.0},
                           {"dataSaldo", "2026-09-01"}});
  // August needs a row of its own here, as no entry would list it; the test selects it at the end.
  store->create_month("2026-08");
  add({{"tipo", "entrada"}, {"descricao", "Receita"}, {"valor", 500.0}, {"status", "Pago"},
       {"contaId", acc}, {"data", "2026-09-05"}});
  add({{"descricao", "Compra no cartão"}, {"valor", 200.0}, {"status", "Pago"}, {"contaId", acc},
       {"cartaoId", cards[0]}, {"data", "2026-09-06"}});
  const std::string bill = add({{"descricao", "Conta"}, {"valor", 100.0}, {"contaId", acc}});
  // The last argument adds 5.00 to what is paid, so 105.00 leaves the account while the entry
  // itself remains one of 100.00. The page shows both: 100.00 as paid expenses, and a balance
  // lowered by 105.00.
  store->settle(Value(bill), Value("10/09/2026"), Value(acc), Value(100.0), Value(0), Value(5.0));
  store->insert("ajustes_contas", {{"id", uid()}, {"contaId", acc}, {"data", "2026-09-15"},
                                   {"valor", -20.0}, {"descricao", "Conciliação de saldo"}});
  start(TAB_ACCOUNTS);
  // The balance is 1000 + 500 - 105 - 20 = 1375. The card purchase of 200.00 names the account but
  // changes neither its expenses nor its balance, because it is on a card.
  EXPECT_EQ(page_tiles().at(0).lines,
            (Lines{"Conta Exemplo", "Saldo cadastrado: R$ 1.000,00", "Entradas recebidas: R$ 500,00",
                   "Saídas pagas: R$ 100,00", "Saldo acumulado: R$ 1.375,00"}));
  app->select_month("2026-08");
  tk->update();
  // The registered balance is dated 1 September, so at 31 August the account does not count yet
  // and its accumulated balance is 0, while the registered amount is still shown.
  EXPECT_EQ(page_tiles().at(0).lines,
            (Lines{"Conta Exemplo", "Saldo cadastrado: R$ 1.000,00", "Entradas recebidas: R$ 0,00",
                   "Saídas pagas: R$ 0,00", "Saldo acumulado: R$ 0,00"}));
}

TEST_F(Dashboard, LongAmountsWrapInsideTheirTilesOnBothPages) {
  store->update("contas", "id", Value(accounts[0]), {{"saldoInicial", -123456789012.34}});
  // With the two seeded accounts this makes five, so the tiles fill a row of four and start
  // another, which gives them their narrowest share of the page.
  for (int i = 0; i < 3; ++i)
    store->insert("contas", {{"id", uid()}, {"nome", "Conta " + std::to_string(i)},
                             {"saldoInicial", 0.0}, {"dataSaldo", ""}});
  store->update("cartoes", "id", Value(cards[0]), {{"nome", "Cartão de nome bem comprido demais"}});
  for (std::string_view tab : {TAB_ACCOUNTS, TAB_CARDS}) {
    SCOPED_TRACE(std::string(tab));
    start(tab);
    test::pump_for(100);  // the tiles' sizes settle once their labels have wrapped
    const std::string box = page_rows().at(0);
    std::string grid;
    for (const auto& c : children(box))
      if (wclass(c) == "Frame" && !children(c).empty()) grid = c;
    ASSERT_FALSE(grid.empty());
    const std::string tile = children(grid).at(0);
    // Up to four tiles share a row equally, each with 5 pixels on either side.
    const int columns = static_cast<int>(std::min<std::size_t>(4, children(grid).size()));
    // The room left for text: the tile's share of the grid, less 5 pixels of margin and the inner
    // padding on both sides. A grid of 1000 pixels with four columns and a padding of 14 leaves
    // 250 - 10 - 28 = 212. The check below allows one pixel more, for the pixels that the
    // whole-number division drops.
    const int inside = std::stoi(tk->call({"winfo", "width", grid})) / columns - 10 -
                       2 * std::stoi(cget(tile, "-padx"));
    for (const auto& l : children(tile)) {
      // The whole text is kept, and no line of it is wider than the tile's inside.
      EXPECT_LE(std::stoi(tk->call({"winfo", "reqwidth", l})), inside + 1) << line_text(l);
      // Once a text wraps, its label must still sit at the left edge, and in a money line that
      // holds for the caption and the amount separately.
      for (const auto& part : money_line(l) ? children(l) : std::vector<std::string>{l})
        EXPECT_EQ(cget(part, "-anchor"), "w");
    }
  }
}

// Every figure and heading whole at the smallest, the default and a wide window: texts
// wrap within their card, an amount is never split from its "R$", a caption keeps its
// amount on its line while both fit.
TEST_F(Dashboard, TextsAreNeverCutAtAnyWidth) {
  const std::string& a = accounts[0];  // Carteira / Caixa, 1000
  add({{"descricao", "Aluguel"}, {"valor", 2115.40}});
  add({{"tipo", "entrada"}, {"descricao", "Salário"}, {"valor", 1387.60}, {"status", "Pago"},
       {"contaId", a}});
  add({{"tipo", "entrada"}, {"descricao", "Venda"}, {"valor", 123456.78}});
  // The large balance is dated 1 October, so it gives the accounts page a long figure without
  // touching September's totals. The change stays 1387.60 on an opening 1000.00, the 138,76%
  // expected below.
  for (int i = 0; i < 3; ++i)
    store->insert("contas", {{"id", uid()}, {"nome", "Conta " + std::to_string(i)},
                             {"saldoInicial", i == 0 ? 1234567.89 : 0.0},
                             {"dataSaldo", i == 0 ? "2026-10-01" : ""}});
  store->update("cartoes", "id", Value(cards[0]), {{"limite", 123456.78}});

  auto number = [&](const std::string& w, const char* what) {
    return std::stoi(tk->call({"winfo", what, w}));
  };
  for (std::string_view tab : {TAB_DASHBOARD, TAB_ACCOUNTS, TAB_CARDS}) {
    start(tab);
    // The upcoming due dates are made and wrapped by a list of their own.
    std::string due;
    if (tab == TAB_DASHBOARD) {
      due = grid_cells(page_rows().back())[0];
      EXPECT_EQ(texts(page_rows()[0]).at(2), "Falta pagar: R$ 2.115,40");
      EXPECT_EQ(texts(page_rows()[0]).at(14), "Seu saldo aumentou 138,76%");
    }
    for (int width : {1040, 1320, 1920}) {
      SCOPED_TRACE(std::string(tab) + " at " + std::to_string(width));
      // The window is resized with the page already built, so this also covers the wrapping being
      // worked out again for a new width.
      tk->call({"wm", "geometry", ".", std::to_string(width) + "x900"});
      test::pump_for(150);  // wrapped lines settle the cards' heights
      // Counts the widgets examined, so that a page that shows nothing cannot pass by having
      // nothing to check.
      int checked = 0;
      for (const auto& w : under(page())) {
        const std::string cls = wclass(w);
        if ((cls != "Label" && cls != "Button") || number(w, "ismapped") == 0) continue;
        // Leaves out the box of due dates and what is inside it. The dot added to both paths stops
        // one name from matching as the start of another, as ".a.b1" would match ".a.b10".
        if (!due.empty() && (w + ".").rfind(due + ".", 0) == 0) continue;
        const std::string text = cget(w, "-text");
        ++checked;
        // Shown whole: as wide and as tall as its text asks.
        EXPECT_GE(number(w, "width"), number(w, "reqwidth")) << text;
        EXPECT_GE(number(w, "height"), number(w, "reqheight")) << text;
        const std::string parent = tk->call({"winfo", "parent", w});
        // The size checks alone would pass for a label that runs past its card, so its right edge
        // is compared with the parent's width.
        EXPECT_LE(number(w, "x") + number(w, "width"), number(parent, "width")) << text;
        // An amount is a text of its own (its caption beside it), kept on one line.
        EXPECT_TRUE(text.find("R$") == std::string::npos || text.rfind("R$ ", 0) == 0) << text;
        if (text.rfind("R$ ", 0) == 0) {
          // The height of a single line: with a line space of 20, a vertical padding of 1 and no
          // border it is 22, while an amount broken over two lines would ask for 42.
          const int line = std::stoi(tk->call({"font", "metrics", cget(w, "-font"), "-linespace"}));
          EXPECT_EQ(number(w, "reqheight"),
                    line + 2 * (std::stoi(cget(w, "-pady")) + std::stoi(cget(w, "-bd"))))
              << text;
        }
      }
      EXPECT_GT(checked, 20);
      // Wide enough, every caption has its amount beside it.
      if (width != 1920) continue;
      for (const auto& w : under(page())) {
        if (!money_line(w)) continue;
        const std::string caption = children(w).at(0), amount = children(w).at(1);
        // Caption and amount may differ in font and so in height, so their tops need not be equal.
        // A difference under half the caption's height means they share a line; an amount moved
        // below would be about a whole line lower.
        EXPECT_LT(std::abs(number(caption, "y") - number(amount, "y")),
                  number(caption, "height") / 2)
            << line_text(w);
      }
    }
  }
}

// Wrapping a text changes what its card asks for, and a uniform grid hands its spare
// pixels round by that: the page still comes to rest at every width, pixel by pixel.
TEST_F(WorkedMonth, WrappedTextsComeToRestAtEveryWidth) {
  start();
  bool stuck = false;
  // Should layout chase itself, only taking the page away ends the round of events.
  const std::string watchdog = tk->after(5000, [&] {
    stuck = true;
    tk->call({"destroy", page()});
  });
  // Seven widths in a row from each start, 1040 to 1046 for instance, so the pixels left over when
  // the width is shared among up to seven columns take each possible value.
  for (int first : {1040, 1317, 1917})
    for (int width = first; width < first + 7 && !stuck; ++width) {
      tk->call({"wm", "geometry", ".", std::to_string(width) + "x900"});
      tk->update();
      tk->update();
    }
  // Still pending when the widths went through in time; left in place, it could destroy the page
  // during the checks that follow.
  tk->after_cancel(watchdog);
  // Has to stop the test here, because after the watchdog has fired there is no page to read.
  ASSERT_FALSE(stuck);
  for (const auto& w : under(page())) {
    if (wclass(w) != "Label" || std::stoi(tk->call({"winfo", "ismapped", w})) == 0) continue;
    EXPECT_GE(std::stoi(tk->call({"winfo", "width", w})),
              std::stoi(tk->call({"winfo", "reqwidth", w})) - 2)
        << cget(w, "-text");
  }
}

// --- Card tiles: colours, due days, stored values the registries never write --------------------

TEST_F(Dashboard, CardTileColoursAndDueDays) {
  for (const auto& c : cards) store->remove("cartoes", "id", Value(c));
  struct Case {
    Value cor, vencimento;
    std::string bg, fg, feb_due, mar_due, page_day;
  };
  // A due day beyond the month's end falls on its last day: 31 gives 28/02/2026 and 31/03/2026. A
  // whole number stored as text is accepted. What is no day of a month (a word, 0, 12.5 or 45)
  // becomes day 10. A colour has to be a # and six hexadecimal digits, or the default green is
  // used; the text is dark on the light backgrounds and white on the others.
  const std::vector<Case> cases = {
      {"#FFFF71", 31, "#FFFF71", "#17291e", "28/02/2026", "31/03/2026", "dia 31"},
      {"#0066cc", 5, "#0066cc", "white", "05/02/2026", "05/03/2026", "dia 5"},
      {"#F8DA45", 29, "#F8DA45", "#17291e", "28/02/2026", "29/03/2026", "dia 29"},
      // Restored values: a colour Tk would refuse, a due day that is no day.
      {"blue", "31", "#006b2b", "white", "28/02/2026", "31/03/2026", "dia 31"},
      {"#12345", "abc", "#006b2b", "white", "10/02/2026", "10/03/2026", "dia 10"},
      {Value(), 0, "#006b2b", "white", "10/02/2026", "10/03/2026", "dia 10"},
      {"#ffffff", 12.5, "#ffffff", "#17291e", "10/02/2026", "10/03/2026", "dia 10"},
      {"[exec rm]", 45, "#006b2b", "white", "10/02/2026", "10/03/2026", "dia 10"},
  };
  int n = 0;
  // The initialisers in braces are evaluated from left to right, so n has already grown when the
  // limit is chosen. It equals 5 for the card named "Cartão 4", which is why page[4] is the one
  // checked for a limit of R$ 0,00.
  for (const auto& c : cases)
    store->insert("cartoes", {{"id", uid()}, {"nome", "Cartão " + std::to_string(n++)},
                              {"limite", n == 5 ? Value("muito") : Value(1000.0)},
                              {"vencimento", c.vencimento}, {"cor", c.cor}});
  // Both months need a row to be listed, as no entry belongs to them.
  store->create_month("2026-02");
  store->create_month("2026-03");
  start(TAB_DASHBOARD, "2026-02");
  auto feb = due_tiles();
  ASSERT_EQ(feb.size(), cases.size());
  app->select_month("2026-03");
  tk->update();
  auto mar = due_tiles();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(feb[i].bg, cases[i].bg);
    EXPECT_EQ(feb[i].fg, cases[i].fg);
    EXPECT_EQ(feb[i].lines.at(1), "Vencimento: " + cases[i].feb_due);
    EXPECT_EQ(mar[i].lines.at(1), "Vencimento: " + cases[i].mar_due);
    // Four tiles to a row: the sixth card, index 5, is in row 1 and column 1.
    EXPECT_EQ(feb[i].row, static_cast<int>(i / 4));
    EXPECT_EQ(feb[i].column, static_cast<int>(i % 4));
  }
  app->open_tab(TAB_CARDS);
  tk->update();
  const auto page = page_tiles();
  ASSERT_EQ(page.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page[i].bg, cases[i].bg);
    EXPECT_EQ(page[i].fg, cases[i].fg);
    // The cards page shows the day as registered, not fitted to the month: "dia 31" even where the
    // Dashboard shows the 28th.
    EXPECT_EQ(page[i].lines.at(2), "Vencimento: " + cases[i].page_day);
  }
  EXPECT_EQ(page[4].lines.at(1), "Limite: R$ 0,00");
}

TEST_F(Dashboard, CardsWithOneNameShareOneBar) {
  store->update("cartoes", "id", Value(cards[2]), {{"nome", "Caixa"}});
  add({{"valor", 70.0}, {"cartaoId", cards[0]}});
  add({{"valor", 30.0}, {"cartaoId", cards[2]}});
  // A purchase on a card that does not exist and an income on a card both stay out of the ranking;
  // otherwise the second bar would show R$ 500,00.
  add({{"valor", 999.0}, {"cartaoId", "gone"}});
  add({{"tipo", "entrada"}, {"valor", 500.0}, {"cartaoId", cards[1]}});
  start(TAB_CARDS);
  EXPECT_EQ(page_tiles().size(), 4u);
  // The bars are kept by name: the later card's 30.00 takes the place of the 70.00 and is not
  // added to it, and the bar keeps the first card's position. The tiles are not merged, so there
  // are still four.
  EXPECT_EQ(bars(page_rows().at(1)),
            (Pairs{{"Caixa", "R$ 30,00"}, {"Nubank", "R$ 0,00"}, {"Banco do Brasil", "R$ 0,00"}}));
}

// Values a restored backup may hold and the registries never write: every page is built.
TEST_F(Dashboard, StoredValuesTheRegistriesNeverWriteStillBuildEveryPage) {
  // Brackets, dollar signs, braces and backslashes mean something to Tcl. The text must reach the
  // widgets as a plain argument; if it were evaluated as a script, the command in brackets would
  // create the file whose absence is checked at the end.
  const std::string odd = "[exec touch /tmp/valtemo-pwned] $x {a} \\ % 🏠";
  add({{"descricao", odd}, {"categoria", 42}, {"valor", "5"}, {"vencimento", "lixo"},
       {"contaId", 7}, {"cartaoId", ""}});
  add({{"descricao", "Sem valor"}, {"valor", "abc"}, {"status", "Pago"}, {"contaId", 3.5}});
  store->update("cartoes", "id", Value(cards[0]),
                {{"limite", "sem limite"}, {"vencimento", "dia"}, {"cor", "red"}, {"nome", odd}});
  store->update("contas", "id", Value(accounts[0]), {{"saldoInicial", "x"}, {"nome", 12}});
  for (std::string_view tab : {TAB_DASHBOARD, TAB_CARDS, TAB_ACCOUNTS}) {
    SCOPED_TRACE(std::string(tab));
    start(tab);
    test::pump_for(100);  // the tiles' sizes settle once their labels have wrapped
    EXPECT_FALSE(texts(page()).empty());
    // The next tab is then built by a new application, with nothing left over from the page
    // before.
    app.reset();
  }
  start();
  bool listed = false;
  // An entry whose due date is not a date must still be listed, with its description unchanged.
  for (const auto& [text, colour] : due_rows()) listed |= text.find(odd) != std::string::npos;
  EXPECT_TRUE(listed);
  EXPECT_EQ(due_tiles().at(0).lines.at(0), odd);
  EXPECT_EQ(due_tiles().at(0).bg, DARK2);
  EXPECT_FALSE(std::filesystem::exists("/tmp/valtemo-pwned"));
}

// The bar list's divisor is the largest amount even when that amount is infinite (a stored
// value the registries never write): it alone fills its track.
TEST_F(Dashboard, AnInfiniteLargestAmountAloneFillsItsTrack) {
  start();
  const std::string box = app->box(page());
  app->bars(box, {{"A", 5.0}, {"B", std::numeric_limits<double>::infinity()}, {"C", 0.0}});
  std::vector<double> widths;
  for (const auto& c : children(box)) {
    // Frames with a single child are the tracks; that child is the filled part, placed with a
    // width relative to the track.
    if (children(c).size() != 1) continue;
    const auto place = tk->call_list({"place", "info", children(c)[0]});
    for (std::size_t k = 0; k + 1 < place.size(); k += 2)
      if (place[k] == "-relwidth") widths.push_back(std::stod(place[k + 1]));
  }
  // The bars come sorted, so B is first. For the others the share is 0, as 5 divided by infinity
  // is, and a floor of 0.008 keeps a sliver visible. Infinity divided by itself is not a number,
  // so the full width of 1 for B cannot come from the plain division.
  EXPECT_EQ(widths, (std::vector<double>{1, 0.008, 0.008}));
}

// --- Closing the month ------------------------------------------------------------------------------

TEST_F(Dashboard, ClosingTheMonthCreatesTheNextAndRefusesASecondClose) {
  start();
  // The answer is prepared before the click, because the invoke does not return while the message
  // box waits.
  auto no = test::answer_next_box(*tk, "no");
  tk->call({button("Fechar mês"), "invoke"});
  tk->update();
  ASSERT_TRUE(no->shown);
  EXPECT_EQ(no->title, "Confirmar");
  EXPECT_EQ(no->message, "Fechar este mês?");
  // Answering no must leave both months alone: September open and October not created.
  EXPECT_FALSE(truthy(month_row("2026-09")->get("fechado")));
  EXPECT_FALSE(month_row("2026-10"));

  auto yes = test::answer_next_box(*tk, "yes");
  tk->call({button("Fechar mês"), "invoke"});
  tk->update();
  ASSERT_TRUE(yes->shown);
  EXPECT_TRUE(truthy(month_row("2026-09")->get("fechado")));
  ASSERT_TRUE(month_row("2026-10"));
  EXPECT_EQ(month_row("2026-10")->get("fechado"), Value(0));
  // The new month's own opening balance is 0; the 1,000.00 held by the accounts is not carried
  // into it.
  EXPECT_EQ(month_row("2026-10")->get("saldoInicial").number_or(-1), 0.0);
  EXPECT_EQ(app->month, "2026-09");
  EXPECT_EQ(store->months(), (Lines{"2026-09", "2026-10"}));

  // Two boxes this time: the confirmation comes first even for a closed month, and the refusal
  // follows the yes.
  auto boxes = test::answer_boxes(*tk, {"yes", "ok"});
  tk->call({button("Fechar mês"), "invoke"});
  tk->update();
  ASSERT_TRUE(boxes[1]->shown);
  EXPECT_EQ(boxes[1]->title, "Não foi possível concluir");
  EXPECT_EQ(boxes[1]->message, "Este mês já está fechado.");
}

TEST_F(Dashboard, ClosingKeepsAnExistingNextMonthAndCrossesTheYear) {
  store->create_month("2026-12");
  // A next month that already exists must come through the closing untouched, so it is given two
  // values that a newly created row would not have: a balance of 77 and the closed mark.
  store->create_month("2026-10", Value(77.0));
  store->update("meses", "mes", Value("2026-10"), {{"fechado", 1}});
  store->close_month("2026-09");
  EXPECT_EQ(month_row("2026-10")->get("saldoInicial").number_or(), 77.0);
  EXPECT_TRUE(truthy(month_row("2026-10")->get("fechado")));
  store->close_month("2026-12");
  ASSERT_TRUE(month_row("2027-01"));
  EXPECT_FALSE(truthy(month_row("2027-01")->get("fechado")));
}

TEST_F(Dashboard, ClosingAMonthListedOnlyThroughItsEntries) {
  add({{"mes", "2026-11"}, {"data", "2026-11-02"}, {"vencimento", "2026-11-02"}});
  // The month is listed because an entry carries its key, but it has no row to mark as closed.
  // Closing therefore has to create that row as well as the one for December.
  ASSERT_FALSE(month_row("2026-11"));
  start(TAB_DASHBOARD, "2026-11");
  auto yes = test::answer_next_box(*tk, "yes");
  tk->call({button("Fechar mês"), "invoke"});
  tk->update();
  ASSERT_TRUE(yes->shown);
  ASSERT_TRUE(month_row("2026-11"));
  EXPECT_TRUE(truthy(month_row("2026-11")->get("fechado")));
  ASSERT_TRUE(month_row("2026-12"));
  EXPECT_FALSE(truthy(month_row("2026-12")->get("fechado")));
}

// --- Copying the fixed entries ------------------------------------------------------------------------

TEST_F(Dashboard, CopyingFixedEntries) {
  store->create_month("2026-08");
  // Dated the 31st and already paid, to show that the copy moves to 30 September and starts again
  // as pending.
  add({{"mes", "2026-08"}, {"data", "2026-08-31"}, {"vencimento", "2026-08-31"},
       {"descricao", "Academia"}, {"fixo", 1}, {"status", "Pago"}, {"contaId", accounts[0]},
       {"observacao", "mensal"}});
  add({{"mes", "2026-08"}, {"data", "2026-08-10"}, {"vencimento", "2026-08-10"},
       {"descricao", "Streaming"}, {"fixo", 1}, {"status", "Cancelado"}, {"tipo", "saida"}});
  add({{"mes", "2026-08"}, {"descricao", "Avulsa"}, {"fixo", 0}});
  // A fixed installment series: its second installment is already in September.
  Row series{{"data", "2026-08-20"}, {"vencimento", "2026-08-20"}, {"tipo", "saida"},
             {"categoria", "Educação"}, {"descricao", "Curso"}, {"valor", 300.0},
             {"status", "Pendente"}, {"contaId", ""}, {"cartaoId", ""}, {"parcelas", 3},
             {"fixo", 1}, {"observacao", ""}};
  store->add_entry(series);
  // Three installments from 20 August put the second one in September, so the series must not be
  // copied there again.
  ASSERT_EQ(month_entries("2026-09").size(), 1u);
  start();

  auto box = test::answer_next_box(*tk, "ok");
  tk->call({button("Copiar contas fixas do mês anterior"), "invoke"});
  tk->update();
  ASSERT_TRUE(box->shown);
  EXPECT_EQ(box->title, "Concluído");
  // The two are Academia and Streaming, the latter although it was cancelled in August. The entry
  // that is not fixed and the series already present are not counted.
  EXPECT_EQ(box->message, "2 lançamento(s) fixo(s) copiado(s).");
  const Rows sep = month_entries("2026-09");
  // The installment that was there first, then the two copies, which is why the copies are read at
  // indices 1 and 2.
  ASSERT_EQ(sep.size(), 3u);
  const Row& gym = sep[1];
  EXPECT_EQ(gym.get("descricao"), Value("Academia"));
  EXPECT_EQ(gym.get("mes"), Value("2026-09"));
  EXPECT_EQ(gym.get("data"), Value("2026-09-30"));
  EXPECT_EQ(gym.get("vencimento"), Value("2026-09-30"));
  EXPECT_EQ(gym.get("status"), Value("Pendente"));
  EXPECT_EQ(gym.get("contaId"), Value(accounts[0]));
  EXPECT_EQ(gym.get("observacao"), Value("mensal"));
  EXPECT_EQ(gym.get("fixo"), Value(1));
  // A copy stands alone: one installment, in no group.
  EXPECT_EQ(gym.get("parcelas"), Value(1));
  EXPECT_EQ(gym.get("grupoParcelamento"), Value(""));
  EXPECT_EQ(sep[2].get("descricao"), Value("Streaming"));
  EXPECT_EQ(sep[2].get("status"), Value("Pendente"));
  // The page was rebuilt: the copies are among the due dates (beside August's open entries).
  int copies_listed = 0;
  // The year and two spaces before the name tie the match to the row's first line. August's
  // originals cannot be counted by mistake, since one is paid and the other cancelled.
  for (const auto& [text, colour] : due_rows())
    copies_listed += text.find("2026  Academia") != std::string::npos ||
                     text.find("2026  Streaming") != std::string::npos;
  EXPECT_EQ(copies_listed, 2);

  auto again = test::answer_next_box(*tk, "ok");
  tk->call({button("Copiar contas fixas do mês anterior"), "invoke"});
  tk->update();
  EXPECT_EQ(again->message, "0 lançamento(s) fixo(s) copiado(s).");
  EXPECT_EQ(month_entries("2026-09").size(), 3u);

  store->update("meses", "mes", Value("2026-09"), {{"fechado", 1}});
  // With the copy removed, August again has something to offer, so the two rows left at the end
  // show that the closed month refused it and not that there was nothing to copy.
  store->remove("lancamentos", "id", gym.get("id"));
  rebuild();
  auto closed = test::answer_next_box(*tk, "ok");
  tk->call({button("Copiar contas fixas do mês anterior"), "invoke"});
  tk->update();
  EXPECT_EQ(closed->title, "Mês fechado");
  EXPECT_EQ(closed->message, "Reabra o mês antes de copiar lançamentos.");
  EXPECT_EQ(month_entries("2026-09").size(), 2u);
}

TEST_F(Dashboard, CopyingIntoJanuaryAndAFebruaryThatClampsTheDay) {
  store->create_month("2026-12");
  store->create_month("2027-01");
  add({{"mes", "2026-12"}, {"data", "2026-12-31"}, {"vencimento", "2026-12-31"},
       {"descricao", "Seguro"}, {"fixo", 1}});
  EXPECT_EQ(store->copy_fixed("2027-01"), std::optional<int>(1));
  EXPECT_EQ(store->copy_fixed("2027-02"), std::optional<int>(1));
  // The day comes from the previous month's copy and not from the first entry: 31 December gives
  // 31 January, then 28 February, and from there 28 March.
  EXPECT_EQ(store->copy_fixed("2027-03"), std::optional<int>(1));
  EXPECT_EQ(month_entries("2027-02").at(0).get("vencimento"), Value("2027-02-28"));
  EXPECT_EQ(month_entries("2027-03").at(0).get("vencimento"), Value("2027-03-28"));
  // A previous month without entries gives a count of 0, not an empty result.
  EXPECT_EQ(store->copy_fixed("2028-05"), std::optional<int>(0));
}

TEST_F(Dashboard, FailedCopyOrCloseWritesNothing) {
  store->create_month("2026-08");
  add({{"mes", "2026-08"}, {"descricao", "Primeira"}, {"fixo", 1}});
  add({{"mes", "2026-08"}, {"descricao", "Segunda"}, {"fixo", 1}});
  // Created after the two originals are stored, so it stops just the copy of the second. The first
  // copy has been inserted by then, and September being empty afterwards shows that it was rolled
  // back.
  store->con().exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON lancamentos WHEN NEW.descricao = 'Segunda' "
      "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  start();
  auto box = test::answer_next_box(*tk, "ok");
  tk->call({button("Copiar contas fixas do mês anterior"), "invoke"});
  tk->update();
  EXPECT_EQ(box->title, "Não foi possível concluir");
  EXPECT_TRUE(month_entries("2026-09").empty());

  store->con().exec(
      "CREATE TRIGGER refuse_next BEFORE INSERT ON meses WHEN NEW.mes = '2026-10' "
      "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");
  // Called on the store itself so that the error reaches the test. Failing to insert October must
  // also undo the closed mark on September.
  EXPECT_ANY_THROW(store->close_month("2026-09"));
  EXPECT_FALSE(truthy(month_row("2026-09")->get("fechado")));
}

// --- The long list of due dates -------------------------------------------------------------------------

TEST_F(Dashboard, DueDatesAreMadeAsThePageScrolls) {
  const int n = 400;
  // One transaction for the 400 inserts, instead of a commit for each.
  store->transaction([&] {
    for (int i = 0; i < n; ++i) {
      // Due dates in reverse order of insertion: the list must sort them.
      const int day = 28 - (i % 28);
      char venc[16];
      std::snprintf(venc, sizeof venc, "2026-09-%02d", day);
      add({{"descricao", "Conta " + std::to_string(i)}, {"vencimento", std::string(venc)},
           {"valor", 1.0 + i}});
    }
  });
  tk->call({"wm", "geometry", ".", "1200x800"});
  start();
  pump_for(100);
  const std::size_t first = due_rows().size();
  EXPECT_GT(first, 5u);
  // Far fewer than 400: rows are made for the part of the list near the view, and the rest wait
  // until the page is scrolled.
  EXPECT_LT(first, 80u);
  // Scrolling down page by page makes the rows that come into view, in the same order,
  // until every row has shown.
  std::vector<std::string> seen;
  // The rows are read before each scroll, so those of the first view are included. The limit of
  // 400 steps ends the loop even if the bottom is not reached, and the count below then fails.
  for (int step = 0; step < 400; ++step) {
    for (const auto& [text, colour] : due_rows())
      if (std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(text);
    const auto view = tk->call_list({app->scroll->canvas, "yview"});
    if (std::stod(view.at(1)) >= 1.0) break;
    tk->call({app->scroll->canvas, "yview", "scroll", 1, "pages"});
    tk->update();
  }
  // Each row once (told apart by its description, "Conta 17"), met in date order.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
  std::string previous;
  for (const auto& text : seen) {
    // The length is taken from the string because the middle dot is two bytes in UTF-8, which
    // makes the separator four bytes long and not three.
    const std::string date = text.substr(text.find(" · ") + std::string(" · ").size(), 10);
    // Year, month and day in that order make the text comparison a comparison of dates:
    // "10/09/2026" becomes "20260910". Equal dates are allowed, as the 400 rows share 28 days.
    const std::string iso = date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2);
    EXPECT_LE(previous, iso);
    previous = iso;
  }
  // Another tab's scrolling never grows the hidden Dashboard.
  app->refresh();
  tk->update();
  const std::size_t rebuilt = due_rows().size();
  app->open_tab(TAB_ENTRIES);
  tk->update();
  // A tall frame gives the entries page something to scroll on the canvas that the tabs share, so
  // the Dashboard's list is tested against scroll events that are not its own.
  const std::string tall = page() + ".tall";
  tk->call({"frame", tall, "-height", 4000});
  tk->call({"pack", tall});
  tk->update();
  tk->call({app->scroll->canvas, "yview", "moveto", 1.0});
  tk->update();
  pump_for(60);
  tk->call({app->scroll->canvas, "yview", "moveto", 0.5});
  tk->update();
  app->open_tab(TAB_DASHBOARD);
  tk->update();
  // Shown again, it makes the rows near its view, one fewer or more as its wrapped texts
  // settle the page's height, but none for the other tab's scrolling.
  EXPECT_LE(due_rows().size(), rebuilt + 1);
  // The one is added on this side because the sizes are unsigned, and subtracting it from a count
  // of zero would wrap round to a huge number.
  EXPECT_GE(due_rows().size() + 1, rebuilt);
}

}  // namespace
}  // namespace valtemo

