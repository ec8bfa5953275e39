// The settlements history on a large ledger, on the real Tk (run it on a display, e.g.
// xvfb-run -s "-screen 0 1920x1080x24 -dpi 96"), at the ledger's heaviest month:
//
//   bench_settlements GEN_LEDGER.py [runs]   makes the script's 100,000-entry ledger
//   bench_settlements LEDGER.sqlite3 [runs]  measures a copy of the given file
//
// Lines: one keystroke of the search (the filter and the redraw it causes) that lists every
// row, one that narrows to a few rows, one that clears the term; the first build of the tab
// after a settlement (the view read again, then the tab, drawn); the view's own rebuild;
// the floor, one plain SQLite pass over the columns the ledger's rules read, timed beside
// every run. Medians over the runs.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ledger_view.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "tk/tk.h"
#include "bench/floor.h"
#include "bench/page_bench.h"
#include "bench/support.h"

namespace fs = std::filesystem;
using valtemo::LedgerView;
using valtemo::Store;
using Clock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

struct Line {
  const char* what;
  const char* target;
  std::vector<double> ms, floor;
};

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv, "GEN_LEDGER.py [runs] | LEDGER.sqlite3 [runs]")) return 2;
  const int runs = bench_runs(argc, argv, 9);
  const fs::path made = bench_folder("settlements");
  const fs::path file = bench_ledger(argv[1], made);
  if (file.empty()) return 1;

  auto tk = valtemo::tk::Interp::create(argv[0]);
  Store store(file);
  sqlite3* db = store.con().getHandle();
  valtemo::App app(*tk, &store);
  tk->update();
  const std::string month = heaviest_month(*store.view());
  app.month = month;

  std::string frame;
  std::string table, search, var;
  // The history's table and search field, and the search's variable, in the frame built.
  auto find = [&] {
    for (const auto& w : descendants(*tk, frame)) {
      const std::string cls = tk->call({"winfo", "class", w});
      if (cls == "Treeview") table = w;
      if (cls == "TEntry") search = w;
    }
    var = tk->call({search, "cget", "-textvariable"});
  };
  auto build = [&] {
    if (!frame.empty()) tk->call({"destroy", frame});
    frame = tk->child(*app._current_page, "hist");
    tk->call({"frame", frame, "-bg", valtemo::SOFT, "-padx", 5, "-pady", 5});
    tk->call({"pack", frame, "-fill", "both", "-expand", 1});
    app.settlements_history(frame);
    tk->update_idletasks();
  };
  build();
  find();
  const std::size_t listed = tk->call_list({table, "children", ""}).size();

  // The open entries of the month, to settle one cent of each in turn.
  auto view = store.view();
  std::vector<std::string> open;
  const auto& entries = view->entries();
  const int e_id = entries.column("id");
  for (LedgerView::Index e : view->month_entries(month))
    if (view->remaining(e) > 1 &&
        view->effective_status(e, view->cutoff({})) == LedgerView::Effective::Pendente)
      open.emplace_back(entries.at(e, e_id).text);
  if (open.empty()) {
    std::fprintf(stderr, "no open entry in %s\n", month.c_str());
    return 1;
  }
  const std::string account = std::string(view->accounts().at(0, "id").text);
  view.reset();

  Line lines[] = {
      {"floor: one plain pass", "", {}, {}},
      {"keystroke listing every row", "<= 16 ms", {}, {}},
      {"keystroke narrowing to a few", "<= 16 ms", {}, {}},
      {"keystroke clearing the term", "<= 16 ms", {}, {}},
      {"view rebuild", "", {}, {}},
      {"first build after a settlement", "<= view + 100 ms", {}, {}},
  };
  auto keystroke = [&](const std::string& term) {
    auto t0 = Clock::now();
    tk->set_var(var, term);
    tk->update_idletasks();
    return ms_since(t0);
  };
  for (int r = 0; r < runs; ++r) {
    auto f0 = Clock::now();
    g_sink = floor_pass(db);
    const double fl = ms_since(f0);
    for (Line& l : lines) l.floor.push_back(fl);
    lines[0].ms.push_back(fl);
    // "R$" is in every row's amounts: the whole list again.
    keystroke("r");
    lines[1].ms.push_back(keystroke("r$"));
    lines[2].ms.push_back(keystroke("item 12"));
    lines[3].ms.push_back(keystroke(""));

    auto v0 = Clock::now();
    g_sink = static_cast<double>(LedgerView::read(db)->entries().size());
    lines[4].ms.push_back(ms_since(v0));

    store.settle(open[static_cast<std::size_t>(r) % open.size()], valtemo::br(month + "-15"),
                 account, 0.01);
    auto b0 = Clock::now();
    build();
    lines[5].ms.push_back(ms_since(b0));
    find();
  }

  std::printf("%s: heaviest month %s, %zu settlements listed\n", file.filename().c_str(),
              month.c_str(), listed);
  std::printf("%-34s %-18s %10s %10s %s\n", "what", "target", "median ms", "floor ms", "");
  const double view_ms = median(lines[4].ms);
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const Line& l = lines[i];
    const double m = median(l.ms);
    const char* verdict = "";
    if (i >= 1 && i <= 3) verdict = m <= 16 ? "met" : "MISSED";
    if (i == 5) verdict = m <= view_ms + 100 ? "met" : "MISSED";
    std::printf("%-34s %-18s %10.2f %10.2f %s\n", l.what, l.target, m, median(l.floor), verdict);
  }
  fs::remove_all(made);
  return 0;
}
