// Time and memory of the ledger's reads on a large ledger, against the floor: one plain
// SQLite pass over the columns the summary needs, stepping each row and touching each value.
//
//   bench_ledger [runs]
//
// Builds two ledgers in temporary files (50,000 and 100,000 entries, half and all of the
// settlements and adjustments, 10 accounts, 300 months) and prints, for each, the median
// time of each operation, the median ratio to the floor run just before each run, and the
// memory of the process that ran it: each operation runs in a child process of its own,
// whose peak counter is reset once its preparation is done, so its peak RSS and its growth
// over the RSS it starts the runs with belong to the operation alone.

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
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
#include <random>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/store_backup.h"
#include "core/values.h"
#include "ledger_gen.h"
#include "bench/floor.h"
#include "bench/support.h"

namespace fs = std::filesystem;
using valtemo::bench::generate;
using valtemo::bench::Size;
using valtemo::Row;
using valtemo::Store;
using valtemo::Value;

namespace {

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Linux keeps one peak per process; writing 5 to clear_refs restarts it from the current
// RSS (ru_maxrss follows). False where that is not possible.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.close();
  return static_cast<bool>(out);
}
bool g_peak_reset = true;

struct Measure {
  double median_ms = 0, min_ms = 0;
  double ratio = 0;  // median of op time / floor time, each pair run back to back
  long peak_kb = 0, growth_kb = 0;
  long note = 0;  // a count the operation reports back from its process
  bool peak_reset = false;
};

long g_note = 0;
volatile double g_sink;

// Runs op `runs` times in a child process that opens the store afresh; `prepare` runs
// there first, untimed, and what it keeps belongs to the starting RSS.
Measure measure(const fs::path& file, int runs, const std::function<void(Store&)>& op,
                const std::function<void(Store&)>& prepare = {}) {
  const Measure measured = in_child_process(
      [&] {
        Measure m;
        {
          Store s(file);
          if (prepare) prepare(s);
          m.peak_reset = reset_peak();
          const long base = rss_kb();
          std::vector<double> times, ratios;
          auto ms = [](auto t0, auto t1) {
            return std::chrono::duration<double, std::milli>(t1 - t0).count();
          };
          for (int i = 0; i < runs; ++i) {
            // The floor runs beside each run, so a busy machine slows both alike.
            auto t0 = std::chrono::steady_clock::now();
            g_sink = floor_pass(s.con().getHandle());
            auto t1 = std::chrono::steady_clock::now();
            op(s);
            auto t2 = std::chrono::steady_clock::now();
            times.push_back(ms(t1, t2));
            ratios.push_back(ms(t1, t2) / ms(t0, t1));
          }
          std::sort(times.begin(), times.end());
          std::sort(ratios.begin(), ratios.end());
          m.ratio = ratios[ratios.size() / 2];
          m.median_ms = times[times.size() / 2];
          m.min_ms = times.front();
          m.peak_kb = max_rss_kb();
          m.growth_kb = m.peak_kb - base;
          m.note = g_note;
        }
        return m;
      },
      "a measured operation failed");
  g_peak_reset = g_peak_reset && measured.peak_reset;
  return measured;
}

struct Result {
  std::string name;
  Measure m;
};

// Runs f in a child process, so that what it allocates never counts in a later child's RSS.
void in_child(const std::function<void()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    f();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a preparation failed\n");
    std::exit(1);
  }
}

std::string read_whole(const fs::path& p) {
  std::string s(static_cast<std::size_t>(fs::file_size(p)), '\0');
  std::ifstream in(p, std::ios::binary);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

std::vector<Result> run_size(const fs::path& file, const Size& z, int runs) {
  auto t0 = std::chrono::steady_clock::now();
  generate(file, z, 20260921u + static_cast<unsigned>(z.entries));
  auto t1 = std::chrono::steady_clock::now();

  std::vector<std::string> months;
  std::vector<std::string> account_ids;
  std::size_t pendentes = 0;
  std::string latest;  // the heaviest month
  {
    Store s(file);
    months = s.months();
    for (const Row& c : s.all("contas")) account_ids.push_back(c.get("id").as_text());
    latest = heaviest_month(*s.view());
    pendentes = s.pending_entries(latest).size();
  }
  std::printf(
      "\n%d entries, %d settlements, %d adjustments, %zu accounts, %zu months "
      "(built in %.1f s, %.0f MB file); open items of %s: %zu\n",
      z.entries, z.settlements, z.adjustments, account_ids.size(), months.size(),
      std::chrono::duration<double>(t1 - t0).count(),
      static_cast<double>(fs::file_size(file)) / 1e6, latest.c_str(), pendentes);

  std::vector<Result> out;
  out.push_back({"floor: one plain pass",
                 measure(file, runs, [](Store& s) { g_sink = floor_pass(s.con().getHandle()); })});
  out.push_back({"summary(" + latest + ")",
                 measure(file, runs, [&](Store& s) { g_sink = s.summary(latest).saldoFinal; })});
  out.push_back({"pending_entries(" + latest + ")", measure(file, runs, [&](Store& s) {
                   g_sink = static_cast<double>(s.pending_entries(latest).size());
                 })});
  out.push_back(
      {"account_balance x" + std::to_string(account_ids.size()), measure(file, runs, [&](Store& s) {
         for (const auto& id : account_ids) g_sink = s.account_balance(id, valtemo::today_iso());
       })});
  // The per-entry primitive: each call reads the settlements table once (no index).
  std::vector<Row> some;
  auto pick_entries = [&](Store& s) {
    std::vector<std::string> ids;
    SQLite::Statement q(s.con(), "SELECT id FROM lancamentos");
    while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
    for (std::size_t i = 0; i < 100; ++i)
      some.push_back(*s.one("lancamentos", "id", ids[i * (ids.size() / 100)]));
  };
  auto remaining_each = [&](Store& s) {
    for (const Row& e : some) g_sink = s.remaining(e);
  };
  out.push_back({"remaining x100", measure(file, runs, remaining_each, pick_entries)});
  out.push_back(
      {"total_balance", measure(file, runs, [&](Store& s) { g_sink = s.total_balance(); })});
  out.push_back(
      {"opening_balances x" + std::to_string(months.size()),
       measure(file, runs, [&](Store& s) { g_sink = s.opening_balances(months).size(); })});
  // The file's text as the settings page writes and reads it, then the same through a
  // whole document.
  out.push_back({"backup_text", measure(file, runs, [&](Store& s) {
                   g_note = static_cast<long>(s.backup_text().size());
                 })});
  // The restores read the text from a file, as the settings page will: their processes
  // start with the text and the store alone.
  const fs::path text_file = fs::path(file).replace_extension(".json");
  in_child([&] {
    Store s(file);
    std::ofstream(text_file, std::ios::binary) << s.backup_text();
  });
  std::string text;
  auto make_text = [&](Store&) { text = read_whole(text_file); };
  out.push_back(
      {"restore_text", measure(
                           file, runs, [&](Store& st) { st.restore_text(text); }, make_text)});
  out.push_back({"backup_document -> JSON text",
                 measure(file, std::max(1, runs / 2), [&](Store& s) {
                   const auto doc = valtemo::backup_document(s);
                   g_sink = static_cast<double>(valtemo::backup_to_json_text(doc).size());
                 })});
  out.push_back({"JSON text -> restore_document",
                 measure(
                     file, std::max(1, runs / 2),
                     [&](Store& st) {
                       valtemo::restore_document(st, valtemo::parse_json_text(text));
                     },
                     make_text)});
  const Measure& b = out[out.size() - 4].m;
  const Measure& r = out[out.size() - 3].m;
  std::printf("backup text: %.1f MB\n", static_cast<double>(b.note) / 1e6);
  std::printf(
      "backup_text + restore_text: %.0f ms (medians; target under 2000), peaks %.1f and "
      "%.1f MB (target under 200; the restore's includes the text it reads)\n",
      b.median_ms + r.median_ms, b.peak_kb / 1024.0, r.peak_kb / 1024.0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path dir = fs::temp_directory_path() / ("valtemo-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  const Size sizes[] = {{50000, 25000, 2500, 10, 300}, {100000, 50000, 5000, 10, 300}};
  std::vector<std::vector<Result>> all;
  for (const Size& z : sizes) {
    all.push_back(run_size(dir / ("ledger-" + std::to_string(z.entries) + ".sqlite3"), z, runs));
    const auto& rs = all.back();
    std::printf("%-30s %10s %10s %8s %10s %10s\n", "operation", "median ms", "min ms", "x floor",
                "peak MB", "growth MB");
    for (const Result& r : rs)
      std::printf("%-30s %10.1f %10.1f %8.2f %10.1f %10.1f\n", r.name.c_str(), r.m.median_ms,
                  r.m.min_ms, r.m.ratio, r.m.peak_kb / 1024.0, r.m.growth_kb / 1024.0);
  }
  std::printf(
      "\npeak MB: highest RSS of the operation's own process during its runs, %s; growth MB: "
      "that peak minus the RSS the runs start from (store open, input prepared)\n",
      g_peak_reset ? "its peak counter reset after the preparation (/proc/self/clear_refs)"
                   : "INCLUDING the preparation (the peak counter could not be reset)");
  // The fastest runs are the least disturbed by other work on the machine.
  std::printf("\ngrowth from 50,000 to 100,000 entries (ratio of the fastest runs):\n");
  for (std::size_t i = 0; i < all[0].size(); ++i)
    std::printf("%-30s %8.2f\n", all[1][i].name.c_str(), all[1][i].m.min_ms / all[0][i].m.min_ms);
  fs::remove_all(dir);
  return 0;
}
