// Texts of any length and lists of any count on the real Tk under Xvfb: X cannot make a
// window larger than 32,767 pixels (it answers BadAlloc and the program ends), and a text
// taller than the screen could not be read anyway.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "shell/scroll.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using test::local_noon;
using test::pump_for;
using test::pump_until;

// The bound is inclusive: a window of exactly this size passes. It has the type std::stoll
// returns, so sizes read from Tk compare with it directly.
constexpr long long X_LIMIT = 32767;

// About 100,000 characters of words, accents and emoji.
std::string huge(const std::string& word) {
  // size() counts bytes, not characters: an accented letter takes two and an emoji four. With
  // "Banco" one round adds 5 + 35 = 40 bytes, so the loop ends after 2,500 rounds at exactly
  // 100,000. Other words overshoot a little.
  std::string s;
  while (s.size() < 100000) s += word + " Conta de luz atrasada 💰 ação ";
  // The text starts with the word itself, without a blank before it; the tests that check how a
  // heading, a reason or a message begins rely on that.
  return s;
}

// Fills the store with one account, card, category and settlement and two entries, all with huge
// texts, before a page is opened. Each test then opens a view on them, lets Tk lay it out and
// passes the window to expect_within_limits; shows_cut tells whether a cut text is marked.
class LongTexts : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Emptied so that the rows added below are the sole ones of their tables. The record editor
    // test takes row 0 of a table and counts on it being the one with the long name.
    for (const char* t : {"meses", "lancamentos", "baixas", "ajustes_contas", "categorias",
                          "cartoes", "contas"})
      store->con().exec(std::string("DELETE FROM ") + t);
    store->create_month("2026-09");
    // Set before entry() and the settlement below, which both store it as their contaId.
    account_ = uid();
    store->insert("contas", {{"id", account_}, {"nome", huge("Banco")}, {"saldoInicial", 10.0},
                             {"dataSaldo", ""}});
    store->insert("categorias", {{"id", uid()}, {"nome", huge("Moradia")}, {"icone", "🏠"},
                                 {"tipo", "saida"}});
    store->insert("cartoes", {{"id", uid()}, {"nome", huge("Cartão")}, {"limite", 100.0},
                              {"vencimento", 10}, {"cor", "#0066cc"}});
    // The pending entry is edited, settled and partly reversed in the tests; the paid one is there
    // to be the entry the settlement belongs to.
    pending_ = entry("Pendente");
    paid_ = entry("Pago");
    settlement_ = uid();
    // A reversed settlement carries two more long texts, the note and the reason, and the details
    // window has to fit both on the screen.
    store->insert("baixas", {{"id", settlement_},
                             {"lancamentoId", paid_},
                             {"data", "2026-09-12"},
                             {"contaId", account_},
                             {"principal", 100.0},
                             {"desconto", 0.0},
                             {"valor", 100.0},
                             {"criadoEm", "2026-09-12T08:00:00"},
                             {"status", "Estornada"},
                             {"saldoDepois", 0.0},
                             {"observacao", huge("Observação")},
                             {"motivoEstorno", huge("Motivo")},
                             {"dataEstorno", "2026-09-13T09:00:00"},
                             {"usuarioEstorno", "Usuário"}});
  }
  void TearDown() override {
    // Dialogs go first, while the page that opened them still stands. The update at the end runs
    // the events the teardown leaves behind, so that they do not reach the next test.
    close_dialogs();
    PageTest::TearDown();
    tk->update();
  }

  // Stores one expense of 100.0 due on 2026-09-10 with three huge texts and returns its id.
  // account_ must be set before the call.
  std::string entry(const std::string& status) {
    const std::string id = uid();
    store->insert("lancamentos", {{"id", id},
                                  {"mes", "2026-09"},
                                  {"data", "2026-09-05"},
                                  {"vencimento", "2026-09-10"},
                                  {"tipo", "saida"},
                                  {"categoria", huge("Moradia")},
                                  {"descricao", huge("Aluguel")},
                                  {"valor", 100.0},
                                  {"status", status},
                                  {"contaId", account_},
                                  {"cartaoId", ""},
                                  {"parcelas", 1},
                                  {"parcelaAtual", 1},
                                  {"grupoParcelamento", ""},
                                  {"fixo", 0},
                                  {"observacao", huge("Nota")}});
    return id;
  }

  // Every window under w (w too) within what X and the screen allow; the tallest label.
  void expect_within_limits(const std::string& w, const std::string& where) {
    // Read from Tk at each call, so the limit follows the display the test runs on.
    const long long screen_h = std::stoll(tk->call({"winfo", "screenheight", "."}));
    std::vector<std::string> all = under(w);
    // The window itself is added by hand, for it must keep the limits as its descendants do.
    all.push_back(w);
    for (const auto& c : all) {
      // Tk reports the size a window has now, which is 1 until it has been laid out. Callers
      // therefore run update first; without it the checks would pass on windows with no real size.
      const long long wd = std::stoll(tk->call({"winfo", "width", c}));
      const long long ht = std::stoll(tk->call({"winfo", "height", c}));
      EXPECT_LE(wd, X_LIMIT) << where << ": " << c;
      EXPECT_LE(ht, X_LIMIT) << where << ": " << c;
      if (wclass(c) == "Label") {
        // The requested height is what the text needs, whatever room the layout gave. A label
        // clipped by its parent would have a small height and still be caught here.
        EXPECT_LE(std::stoll(tk->call({"winfo", "reqheight", c})), screen_h) << where << ": " << c;
      }
    }
  }
  // Some label under w shows a cut text (the texts themselves have no "…").
  bool shows_cut(const std::string& w) {
    for (const auto& c : under(w))
      if (wclass(c) == "Label") {
        // When -text comes back empty, the text is taken from the variable the label shows, so
        // labels of either kind are searched.
        std::string t = cget(c, "-text");
        if (t.empty() && !cget(c, "-textvariable").empty())
          t = tk->get_var(cget(c, "-textvariable"));
        if (t.find("…") != std::string::npos) return true;
      }
    return false;
  }

  // A member is built before SetUp runs and lasts as long as the fixture, so rows and pages are
  // made under the same date: the entries, due on the 10th, are five days past due.
  ScopedClock clock{local_noon(2026, 9, 15)};
  std::string account_, pending_, paid_, settlement_;
};

TEST_F(LongTexts, EveryPageShowingThemStaysWithinTheDisplay) {
  open_page(TAB_DASHBOARD, "2026-09");
  // The sizes go up and then down again, so the pages are laid out both after the window grew and
  // after it shrank.
  for (const char* size : {"1040x700", "1920x1000", "1320x800"}) {
    tk->call({"wm", "geometry", ".", size});
    for (std::string_view tab : {TAB_DASHBOARD, TAB_ENTRIES, TAB_CARDS, TAB_ACCOUNTS, TAB_MANAGEMENT}) {
      app->open_tab(tab);
      tk->update();
      // update runs what is ready now; pumping for a while also gives callbacks set for a little
      // later their turn before the sizes are read.
      pump_for(80);
      expect_within_limits(".", size + std::string(" ") + std::string(tab));
    }
  }
  for (int section = 0; section < 4; ++section) {
    // The section is read when the page is built, so it is set first and the page rebuilt after.
    // The values 0 to 3 are the four sub-tabs.
    app->management_section = section;
    rebuild();
    pump_for(60);
    expect_within_limits(".", "Gestão " + std::to_string(section));
  }
  // Cut to a screen, the tiles and lists show where the text stops.
  app->open_tab(TAB_DASHBOARD);
  tk->update();
  pump_for(60);
  EXPECT_TRUE(shows_cut(*app->_current_page));
  // The rows of the due list are children of the canvas, not of the page, so searching the page
  // alone would miss them.
  EXPECT_TRUE(shows_cut(app->scroll->canvas));  // the due list's row
}

TEST_F(LongTexts, TheEditFormRecordEditorsAndReversalOpenOnThem) {
  // The callback names the entry to edit, so that the page comes up with its form filled in.
  open_page(TAB_ENTRIES, "2026-09", [&] { app->edit = pending_; });
  expect_within_limits(".", "edit form");
  for (const char* table : {"categorias", "cartoes", "contas"}) {
    app->edit_master(table, store->all(table).at(0));
    tk->update();
    std::string editor = dialog("Editar cadastro");
    // dialog() gives an empty path when no such window is open; going on with it would make the
    // next Tk calls fail for another reason.
    ASSERT_NE(editor, "") << table;
    expect_within_limits(editor, table);
    close_dialogs();
  }
  // A settlement in force, with a long note, reversed from the history.
  const std::string active = uid();
  // Placed on the pending entry: 10.0 of its 100.0 is paid, which leaves the 90.0 stored as
  // saldoDepois.
  store->insert("baixas", {{"id", active},           {"lancamentoId", pending_},
                           {"data", "2026-09-12"},   {"contaId", account_},
                           {"principal", 10.0},      {"desconto", 0.0},
                           {"valor", 10.0},          {"criadoEm", "2026-09-12T08:00:00"},
                           {"status", "Ativa"},      {"saldoDepois", 90.0},
                           {"observacao", huge("Nota")}});
  const std::string frame = tk->child(".", "hist");
  // The history gets a frame of its own outside the page. Neither a page change nor close_dialogs
  // removes it, so the test destroys it at the end.
  tk->call({"frame", frame});
  app->settlements_history(frame);
  tk->call({"pack", frame});
  tk->update();
  expect_within_limits(frame, "settlements history");
  // The table's items have the settlement ids as their names. The row must be selected before the
  // press, because the button acts on the selection.
  for (const auto& c : under(frame))
    if (wclass(c) == "Treeview") tk->call({c, "selection", "set", active});
  for (const auto& c : under(frame))
    if (wclass(c) == "Button" && cget(c, "-text") == "Estornar baixa") tk->call({c, "invoke"});
  std::string reversal = dialog("Estornar baixa");
  ASSERT_NE(reversal, "");
  tk->update();
  expect_within_limits(reversal, "reversal");
  close_dialogs();
  tk->call({"destroy", frame});
}

TEST_F(LongTexts, TheEntryHistoryNamesTheSelectedEntryWithinItsCard) {
  // Section 1 of the entries page is the history; it is set in the callback so that the page is
  // opened on it.
  open_page(TAB_ENTRIES, "2026-09", [&] { app->entries_section = 1; });
  const std::string table = table_under(*app->_current_page);
  const auto items = tk->call_list({table, "children", ""});
  ASSERT_FALSE(items.empty());
  tk->call({table, "selection", "set", items.front()});
  // The change of selection reaches the page as an event, so the heading has the entry's name only
  // after the update.
  tk->update();
  pump_for(60);
  expect_within_limits(".", "history");
  EXPECT_TRUE(shows_cut(*app->_current_page));
}

TEST_F(LongTexts, SettlementDialogAndDetailsWindowFitTheScreen) {
  open_page(TAB_ENTRIES, "2026-09");
  const long long screen_w = std::stoll(tk->call({"winfo", "screenwidth", "."}));
  const long long screen_h = std::stoll(tk->call({"winfo", "screenheight", "."}));

  app->settlement_dialog(pending_);
  std::string dlg = dialog("Baixa / Pagar ou Receber");
  ASSERT_NE(dlg, "");
  tk->update();
  expect_within_limits(dlg, "settlement dialog");
  // Stricter than the limit of X: the dialog as a whole, not just its labels, must fit the screen
  // in both directions.
  EXPECT_LE(std::stoll(tk->call({"winfo", "width", dlg})), screen_w);
  EXPECT_LE(std::stoll(tk->call({"winfo", "height", dlg})), screen_h);
  // The heading starts with the description's first words.
  const std::string heading = test::descendants(*tk, dlg).empty() ? "" : [&] {
    // rfind with position 0 matches at the start alone, so this is a test for a prefix. An expense
    // gives the word "Pagar".
    for (const auto& c : under(dlg))
      if (wclass(c) == "Label" && cget(c, "-text").rfind("Pagar — ", 0) == 0) return c;
    return std::string();
  }();
  ASSERT_NE(heading, "");
  // The 20 are bytes: "Pagar" 5, a blank, the dash 3, a blank, "Aluguel" 7, a blank and "Co" 2.
  EXPECT_EQ(cget(heading, "-text").substr(0, 20), "Pagar — Aluguel Co");
  EXPECT_TRUE(shows_cut(dlg));
  close_dialogs();

  const std::string frame = tk->child(".", "hist");
  // This frame is never packed: selecting a row and invoking a button work on widgets that are not
  // on screen.
  tk->call({"frame", frame});
  app->settlements_history(frame);
  std::string table;
  for (const auto& c : under(frame))
    if (wclass(c) == "Treeview") table = c;
  ASSERT_NE(table, "");
  tk->call({table, "selection", "set", settlement_});
  std::string details;
  for (const auto& c : under(frame))
    if (wclass(c) == "Button" && cget(c, "-text") == "Ver detalhes") details = c;
  tk->call({details, "invoke"});
  std::string win = dialog("Detalhes da baixa");
  ASSERT_NE(win, "");
  tk->update();
  expect_within_limits(win, "details");
  EXPECT_LE(std::stoll(tk->call({"winfo", "height", win})), screen_h);
  // The reason is read from its first word, not from the middle of the text.
  bool reason_from_start = false;
  // A label's x is counted from its parent's left edge. A label wider than its parent and centred
  // in it would start at a negative x, with its first words out of sight. If no label matches, the
  // flag stays false and the test fails.
  for (const auto& c : under(win))
    if (wclass(c) == "Label" && cget(c, "-text").rfind("Motivo Conta de luz", 0) == 0)
      reason_from_start = std::stoll(tk->call({"winfo", "x", c})) >= 0;
  EXPECT_TRUE(reason_from_start);
  close_dialogs();
  tk->call({"destroy", frame});
}

TEST_F(LongTexts, AHugeErrorTextIsCutToFitItsBox) {
  open_page(TAB_DASHBOARD, "2026-09");
  const long long screen_h = std::stoll(tk->call({"winfo", "screenheight", "."}));
  long long box_height = 0;
  // The watch is set before the box opens, because notice() returns only once the box is answered.
  // The height has to be read in the callback, while the box still exists.
  auto seen = test::answer_next_box(*tk, "ok", ".", [&] {
    box_height = std::stoll(tk->call({"winfo", "reqheight", ".__tk__messagebox"}));
  });
  const std::string text = huge("Erro");
  app->notice([&] { throw UserError(text); });
  // Must come first: with no box shown, box_height would still be 0 and the height check would
  // pass.
  ASSERT_TRUE(seen->shown);
  EXPECT_LE(box_height, screen_h);
  EXPECT_EQ(seen->message.substr(0, 12), "Erro Conta d");
  // The ellipsis is three bytes long in UTF-8, hence the last three bytes of the message.
  EXPECT_EQ(seen->message.substr(seen->message.size() - 3), "…");
}

// --- The long list of due dates --------------------------------------------------------

class LongDueList : public test::PageTest {
 protected:
  ScopedClock clock{local_noon(2026, 9, 15)};
};

TEST_F(LongDueList, EveryRowOfAVeryLongListShowsScrolledToTheEnd) {
  // Far more than one window could hold: even at 2 pixels a row the list would be 52,000 pixels
  // high.
  const int n = 26000;
  store->con().exec("DELETE FROM lancamentos");
  // One transaction around all the inserts, so that 26,000 rows are not committed one by one.
  store->transaction([&] {
    for (int i = 0; i < n; ++i) {
      char venc[16];
      // Spreads the rows over days 1 to 28 in rising order: row 0 gives 1 + 0 = 1, row 25,999
      // gives 1 + 727,972 / 26,000 = 28. Multiplying before the integer division is what keeps the
      // days apart.
      std::snprintf(venc, sizeof venc, "2026-09-%02d", 1 + i * 28 / n);
      store->insert("lancamentos", {{"id", uid()},           {"mes", "2026-09"},
                                    {"data", "2026-09-01"},  {"vencimento", std::string(venc)},
                                    {"tipo", "saida"},       {"categoria", "Casa"},
                                    {"descricao", "Conta " + std::to_string(i)},
                                    {"valor", 1.0},          {"status", "Pendente"},
                                    {"contaId", ""},         {"cartaoId", ""},
                                    {"parcelas", 1},         {"parcelaAtual", 1},
                                    {"grupoParcelamento", ""}, {"fixo", 0},
                                    {"observacao", ""}});
    }
  });
  tk->call({"wm", "geometry", ".", "1200x800"});
  open_page(TAB_DASHBOARD, "2026-09");
  pump_for(100);
  const std::string& canvas = app->scroll->canvas;
  // Texts of the mapped labels whose upper edge lies in the visible part of the canvas.
  auto rows_in_view = [&] {
    std::vector<std::string> texts;
    const double top = std::stod(tk->call({canvas, "canvasy", 0}));
    const double bottom = top + std::stod(tk->call({"winfo", "height", canvas}));
    for (const auto& c : children(canvas)) {
      if (wclass(c) != "Label" || tk->call({"winfo", "ismapped", c}) != "1") continue;
      // Tk gives y from the top of the visible window, so the scroll offset is added to get canvas
      // coordinates. Scrolled to 5,000, a label at y 20 lies at 5,020.
      const double y = std::stod(tk->call({"winfo", "y", c})) + top;
      if (y >= top && y < bottom) texts.push_back(cget(c, "-text"));
    }
    return texts;
  };
  EXPECT_EQ(app->scroll->bar_shown(), true);
  const auto first = rows_in_view();
  // The newline after the number ends the match, so "Conta 0" is not found in a longer number that
  // starts with 0, and the same form serves for the last row.
  EXPECT_NE(std::find_if(first.begin(), first.end(),
                         [](const std::string& t) { return t.find("  Conta 0\n") != std::string::npos; }),
            first.end());

  tk->call({canvas, "yview", "moveto", 1.0});
  tk->update();
  pump_for(60);
  const auto last = rows_in_view();
  const std::string last_row = "  Conta " + std::to_string(n - 1) + "\n";
  EXPECT_NE(std::find_if(last.begin(), last.end(),
                         [&](const std::string& t) { return t.find(last_row) != std::string::npos; }),
            last.end())
      << "rows in view: " << last.size();
  // Made only near the view, and no window beyond what X allows.
  auto made = [&] {
    // Counts labels that exist, mapped or not, since hidden ones cost windows too. This n is local
    // and hides the row count outside.
    std::size_t n = 0;
    for (const auto& c : children(canvas)) n += wclass(c) == "Label";
    return n;
  };
  EXPECT_LT(made(), 400u);
  for (const auto& c : under(".")) {
    EXPECT_LE(std::stoll(tk->call({"winfo", "height", c})), X_LIMIT) << c;
  }

  // Scrolling through page by page keeps a few screens of rows, not all it went past.
  tk->call({canvas, "yview", "moveto", 0.5});
  for (int page = 0; page < 60; ++page) {
    tk->call({canvas, "yview", "scroll", 1, "pages"});
    // An update after each page lets the list make and drop rows at every step, as it would under
    // a user's scrolling.
    tk->update();
  }
  EXPECT_LT(made(), 400u);

  // A narrower window: the rows in view are made again to its width, the last one too.
  tk->call({"wm", "geometry", ".", "1040x700"});
  tk->update();
  pump_for(80);
  tk->call({canvas, "yview", "moveto", 1.0});
  tk->update();
  pump_for(60);
  const auto narrow = rows_in_view();
  EXPECT_NE(std::find_if(narrow.begin(), narrow.end(),
                         [&](const std::string& t) { return t.find(last_row) != std::string::npos; }),
            narrow.end());
  for (const auto& c : children(canvas))
    if (wclass(c) == "Label" && tk->call({"winfo", "ismapped", c}) == "1") {
      // The right edge of each row, its x plus its width, must not pass the canvas's own width.
      EXPECT_LE(std::stoll(tk->call({"winfo", "x", c})) + std::stoll(tk->call({"winfo", "width", c})),
                std::stoll(tk->call({"winfo", "width", canvas})));
    }

  // Another tab shows none of the list, and its scroll region is its own page's.
  app->open_tab(TAB_MONTHS);
  tk->update();
  pump_for(60);
  EXPECT_TRUE(rows_in_view().empty());
  // The box around all canvas items is left, top, right, bottom. Items left over from the due list
  // would push the bottom, box[3], far down.
  const auto box = tk->call_list({canvas, "bbox", "all"});
  ASSERT_EQ(box.size(), 4u);
  EXPECT_LE(std::stoll(box[3]), X_LIMIT);
  // Coming back must make the rows anew, not just leave an empty canvas.
  app->open_tab(TAB_DASHBOARD);
  tk->update();
  pump_for(60);
  EXPECT_FALSE(rows_in_view().empty());
}

}  // namespace
}  // namespace valtemo
