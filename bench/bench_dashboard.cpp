// The Dashboard, Cartões and Contas/Bancos pages on the real Tk (run it on a display, e.g.
// xvfb-run), on a large ledger at its heaviest month, with the ledger view current:
//
//   bench_dashboard GEN_LEDGER.py [runs]    makes the script's 100,000-entry ledger
//   bench_dashboard LEDGER.sqlite3 [runs]   measures a copy of the given file
//
// Page build: App::refresh on each page, and the Dashboard's page alone and with its
// redraw. Scrolling: one screen down the upcoming due dates, which makes the rows coming
// into view. Beside them the floor: one plain SQLite pass over the columns the monthly
// summary reads (bench/floor.h), timed before each page run.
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

// The median of op and of the floor run just before each op, so a busy machine slows both.
struct Timed {
  double ms = 0, floor_ms = 0;
};
Timed timed(int runs, sqlite3* db, const std::function<void()>& op) {
  std::vector<double> t, f;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    g_sink = floor_pass(db);
    f.push_back(ms_since(t0));
    t0 = Clock::now();
    op();
    t.push_back(ms_since(t0));
  }
  return {median(t), median(f)};
}

// Labels on the Dashboard that are rows of the upcoming due dates: two lines, bold.
std::size_t due_rows(valtemo::tk::Interp& tk, const std::string& page) {
  std::size_t n = 0;
  for (const auto& w : descendants(tk, page))
    if (tk.call({"winfo", "class", w}) == "Label" &&
        tk.call({w, "cget", "-text"}).find("\nR$ ") != std::string::npos)
      ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv)) return 2;
  const int runs = bench_runs(argc, argv, 15);
  const fs::path made = bench_folder("dashboard");
  const fs::path file = bench_ledger(argv[1], made);
  if (file.empty()) return 1;

  valtemo::Store store(file);
  sqlite3* db = store.con().getHandle();
  auto view = store.view();
  const std::string heaviest = heaviest_month(*view);
  const valtemo::ViewSummary summary = view->summary(heaviest);

  auto tk = valtemo::tk::Interp::create(argv[0]);
  tk->call({"wm", "geometry", ".", "1400x900+0+0"});
  valtemo::App app(*tk, &store);
  app.month = heaviest;
  app.refresh();
  tk->update();

  // Every build of the same ledger lists the same rows: the count of the due-date list is
  // taken from the page itself, before and after one screen of scrolling.
  const Timed dash = timed(runs, db, [&] { app.refresh(); });
  const Timed dash_page = timed(runs, db, [&] { app._show_page(true); });
  const Timed dash_drawn = timed(runs, db, [&] {
    app.refresh();
    tk->update();
  });
  const std::size_t rows_built = due_rows(*tk, *app._current_page);
  std::vector<double> scroll_ms;
  std::size_t rows_after = 0;
  for (int i = 0; i < runs; ++i) {
    app.refresh();
    tk->update();
    auto t0 = Clock::now();
    tk->call({app.scroll->canvas, "yview", "scroll", 1, "pages"});
    tk->update();
    scroll_ms.push_back(ms_since(t0));
    rows_after = due_rows(*tk, *app._current_page);
  }

  app.open_tab(valtemo::TAB_CARDS);
  tk->update();
  const Timed cards = timed(runs, db, [&] { app.refresh(); });
  app.open_tab(valtemo::TAB_ACCOUNTS);
  tk->update();
  const Timed accounts = timed(runs, db, [&] { app.refresh(); });
  const Timed navigator = timed(runs, db, [&] { app._update_navigation(); });

  std::size_t due_total = 0;
  const valtemo::ViewTable& en = view->entries();
  for (auto e : summary.pendentes)
    if (!(en.at(e, "tipo").is("saida") && !en.at(e, "cartaoId").blank())) ++due_total;

  std::printf("%s: %zu entries; heaviest month %s: %zu entries of its own, %zu open entries, "
              "%zu of them in the upcoming due dates; %zu cards, %zu accounts\n",
              file.filename().c_str(), view->entries().size(), heaviest.c_str(),
              summary.arr.size(), summary.pendentes.size(), due_total, view->cards().size(),
              view->accounts().size());
  std::printf("%-46s %-12s %10s %10s %s\n", "what", "target", "median ms", "floor ms", "");
  auto line = [](const char* what, const char* target, double ms, double floor_ms, double limit) {
    std::printf("%-46s %-12s %10.2f %10s %s\n", what, target, ms,
                floor_ms < 0 ? "" : std::to_string(floor_ms).substr(0, 6).c_str(),
                limit <= 0 ? "" : (ms <= limit ? "met" : "MISSED"));
  };
  line("Dashboard build (refresh)", "<= 100 ms", dash.ms, dash.floor_ms, 100);
  line("  of it: the page alone (_show_page)", "", dash_page.ms, dash_page.floor_ms, 0);
  line("  of it: the navigator (_update_navigation)", "", navigator.ms, navigator.floor_ms, 0);
  line("Dashboard build with its redraw", "", dash_drawn.ms, dash_drawn.floor_ms, 0);
  line("one screen down the due dates, with redraw", "", median(scroll_ms), -1, 0);
  line("Cartões build (refresh)", "<= 50 ms", cards.ms, cards.floor_ms, 50);
  line("Contas/Bancos build (refresh)", "<= 50 ms", accounts.ms, accounts.floor_ms, 50);
  std::printf("due-date rows made: %zu at the build (with its redraw), %zu after one screen "
              "down, of %zu listed\n",
              rows_built, rows_after, due_total);
  fs::remove_all(made);
  return 0;
}
