// The Meses and Gestão pages on the real Tk (run it on a display, e.g. xvfb-run), on a
// large ledger with 300 month records, with the ledger view current:
//
//   bench_registries GEN_LEDGER.py [runs]    makes the script's 100,000-entry ledger
//   bench_registries LEDGER.sqlite3 [runs]   measures a copy of the given file
//
// Page build: App::refresh on each page (the Meses table lists every month record with its
// computed opening balance and entry count; Gestão builds its four sub-tabs and three
// lists). Beside them the floor: one plain SQLite pass over the columns the balances need.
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

#include "bench/floor.h"
#include "bench/page_bench.h"
#include "bench/support.h"
#include "core/ledger_view.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv)) return 2;
  const int runs = bench_runs(argc, argv, 15);
  const fs::path made = bench_folder("registries");
  const fs::path file = bench_ledger(argv[1], made);
  if (file.empty()) return 1;

  valtemo::Store store(file);
  // 300 month records: those the ledger lacks are added after its latest month.
  std::size_t added = 0;
  while (store.view()->month_rows().size() < 300) {
    store.create_month(store.suggested_month());
    ++added;
  }
  auto view = store.view();
  const std::size_t months = view->month_rows().size();
  const std::string heaviest = heaviest_month(*view);

  auto tk = valtemo::tk::Interp::create(argv[0]);
  valtemo::App app(*tk, &store);
  app.month = heaviest;

  struct Page {
    std::string_view tab;
    double build = 0, page_only = 0, after_write = 0;
  } pages[] = {{valtemo::TAB_MONTHS}, {valtemo::TAB_MANAGEMENT}};
  int touch = 0;
  for (Page& p : pages) {
    app.open_tab(p.tab);
    app.refresh();
    tk->update();
    p.build = timed(runs, [&] { app.refresh(); });
    p.page_only = timed(runs, [&] { app._show_page(true); });
    p.after_write = timed(runs, [&] {
      store.update("meses", "mes", heaviest, {{"saldoInicial", touch++}});
      app.refresh();
    });
  }
  const double navigator = timed(runs, [&] { app._update_navigation(); });
  const double view_read = timed(runs, [&] {
    g_sink = static_cast<double>(
        valtemo::LedgerView::read(store.con().getHandle())->entries().size());
  });
  const double floor = timed(runs, [&] { g_sink = floor_pass(store.con().getHandle()); });
  // The months' figures from one read, against the store's own one-pass answer.
  std::vector<std::string> keys = view->months();
  const double from_view = timed(runs, [&] {
    auto v = store.view();
    g_sink = v->opening_balances(keys).size() + static_cast<double>(v->entry_counts().size());
  });
  const double from_store = timed(std::min(runs, 5), [&] {
    g_sink = static_cast<double>(store.opening_balances(keys).size());
  });
  // The editor of an account: its balance from the view.
  app.open_tab(valtemo::TAB_MANAGEMENT);
  app.refresh();
  const valtemo::Row account = view->accounts().row(0);
  const double editor = timed(runs, [&] {
    app.edit_master("contas", account);
    for (const auto& w : tk->call_list({"winfo", "children", "."}))
      if (tk->call({"winfo", "class", w}) == "Toplevel") tk->call({"destroy", w});
  });

  std::printf("%s: %zu entries, %zu month records (%zu added), %zu accounts; viewed %s\n",
              file.filename().c_str(), view->entries().size(), months, added,
              view->accounts().size(), heaviest.c_str());
  table_head(46);
  auto line = [](const char* what, const std::string& target, double ms, double limit) {
    table_line(46, what, target, ms, limit);
  };
  line("floor: plain SQLite pass over the ledger", "", floor, 0);
  line("floor: reading the ledger view", "", view_read, 0);
  for (const Page& p : pages) {
    const std::string name(p.tab);
    line(("Meses" == name ? "Meses page build (refresh)" : "Gestão page build (refresh)"),
         "<= 50 ms", p.build, 50);
    line("  of it: the page alone (_show_page)", "", p.page_only, 0);
    line("  first build after a write (view read again)", "", p.after_write, 0);
  }
  line("navigator (_update_navigation)", "", navigator, 0);
  line("opening balances + counts of every month (view)", "", from_view, 0);
  line("opening balances of every month (store, 1 pass)", "", from_store, 0);
  line("record editor of an account, opened and closed", "", editor, 0);
  fs::remove_all(made);
  return 0;
}
