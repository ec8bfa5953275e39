// Time and memory of the ledger view on large ledgers, against the floor: one plain SQLite
// pass over the columns the summary needs, timed in the same run beside every measured run.
//
//   bench_view GEN_LEDGER.py [runs]           makes the script's 50,000- and 100,000-entry
//                                             ledgers and bench_ledger's own 100,000
//   bench_view LEDGER.sqlite3 [...] [runs]    measures copies of the given files
//
// Each ledger is measured in a child process of its own, at its heaviest month, twice, and reports every target of the view with the floor beside it (each
// line from its better round); with two or more ledgers, the growth of each line from the
// first to the last (ratio of the fastest runs).

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ledger_view.h"
#include "core/month_days.h"
#include "core/store.h"
#include "ledger_gen.h"
#include "bench/floor.h"
#include "bench/support.h"

namespace fs = std::filesystem;
using valtemo::LedgerView;
using valtemo::Store;

namespace {

volatile double g_sink;

constexpr int LINES = 8;
struct Line {
  double median_ms = 0, min_ms = 0, floor_ms = 0;
  double ratio = 0;  // median of op time / floor time, each pair run back to back
};
struct Report {
  Line lines[LINES];
  double view_mb = 0, rss_growth_mb = 0;
  long entries = 0, settlements = 0, history_rows = 0, open_prior = 0;
  char month[8] = {};
  double store_summary_ms = 0, store_months_ms = 0, store_opening_ms = 0;
};

const char* const NAMES[LINES] = {"floor: one plain pass",
                                  "making the view",
                                  "view() when nothing changed",
                                  "summary of the month",
                                  "navigator's month list",
                                  "opening balances of all months",
                                  "history: pending + status",
                                  "every account's balance"};
const char* const TARGETS[LINES] = {"", "<= 1.1 x floor", "<= 0.050 ms", "<= 5 ms",
                                    "<= 1 ms", "<= 20 ms", "<= 5 ms", "<= 2 ms"};

// Times op `runs` times, the floor run just before each, so a busy machine slows both.
Line time_it(Store& s, int runs, int repeat, const std::function<void()>& op) {
  std::vector<double> t, f, q;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    g_sink = floor_pass(s.con().getHandle());
    f.push_back(ms_since(t0));
    auto t1 = std::chrono::steady_clock::now();
    for (int k = 0; k < repeat; ++k) op();
    t.push_back(ms_since(t1) / repeat);
    q.push_back(t.back() / f.back());
  }
  std::sort(t.begin(), t.end());
  std::sort(f.begin(), f.end());
  std::sort(q.begin(), q.end());
  return {t[t.size() / 2], t.front(), f[f.size() / 2], q[q.size() / 2]};
}

Report measure(const fs::path& file, int runs) {
  Report r;
  Store s(file);
  const auto months = s.months();
  sqlite3* db = s.con().getHandle();

  const long before = rss_kb();
  auto held = s.view();
  r.rss_growth_mb = static_cast<double>(rss_kb() - before) / 1024.0;
  const std::string m = heaviest_month(*held);
  std::snprintf(r.month, sizeof r.month, "%s", m.c_str());
  const std::string last = valtemo::month_days(m).last;
  r.view_mb = static_cast<double>(held->memory_bytes()) / (1024.0 * 1024.0);
  r.entries = static_cast<long>(held->entries().size());
  r.settlements = static_cast<long>(held->settlements().size());

  r.lines[0] = time_it(s, runs, 1, [&] { g_sink = floor_pass(db); });
  // Each view made is let go after its timing: releasing one is not making it.
  std::vector<std::shared_ptr<const LedgerView>> made;
  r.lines[1] = time_it(s, runs, 1, [&] { made.push_back(LedgerView::read(db)); });
  g_sink = static_cast<double>(made.back()->entries().size());
  made.clear();
  r.lines[2] = time_it(s, runs, 1000, [&] { g_sink = s.view()->entries().size(); });
  const LedgerView& v = *held;
  r.lines[3] = time_it(s, runs, 1, [&] { g_sink = v.summary(m).saldoFinal; });
  r.lines[4] = time_it(s, runs, 10, [&] {
    std::vector<std::string> copy = v.months();
    g_sink = static_cast<double>(copy.size());
  });
  r.lines[5] = time_it(s, runs, 1, [&] { g_sink = v.opening_balances(months).size(); });
  // What the entry history lists under "Todos": the month's own entries and every open
  // entry of earlier months, each with its pending balance and effective status.
  r.lines[6] = time_it(s, runs, 1, [&] {
    const auto cut = v.cutoff(last);
    LedgerView::Indexes rows = v.month_entries(m);
    const LedgerView::Indexes prior = v.pending_entries(m, true);
    r.open_prior = static_cast<long>(prior.size());
    rows.insert(rows.end(), prior.begin(), prior.end());
    double sum = 0;
    long pending = 0;
    for (LedgerView::Index e : rows) {
      sum += v.remaining(e, cut);
      pending += v.effective_status(e, cut) == LedgerView::Effective::Pendente;
    }
    r.history_rows = static_cast<long>(rows.size());
    g_sink = sum + static_cast<double>(pending);
  });
  r.lines[7] = time_it(s, runs, 1, [&] { g_sink = v.account_balances(last).back(); });

  // The Store calls the view replaces, once each, for scale.
  auto t0 = std::chrono::steady_clock::now();
  g_sink = s.summary(m).saldoFinal;
  r.store_summary_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  g_sink = static_cast<double>(s.months().size());
  r.store_months_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  g_sink = static_cast<double>(s.opening_balances(months).size());
  r.store_opening_ms = ms_since(t0);
  return r;
}

// Runs measure in a child process, so that each ledger starts from a clean heap.
Report measure_apart(const fs::path& file, int runs) {
  return in_child_process([&] { return measure(file, runs); },
                          "measuring " + file.string() + " failed");
}

bool met(int i, const Line& l, const Report& r) {
  switch (i) {
    case 1: return l.ratio <= 1.1;
    case 2: return l.median_ms <= 0.050;
    case 3: return l.median_ms <= 5;
    case 4: return l.median_ms <= 1;
    case 5: return l.median_ms <= 20;
    case 6: return l.median_ms <= 5;
    case 7: return l.median_ms <= 2;
    default: return r.view_mb >= 0;
  }
}

void print(const fs::path& file, const Report& r) {
  std::printf("\n%s: %ld entries, %ld settlements; heaviest month %s: %ld rows in its history "
              "(%ld open entries of earlier months)\n",
              file.filename().c_str(), r.entries, r.settlements, r.month, r.history_rows,
              r.open_prior);
  std::printf("%-32s %-16s %11s %11s %11s %9s %s\n", "what", "target", "median ms", "min ms",
              "floor ms", "x floor", "");
  // x floor: the median over runs of each run's time over the floor run just before it.
  for (int i = 0; i < LINES; ++i) {
    const Line& l = r.lines[i];
    std::printf("%-32s %-16s %11.4f %11.4f %11.1f %9.4f %s\n", NAMES[i], TARGETS[i], l.median_ms,
                l.min_ms, l.floor_ms, l.ratio,
                i == 0 ? "" : (met(i, l, r) ? "met" : "MISSED"));
  }
  std::printf("%-32s %-16s %8.1f MB held (%.1f MB of RSS growth while reading) %s\n",
              "memory of the view", "<= 60 MB", r.view_mb, r.rss_growth_mb,
              r.view_mb <= 60 && r.rss_growth_mb <= 60 ? "met" : "MISSED");
  std::printf("the Store calls, once each: summary %.0f ms, months %.0f ms, opening balances "
              "of all months %.0f ms\n",
              r.store_summary_ms, r.store_months_ms, r.store_opening_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s GEN_LEDGER.py [runs] | LEDGER.sqlite3... [runs]\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  int runs = 7;
  const fs::path made = bench_folder("view");
  bool scripted = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      runs = std::max(1, std::atoi(a.c_str()));
    } else if (fs::path(a).extension() == ".py") {
      scripted = true;
      fs::create_directories(made);
      for (long n : {50000L, 100000L}) {
        const fs::path db = made / ("ledger-" + std::to_string(n) + ".sqlite3");
        if (!run_gen_script(a, db, n)) return 1;
        files.push_back(db);
      }
      // The ledger bench_ledger measures, with its seed, after the script's two.
      const fs::path own = made / "bench-ledger-100000.sqlite3";
      valtemo::bench::generate(own, {100000, 50000, 5000, 10, 300}, 20260921u + 100000u);
      files.push_back(own);
    } else {
      const fs::path copy = bench_copy(a, made / std::to_string(files.size()));
      if (copy.empty()) return 1;
      files.push_back(copy);
    }
  }
  // Two rounds over the files, each line keeping its better round: a shared machine's
  // load then weighs less on the growth, whose two ends are measured at different times.
  std::vector<Report> reports(files.size());
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Report r = measure_apart(files[i], runs);
      if (round == 0) {
        reports[i] = r;
        continue;
      }
      for (int k = 0; k < LINES; ++k) {
        Line& best = reports[i].lines[k];
        const Line& l = r.lines[k];
        if (l.median_ms < best.median_ms) best = l;
      }
    }
  for (std::size_t i = 0; i < files.size(); ++i) print(files[i], reports[i]);
  if (reports.size() >= 2) {
    // The growth runs between the script's two ledgers when it made them.
    const Report& a = reports.front();
    const Report& b = scripted ? reports[1] : reports.back();
    std::printf("\ngrowth from %ld to %ld entries (ratio of the fastest runs; target <= 2.2):\n",
                a.entries, b.entries);
    for (int i = 0; i < LINES; ++i) {
      const double g = b.lines[i].min_ms / a.lines[i].min_ms;
      std::printf("%-32s %8.2f %s\n", NAMES[i], g, i == 0 ? "" : (g <= 2.2 ? "met" : "MISSED"));
    }
    const double g = b.view_mb / a.view_mb;
    std::printf("%-32s %8.2f %s\n", "memory of the view", g, g <= 2.2 ? "met" : "MISSED");
  }
  fs::remove_all(made);
  return 0;
}
