// The Lançamentos page on the real Tk (run it on a display, e.g. xvfb-run), on a large
// ledger at its heaviest month, with the ledger view current:
//
//   bench_entries GEN_LEDGER.py [runs]    makes the script's 100,000-entry ledger
//   bench_entries LEDGER.sqlite3 [runs]   measures a copy of the given file
//
// Page build: App::refresh on the Lançamentos page (entry history open), and the same with
// its redraw. Keystroke: one write of the history's search text, which refills the table.
// Beside them the floors: one plain SQLite pass over the columns the history shows, and a
// bare treeview filled with as many rows of ready texts.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/ledger_view.h"
#include "core/store.h"
#include "shell/app.h"
#include "tk/tk.h"
#include "bench/floor.h"
#include "bench/page_bench.h"
#include "bench/support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

// Every row of the entries, the history's columns stepped and touched once.
double history_floor_pass(sqlite3* given) {
  sqlite3* db = floor_connection(given);
  double sink = 0;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id,mes,data,vencimento,tipo,categoria,descricao,valor,status,"
                     "parcelaAtual,parcelas FROM lancamentos",
                     -1, &st, nullptr);
  const int n = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int i = 0; i < n; ++i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      sink += sqlite3_column_bytes(st, i) + (t ? t[0] : 0);
    }
  sqlite3_finalize(st);
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv)) return 2;
  const int runs = bench_runs(argc, argv, 15);
  const fs::path made = bench_folder("entries");
  const fs::path file = bench_ledger(argv[1], made);
  if (file.empty()) return 1;

  valtemo::Store store(file);
  auto view = store.view();
  const std::string heaviest = heaviest_month(*view);
  const std::size_t own = view->month_entries(heaviest).size();

  auto tk = valtemo::tk::Interp::create(argv[0]);
  valtemo::App app(*tk, &store);
  app.month = heaviest;
  app.open_tab(valtemo::TAB_ENTRIES);
  app.entries_section = 1;
  app.refresh();
  tk->update();

  const double build = timed(runs, [&] { app.refresh(); });
  const double page_only = timed(runs, [&] { app._show_page(true); });
  const double navigator = timed(runs, [&] { app._update_navigation(); });
  // After a write the view is read again: the first build after a change carries it.
  const double view_read = timed(runs, [&] {
    g_sink = static_cast<double>(valtemo::LedgerView::read(store.con().getHandle())->entries().size());
  });
  int touch = 0;
  const double build_after_write = timed(runs, [&] {
    store.update("meses", "mes", heaviest, {{"saldoInicial", touch++}});
    app.refresh();
  });
  const double build_drawn = timed(runs, [&] {
    app.refresh();
    tk->update_idletasks();
  });

  // The history's search field and table on the page now shown.
  std::string search, table;
  auto find = [&] {
    const std::string nb = tk->call_list({"winfo", "children", *app._current_page}).front();
    const std::vector<std::string> all = descendants(*tk, tk->call_list({nb, "tabs"})[1]);
    search.clear();
    table.clear();
    for (const auto& w : all) {
      const std::string cls = tk->call({"winfo", "class", w});
      if (cls == "Entry") search = tk->call({w, "cget", "-textvariable"});  // its only entry
      if (cls == "Treeview") table = w;
    }
    if (search.empty() || table.empty()) {
      std::fprintf(stderr, "history widgets not found\n");
      std::exit(1);
    }
  };
  auto listed = [&] { return tk->call_list({table, "children", ""}).size(); };

  // The first keystroke of a build also lowers every row's text once.
  std::vector<double> first;
  for (int i = 0; i < runs; ++i) {
    app.refresh();
    find();
    auto t0 = Clock::now();
    tk->set_var(search, "a");
    first.push_back(ms_since(t0));
  }
  const std::size_t first_rows = listed();
  // Further keystrokes: one listing every row (a blank matches all), one selective.
  int flip = 0;
  const double key_all = timed(runs, [&] { tk->set_var(search, " "); });
  tk->set_var(search, " ");
  const std::size_t all_rows = listed();
  const double key_some = timed(runs, [&] { tk->set_var(search, (flip++ % 2) ? "a" : "e"); });
  const std::size_t some_rows = listed();

  // Floors.
  const double sql_floor = timed(runs, [&] { g_sink = history_floor_pass(store.con().getHandle()); });
  tk->call({"ttk::treeview", ".floor", "-columns", "a b c d e f g h", "-show", "headings"});
  std::vector<valtemo::tk::Obj> texts;
  for (const char* t : {"05/09/2026", "10/09/2026", "Saída", "Moradia", "Aluguel da casa",
                        "R$ 1.234,56", "A pagar", "3/12"})
    texts.push_back(valtemo::tk::Obj::text(t));
  const valtemo::tk::Obj values = valtemo::tk::Obj::list(texts);
  const double tree_floor = timed(runs, [&] {
    tk->call({".floor", "delete", tk->call_obj({".floor", "children", ""})});
    for (std::size_t i = 0; i < all_rows; ++i)
      tk->call({".floor", "insert", "", "end", "-values", values});
  });

  std::printf("%s: %zu entries; heaviest month %s: %zu entries of its own, %zu rows in its "
              "history under a blank search\n",
              file.filename().c_str(), view->entries().size(), heaviest.c_str(), own, all_rows);
  table_head(44);
  auto line = [](const char* what, const std::string& target, double ms, double limit) {
    table_line(44, what, target, ms, limit);
  };
  auto key_target = [](std::size_t rows) { return 16.0 + 0.004 * static_cast<double>(rows); };
  char t[64];
  line("floor: plain SQLite pass over the entries", "", sql_floor, 0);
  std::snprintf(t, sizeof t, "(%zu rows)", all_rows);
  line("floor: bare treeview filled with the rows", t, tree_floor, 0);
  line("page build (refresh)", "<= 100 ms", build, 100);
  line("  of it: the page alone (_show_page)", "", page_only, 0);
  line("  of it: the navigator (_update_navigation)", "", navigator, 0);
  line("page build with its redraw", "", build_drawn, 0);
  line("floor: reading the ledger view", "", view_read, 0);
  std::snprintf(t, sizeof t, "<= %.1f ms (view + 100)", view_read + 100);
  line("first page build after a write", t, build_after_write, view_read + 100);
  std::snprintf(t, sizeof t, "<= %.1f ms (%zu rows)", key_target(first_rows), first_rows);
  line("first keystroke of a build (lowers the rows)", t, median(first), key_target(first_rows));
  std::snprintf(t, sizeof t, "<= %.1f ms (%zu rows)", key_target(all_rows), all_rows);
  line("keystroke listing every row", t, key_all, key_target(all_rows));
  std::snprintf(t, sizeof t, "<= %.1f ms (%zu rows)", key_target(some_rows), some_rows);
  line("keystroke listing some rows", t, key_some, key_target(some_rows));
  fs::remove_all(made);
  return 0;
}
