// Backup files on a large ledger, through the same path the settings page runs (run it on a
// display, e.g. xvfb-run):
//
//   bench_backups GEN_LEDGER.py [runs]    makes the script's ledgers of 100,000 and 200,000
//                                         entries and measures both
//   bench_backups LEDGER.sqlite3 [runs]   measures a copy of the given file
//
// Each ledger is measured in a process of its own, as the program runs: the application
// opened on a copy of the ledger (the Dashboard drawn, the ledger view read), every page
// built once, then the settings page on its backup tab. Export: App::download_backup to a
// chosen file. Internal backup: App::internal_backup (its page refresh included). Restore:
// App::restore_file of the exported file (its internal backup first), then the page drawn
// again, four times in a row. Beside each time its floor, measured in the same run: one
// plain SQLite pass over the ledger, and the disk's time to write and flush as many bytes as
// the backup holds. Memory: the process's resident set before the restores, the peak of each
// restore (the kernel's high-water mark, reset before each) and what is held after the four.
// Last, the table: the settings page built with 1,000 files in the folder.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/support.h"
#include "core/backup_files.h"
#include "core/clock.h"
#include "core/store.h"
#include "platform/files.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

constexpr int RESTORES = 4;

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  while (in >> k) {
    if (k == key + ":") {
      in >> v;
      return v;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Starts a new high-water mark of the resident set (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  long entries = 0;
  double text_mb = 0;
  double floor_ms = 0, disk_ms = 0;
  double export_ms = 0, backup_ms = 0;
  std::array<double, RESTORES> restore_ms{};
  double held_before_mb = 0, held_after_mb = 0;
  std::array<double, RESTORES> peak_mb{};
  bool ok = false;
};

void clear_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

long entry_count(sqlite3* db) {
  long n = 0;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM lancamentos", -1, &st, nullptr);
  if (sqlite3_step(st) == SQLITE_ROW) n = static_cast<long>(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  return n;
}

Measured measure(const char* argv0, const fs::path& ledger, const fs::path& work, int runs) {
  const fs::path copy = work / "copy.sqlite3";
  fs::copy_file(ledger, copy, fs::copy_options::overwrite_existing);
  return in_child_process(
      [&] {
        Measured m;
        const fs::path folder = work / "backups", exported = work / "exportado.json";
        clear_folder(folder);
        auto tk = valtemo::tk::Interp::create(argv0);
        tk->call({"wm", "geometry", ".", "1400x900+0+0"});
        valtemo::Store store(copy);
        valtemo::App app(*tk, &store);
        tk->after_cancel(app._startup_update_timer);  // no network in a benchmark
        app.backups = folder;
        app.ask_path = [&](const valtemo::tk::Words&) { return exported.string(); };
        tk->update();
        for (std::string_view t : valtemo::TABS) {
          app.open_tab(t);
          tk->update();
        }
        app.settings_section = 1;
        app.open_tab(valtemo::TAB_SETTINGS);
        tk->update();
        sqlite3* db = store.con().getHandle();
        m.entries = entry_count(db);
        m.floor_ms = timed(runs, [&] { g_sink = floor_pass(db); });

        try {
          m.export_ms = timed(runs, [&] { app.download_backup(); });
          const auto bytes = static_cast<std::size_t>(fs::file_size(exported));
          m.text_mb = static_cast<double>(bytes) / 1e6;
          {
            const std::string same(bytes, 'x');
            m.disk_ms = timed(runs, [&] {
              valtemo::platform::write_file_atomically(work / "disco.bin", same);
            });
            fs::remove(work / "disco.bin");
          }
          std::vector<double> t;
          for (int i = 0; i < runs; ++i) {
            auto t0 = SteadyClock::now();
            app.internal_backup();
            t.push_back(ms_since(t0));
            clear_folder(folder);
          }
          m.backup_ms = median(t);
          tk->update();

          // The restores, as "Restaurar selecionado" runs one inside notice: the restore,
          // then the page refreshed and drawn.
          m.held_before_mb = status_kb("VmRSS") / 1024.0;
          for (int i = 0; i < RESTORES; ++i) {
            reset_peak();
            auto t0 = SteadyClock::now();
            app.restore_file(exported.string());
            app.refresh();
            tk->update();
            m.restore_ms[i] = ms_since(t0);
            m.peak_mb[i] = status_kb("VmHWM") / 1024.0;
            clear_folder(folder);
          }
          m.held_after_mb = status_kb("VmRSS") / 1024.0;
          m.ok = true;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "a measured operation failed: %s\n", e.what());
        }
        return m;
      },
      "the measuring process failed");
}

void print(const fs::path& ledger, const Measured& m) {
  std::printf("\n%s: %ld entries; backup file %.1f MB\n", ledger.filename().c_str(), m.entries,
              m.text_mb);
  std::printf("%-46s %-26s %11s %8s\n", "what", "target", "measured", "x floor");
  auto line = [&](const char* what, const std::string& target, double v, double limit) {
    std::printf("%-46s %-26s %8.1f ms %7.1f %s\n", what, target.c_str(), v,
                m.floor_ms > 0 ? v / m.floor_ms : 0.0,
                limit <= 0 ? "" : (v <= limit ? "met" : "MISSED"));
  };
  auto mb = [&](const char* what, const std::string& target, double v, double limit) {
    std::printf("%-46s %-26s %8.1f MB %15s\n", what, target.c_str(), v,
                limit <= 0 ? "" : (v <= limit ? "met" : "MISSED"));
  };
  char buf[64];
  line("floor: one plain SQLite pass over the ledger", "", m.floor_ms, 0);
  line("floor: the disk writing and flushing the bytes", "", m.disk_ms, 0);
  const double file_limit = 2 * m.floor_ms + m.disk_ms;
  std::snprintf(buf, sizeof buf, "<= 2 x floor + disk = %.0f", file_limit);
  line("export to a JSON file", buf, m.export_ms, file_limit);
  line("internal backup (page refreshed)", buf, m.backup_ms, file_limit);
  const double restore_limit = 10 * m.floor_ms;
  std::snprintf(buf, sizeof buf, "<= 10 x floor = %.0f", restore_limit);
  line("restore, first (backup first, page drawn)", buf, m.restore_ms[0], restore_limit);
  const std::vector<double> later(m.restore_ms.begin() + 1, m.restore_ms.end());
  line("restore, median of the three after", buf, median(later), restore_limit);
  mb("memory held before the restores", "", m.held_before_mb, 0);
  mb("  peak of the first restore", "", m.peak_mb[0], 0);
  const double later_peak = *std::max_element(m.peak_mb.begin() + 1, m.peak_mb.end());
  std::snprintf(buf, sizeof buf, "<= first = %.0f", m.peak_mb[0]);
  mb("  highest peak of the three after", buf, later_peak, m.peak_mb[0]);
  std::snprintf(buf, sizeof buf, "<= before + 20 = %.0f", m.held_before_mb + 20);
  mb("  held after four restores", buf, m.held_after_mb, m.held_before_mb + 20);
}

// The settings page with 1,000 backups listed, on a small ledger.
void table_lines(const char* argv0, const fs::path& work, int runs) {
  const fs::path folder = work / "backups";
  clear_folder(folder);
  {
    valtemo::ScopedClock clock(valtemo::Clock::time_point(std::chrono::seconds(1790000000)));
    for (int i = 0; i < 1000; ++i)
      std::ofstream(folder / valtemo::backup_file_name(valtemo::clock_now() +
                                                       std::chrono::seconds(i * 37))) << "{}";
  }
  const double list_ms = timed(runs * 3, [&] { g_sink = valtemo::list_backups(folder).size(); });
  double table_ms = -1;
  try {
    auto tk = valtemo::tk::Interp::create(argv0);
    valtemo::Store small(work / "small.sqlite3");
    valtemo::App app(*tk, &small);
    tk->after_cancel(app._startup_update_timer);
    app.backups = folder;
    app.settings_section = 1;
    app.open_tab(valtemo::TAB_SETTINGS);
    tk->update();
    table_ms = timed(runs * 3, [&] { app._show_page(true); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no display for the table: %s\n", e.what());
  }
  std::printf("\n%-46s %-26s %8.1f ms\n", "floor: listing the 1,000 backups", "", list_ms);
  if (table_ms >= 0)
    std::printf("%-46s %-26s %8.1f ms %15s\n", "settings page with the 1,000-row table",
                "<= 50 ms", table_ms, table_ms <= 50 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv)) return 2;
  const int runs = bench_runs(argc, argv, 5);
  const fs::path work = bench_folder("backups");
  fs::create_directories(work);

  std::vector<fs::path> ledgers;
  const fs::path source = argv[1];
  if (source.extension() == ".py") {
    for (long n : {100000L, 200000L}) {
      const fs::path db = work / ("ledger-" + std::to_string(n) + ".sqlite3");
      if (!run_gen_script(source, db, n)) return 1;
      ledgers.push_back(db);
    }
  } else {
    ledgers.push_back(source);
  }

  std::vector<Measured> results;
  for (const fs::path& ledger : ledgers) {
    results.push_back(measure(argv[0], ledger, work, runs));
    if (!results.back().ok) return 1;
    print(ledger, results.back());
  }
  if (results.size() == 2) {
    const Measured &a = results[0], &b = results[1];
    std::printf("\ngrowth from %ld to %ld entries (target: at most x 2.2 for every line)\n",
                a.entries, b.entries);
    auto growth = [](const char* what, double x, double y) {
      const double r = x > 0 ? y / x : 0;
      std::printf("  %-44s x %.2f %s\n", what, r, r <= 2.2 ? "met" : "MISSED");
    };
    growth("floor", a.floor_ms, b.floor_ms);
    growth("export", a.export_ms, b.export_ms);
    growth("internal backup", a.backup_ms, b.backup_ms);
    growth("restore, first", a.restore_ms[0], b.restore_ms[0]);
    growth("restore, median of the three after",
           median({a.restore_ms.begin() + 1, a.restore_ms.end()}),
           median({b.restore_ms.begin() + 1, b.restore_ms.end()}));
    growth("peak memory of the first restore", a.peak_mb[0], b.peak_mb[0]);
  }
  table_lines(argv[0], work, runs);
  fs::remove_all(work);
  return 0;
}
