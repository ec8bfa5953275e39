// Backup files on a large ledger (run it on a display, e.g. xvfb-run, for the table):
//
//   bench_backups GEN_LEDGER.py [runs]    makes the script's 100,000-entry ledger
//   bench_backups LEDGER.sqlite3 [runs]   measures the given file
//
// Internal backup: the ledger's text written as a new file of the backups folder, flushed.
// Restore: a backup file of the whole ledger read, checked, the internal backup of the data
// it replaces written, and its rows restored, in a process of its own whose peak memory is
// measured from its start. Table: the settings page built on its backup tab with 1,000 files
// in the folder. Beside them the floors: the text alone, the store's restore alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/backup_files.h"
#include "core/clock.h"
#include "core/store.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

volatile std::size_t g_sink;

struct Child {
  double ms = 0;
  long peak_kb = 0;
};

// op in a child process of its own on a copy of the ledger; its time and the process's peak
// resident memory (the whole process: the store, the text, everything).
Child in_child(const fs::path& ledger, const fs::path& work,
               const std::function<void(valtemo::Store&)>& op) {
  const fs::path copy = work / "copy.sqlite3";
  fs::copy_file(ledger, copy, fs::copy_options::overwrite_existing);
  return in_child_process(
      [&] {
        Child c;
        {
          valtemo::Store s(copy);
          auto t0 = SteadyClock::now();
          op(s);
          c.ms = ms_since(t0);
        }
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        c.peak_kb = u.ru_maxrss;
        return c;
      },
      "a measured operation failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv)) return 2;
  const int runs = bench_runs(argc, argv, 7);
  const fs::path work = bench_folder("backups");
  fs::create_directories(work);
  const fs::path file = bench_ledger(argv[1], work);
  if (file.empty()) return 1;

  std::size_t entries = 0, text_bytes = 0;
  double text_ms = 0, backup_ms = 0;
  const fs::path folder = work / "backups";
  const fs::path backup_file = work / "whole.json";
  {
    valtemo::Store store(file);
    entries = store.all("lancamentos").size();
    text_ms = timed(runs, [&] { g_sink = store.backup_text().size(); });
    backup_ms = timed(runs, [&] {
      text_bytes = fs::file_size(valtemo::write_internal_backup(folder, store.backup_text()));
    });
    valtemo::export_backup(backup_file, store.backup_text());
  }
  fs::remove_all(folder);

  std::vector<double> restore_t, store_t;
  long restore_peak = 0, store_peak = 0;
  for (int i = 0; i < std::min(runs, 5); ++i) {
    Child c = in_child(file, work, [&](valtemo::Store& s) {
      valtemo::restore_backup_file(s, backup_file, [&] {
        valtemo::write_internal_backup(folder, s.backup_text());
      });
    });
    restore_t.push_back(c.ms);
    restore_peak = std::max(restore_peak, c.peak_kb);
    fs::remove_all(folder);
    Child f = in_child(file, work, [&](valtemo::Store& s) {
      s.restore_text(valtemo::read_backup_file(backup_file));
    });
    store_t.push_back(f.ms);
    store_peak = std::max(store_peak, f.peak_kb);
  }

  // The table: 1,000 backups in the folder, the page built on its backup tab.
  double table_ms = -1, list_ms = 0;
  fs::create_directories(folder);
  {
    valtemo::ScopedClock clock(valtemo::Clock::time_point(std::chrono::seconds(1790000000)));
    for (int i = 0; i < 1000; ++i) {
      std::ofstream(folder / valtemo::backup_file_name(valtemo::clock_now() +
                                                       std::chrono::seconds(i * 37))) << "{}";
    }
  }
  list_ms = timed(runs * 3, [&] { g_sink = valtemo::list_backups(folder).size(); });
  try {
    auto tk = valtemo::tk::Interp::create(argv[0]);
    valtemo::Store small(work / "small.sqlite3");
    valtemo::App app(*tk, &small);
    app.backups = folder;
    app.settings_section = 1;
    app.open_tab(valtemo::TAB_SETTINGS);
    tk->update();
    table_ms = timed(runs * 3, [&] { app._show_page(true); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no display for the table: %s\n", e.what());
  }

  std::printf("%s: %zu entries; backup text %.1f MB\n", file.filename().c_str(), entries,
              static_cast<double>(text_bytes) / 1e6);
  std::printf("%-52s %-14s %10s\n", "what", "target", "median");
  auto line = [](const char* what, const char* target, double v, double limit, const char* unit) {
    std::printf("%-52s %-14s %8.1f %s %s\n", what, target, v, unit,
                limit <= 0 ? "" : (v <= limit ? "met" : "MISSED"));
  };
  line("floor: the ledger's backup text (Store::backup_text)", "", text_ms, 0, "ms");
  line("internal backup (text, written, flushed, named)", "<= 1000 ms", backup_ms, 1000, "ms");
  line("floor: Store::restore_text of the file's text", "", median(store_t), 0, "ms");
  line("  its peak memory", "", store_peak / 1024.0, 0, "MB");
  line("restore of the file, its internal backup included", "<= 2500 ms", median(restore_t), 2500,
       "ms");
  line("  its peak memory (whole process)", "<= 200 MB", restore_peak / 1024.0, 200, "MB");
  line("floor: listing the 1,000 backups", "", list_ms, 0, "ms");
  if (table_ms >= 0)
    line("settings page with the 1,000-row backup table", "<= 50 ms", table_ms, 50, "ms");
  fs::remove_all(work);
  return 0;
}
