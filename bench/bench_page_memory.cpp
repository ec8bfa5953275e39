// Memory of a long session on the real Tk (run it on a display, e.g. xvfb-run):
//
//   bench_page_memory GEN_LEDGER.py [rounds]    makes a 2,000-entry ledger with the script
//   bench_page_memory LEDGER.sqlite3 [rounds]   measures a copy of the given file
//
// One round builds every page once (each tab opened and refreshed) and then moves to the
// next month, as a user going through the program does. The resident memory of this process
// after 10 rounds is the floor; the later figures are read in the same run. Tk keeps every
// widget leaf name it has ever seen, so names that never recur would show as growth here,
// with the binding's command, variable and timer counts unchanged.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store.h"
#include "shell/app.h"
#include "tk/tk.h"
#include "bench/page_bench.h"
#include "bench/support.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv, "GEN_LEDGER.py|LEDGER.sqlite3 [rounds]")) return 2;
  const int rounds = bench_runs(argc, argv, 1000);
  const fs::path folder = bench_folder("page-memory");
  fs::create_directories(folder);
  const fs::path file = folder / "ledger.sqlite3";
  const fs::path source = argv[1];
  if (source.extension() == ".py") {
    if (!run_gen_script(source, file, 2000)) return 1;
  } else {
    fs::copy_file(source, file);  // the given file is never changed
  }

  valtemo::Store store(file);
  const std::vector<std::string> months = store.view()->months();
  if (months.empty()) return 1;
  auto tk = valtemo::tk::Interp::create(argv[0]);
  valtemo::App app(*tk, &store);
  tk->after_cancel(app._startup_update_timer);  // measures pages, never the network
  app.month = heaviest_month(*store.view());
  tk->update();

  std::size_t next_month = 0;
  auto round = [&] {
    for (std::string_view t : valtemo::TABS) {
      app.open_tab(t);
      app.refresh();
      tk->update();
    }
    app.select_month(months[next_month++ % months.size()]);
    tk->update();
  };

  const std::vector<int> marks = {10, 100, 300, 1000, 3000};
  struct Mark {
    int round;
    double mb;
    valtemo::tk::Interp::Counts counts;
  };
  std::vector<Mark> seen;
  for (int r = 1; r <= rounds; ++r) {
    round();
    bool mark = r == rounds;
    for (int m : marks) mark = mark || m == r;
    if (mark) seen.push_back({r, rss_kb() / 1024.0, tk->counts()});
  }

  std::printf("every page built once and the month changed, per round (%zu months)\n",
              months.size());
  std::printf("%8s %10s %14s %12s %9s %7s\n", "rounds", "RSS MB", "since 10 (MB)",
              "KB/round", "commands", "vars");
  const Mark& floor = seen.front();
  for (const Mark& m : seen) {
    const double grown = m.mb - floor.mb;
    const double per_round = m.round > floor.round ? grown * 1024 / (m.round - floor.round) : 0;
    std::printf("%8d %10.1f %14.1f %12.2f %9zu %7zu\n", m.round, m.mb, grown, per_round,
                m.counts.commands, m.counts.variables);
  }
  const Mark& last = seen.back();
  const double limit_mb = 3.0;
  if (last.round >= 1000)
    std::printf("after %d rounds %.1f MB above 10 rounds: target within %.0f MB %s\n", last.round,
                last.mb - floor.mb, limit_mb, last.mb - floor.mb <= limit_mb ? "met" : "MISSED");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
