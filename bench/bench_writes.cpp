// The program's own writes on large ledgers, on the real Tk (run it on a display, e.g.
// xvfb-run -s "-screen 0 1920x1080x24 -dpi 96"), at each ledger's heaviest month:
//
//   bench_writes GEN_LEDGER.py [runs]            makes the script's 100,000- and
//                                                200,000-entry ledgers
//   bench_writes LEDGER.sqlite3... [runs]        measures copies of the given files
//
// Lines: the full read of the view; the view after one own write (a settlement, a new entry
// in 12 installments); each write the pages make followed by its page drawn again, beside
// that page's own build; the view's memory after one own write and after 1,000. Every
// time is the median over the runs, with the floor (one plain SQLite pass over the columns
// the ledger's rules read) timed just before each run. The copy of fixed entries copies 142
// entries of the month, made fixed first, into the next month; that month's Dashboard is
// timed with the copies in it. Each ledger is measured in a child
// process of its own; with two or more, the growth of each line from the first to the last.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/support.h"
#include "core/ledger_view.h"
#include "core/month_days.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using valtemo::LedgerView;
using valtemo::Store;
using Clock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

enum {
  FLOOR,
  FULL_READ,
  VIEW_SETTLE,
  VIEW_ENTRY,
  ENTRIES_PAGE,
  SETTLE_DRAWN,
  ENTRY_DRAWN,
  DASHBOARD_PAGE,
  CLOSE_DRAWN,
  NEXT_PAGE,
  COPY_DRAWN,
  LINES
};
const char* const NAMES[LINES] = {"floor: one plain pass",
                                  "making the view (a full read)",
                                  "view after one settlement",
                                  "view after a 12-installment entry",
                                  "Lançamentos: its own build",
                                  "settle, Lançamentos drawn",
                                  "12-installment entry, drawn",
                                  "Dashboard: its own build",
                                  "close the month, drawn",
                                  "Dashboard of the next month: build",
                                  "copy fixed into it, drawn"};

struct Line {
  double ms = 0, floor_ms = 0, ratio = 0;  // medians; ratio of each run to its floor
};
struct Report {
  Line lines[LINES];
  long entries = 0, copied = 0;
  char month[8] = {};
  double view_mb_one = 0, view_mb_many = 0;
};

std::string limit_of(int i, const Report& r, double* limit) {
  char buf[64];
  *limit = 0;
  switch (i) {
    case FULL_READ:
      std::snprintf(buf, sizeof buf, "<= 1.1 x floor");
      return buf;
    case VIEW_SETTLE:
    case VIEW_ENTRY:
      *limit = 10;
      return "<= 10 ms";
    case SETTLE_DRAWN:
    case ENTRY_DRAWN:
      *limit = r.lines[ENTRIES_PAGE].ms + 25;
      return "<= its build + 25 ms";
    case CLOSE_DRAWN:
      *limit = r.lines[DASHBOARD_PAGE].ms + 25;
      return "<= its build + 25 ms";
    case COPY_DRAWN:
      *limit = r.lines[NEXT_PAGE].ms + 25;
      return "<= its build + 25 ms";
    default:
      return "";
  }
}

Report measure(const fs::path& file, int runs, const char* argv0) {
  Report r;
  Store store(file);
  sqlite3* db = store.con().getHandle();
  auto view = store.view();
  const std::string month = heaviest_month(*view);
  std::snprintf(r.month, sizeof r.month, "%s", month.c_str());
  r.entries = static_cast<long>(view->entries().size());
  const std::string day = valtemo::br(month + "-15");
  const std::string account(view->accounts().at(0, "id").text);
  // The month's open entries, to settle one cent of each in turn.
  std::vector<std::string> open;
  const int e_id = view->entries().column("id");
  for (LedgerView::Index e : view->month_entries(month))
    if (view->remaining(e) > 1) open.emplace_back(view->entries().at(e, e_id).text);
  if (open.empty()) {
    std::fprintf(stderr, "no open entry in %s\n", month.c_str());
    std::exit(1);
  }
  view.reset();

  auto tk = valtemo::tk::Interp::create(argv0);
  tk->call({"wm", "geometry", ".", "1400x900+0+0"});
  valtemo::App app(*tk, &store);
  app.month = month;
  app.refresh();
  tk->update();
  auto drawn = [&] {
    app.refresh();
    tk->update();
  };

  std::vector<double> t[LINES], f[LINES], q[LINES];
  // Times op once, the floor just before it; `before` runs first, untimed.
  auto run = [&](int line, const std::function<void()>& op) {
    auto t0 = Clock::now();
    g_sink = floor_pass(db);
    f[line].push_back(ms_since(t0));
    t0 = Clock::now();
    op();
    t[line].push_back(ms_since(t0));
    q[line].push_back(t[line].back() / f[line].back());
  };
  int settled = 0;
  auto settle_one = [&] {
    store.settle(open[static_cast<std::size_t>(settled++) % open.size()], day, account, 0.01);
  };
  auto entry = [&] {
    store.add_entry({{"data", day},         {"vencimento", day}, {"tipo", "saida"},
                     {"categoria", "Casa"}, {"descricao", "Parcelado"}, {"valor", 1200.0},
                     {"status", "Pendente"}, {"contaId", ""},   {"cartaoId", ""},
                     {"parcelas", 12},       {"fixo", 0},        {"observacao", ""}});
  };

  for (int i = 0; i < runs; ++i) {
    {
      // The view made is let go after the timing: releasing one is not making it.
      std::shared_ptr<const LedgerView> made;
      run(FULL_READ, [&] { made = LedgerView::read(db); });
      g_sink = static_cast<double>(made->entries().size());
    }
    store.view();
    settle_one();
    run(VIEW_SETTLE, [&] { g_sink = static_cast<double>(store.view()->settlements().size()); });
    entry();
    run(VIEW_ENTRY, [&] { g_sink = static_cast<double>(store.view()->entries().size()); });
  }

  app.open_tab(valtemo::TAB_ENTRIES);
  tk->update();
  for (int i = 0; i < runs; ++i) {
    run(ENTRIES_PAGE, drawn);
    run(SETTLE_DRAWN, [&] {
      settle_one();
      drawn();
    });
    run(ENTRY_DRAWN, [&] {
      entry();
      drawn();
    });
  }

  // The generator's ledger has no fixed entries: 142 of the month's own become fixed, as
  // many as the copy of a real ledger writes.
  {
    const auto v = store.view();
    const auto own = v->month_entries(month);
    for (std::size_t k = 0; k < own.size() && k < 142; ++k)
      store.update("lancamentos", "id", std::string(v->entries().at(own[k], e_id).text), {{"fixo", 1}});
  }
  app.open_tab(valtemo::TAB_DASHBOARD);
  tk->update();
  const std::string next = valtemo::add_month(month + "-01", 1).substr(0, 7);
  for (int i = 0; i < runs; ++i) {
    run(DASHBOARD_PAGE, drawn);
    // Opened again, untimed, so that each run closes it.
    store.update("meses", "mes", month, {{"fechado", 0}});
    store.view();
    run(CLOSE_DRAWN, [&] {
      store.close_month(month);
      drawn();
    });
    store.update("meses", "mes", month, {{"fechado", 0}});
    // The copy goes into the following month, as the Dashboard does there; the copies of
    // the run before are removed first, untimed, so each run copies the same entries.
    app.month = next;
    drawn();
    std::set<std::string> before;
    {
      const auto v = store.view();
      for (LedgerView::Index e : v->month_entries(next)) before.emplace(v->entries().at(e, e_id).text);
    }
    run(COPY_DRAWN, [&] {
      r.copied = store.copy_fixed(next).value_or(-1);
      drawn();
    });
    // The page's own build is timed as the copy leaves it, with the copies in it: drawing
    // 142 more rows is the page's work, not the write's.
    run(NEXT_PAGE, drawn);
    const auto v = store.view();
    for (LedgerView::Index e : v->month_entries(next)) {
      const std::string id(v->entries().at(e, e_id).text);
      if (!before.count(id)) store.remove("lancamentos", "id", id);
    }
    app.month = month;
    drawn();
  }
  for (int i = 0; i < LINES; ++i) {
    if (i == FLOOR) continue;
    r.lines[i] = {median(t[i]), median(f[i]), median(q[i])};
    f[FLOOR].insert(f[FLOOR].end(), f[i].begin(), f[i].end());
  }
  r.lines[FLOOR] = {median(f[FLOOR]), median(f[FLOOR]), 1.0};

  // Memory: after one own write, and after 1,000 more, each followed by its view.
  const auto edit = [&](int k) {
    store.update("lancamentos", "id", open[static_cast<std::size_t>(k) % open.size()],
                 {{"descricao", "Editado " + std::to_string(k % 7)}});
  };
  edit(0);
  r.view_mb_one = static_cast<double>(store.view()->memory_bytes()) / (1024.0 * 1024.0);
  for (int k = 1; k <= 1000; ++k) {
    edit(k);
    g_sink = static_cast<double>(store.view()->entries().size());
  }
  r.view_mb_many = static_cast<double>(store.view()->memory_bytes()) / (1024.0 * 1024.0);
  return r;
}

void print(const fs::path& file, const Report& r) {
  std::printf("\n%s: %ld entries; heaviest month %s (the copy writes %ld entries)\n",
              file.filename().c_str(), r.entries, r.month, r.copied);
  std::printf("%-36s %-22s %10s %10s %9s %s\n", "what", "target", "median ms", "floor ms",
              "x floor", "");
  for (int i = 0; i < LINES; ++i) {
    const Line& l = r.lines[i];
    double limit = 0;
    const std::string target = limit_of(i, r, &limit);
    const char* verdict = "";
    if (i == FULL_READ) verdict = l.ratio <= 1.1 ? "met" : "MISSED";
    if (limit > 0) verdict = l.ms <= limit ? "met" : "MISSED";
    std::string what = NAMES[i];
    std::size_t shown = 0;
    for (unsigned char c : what) shown += (c & 0xC0) != 0x80;
    what.append(shown < 36 ? 36 - shown : 0, ' ');
    std::printf("%s %-22s %10.2f %10.2f %9.3f %s\n", what.c_str(), target.c_str(), l.ms,
                l.floor_ms, l.ratio, verdict);
  }
  const double grow = r.view_mb_many / r.view_mb_one;
  std::printf("%-36s %-22s %6.1f MB, after 1,000: %.1f MB (x %.3f) %s\n",
              "view's memory after one own write", "1,000 within 5 %", r.view_mb_one,
              r.view_mb_many, grow, grow <= 1.05 && grow >= 0.95 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (!names_a_ledger(argc, argv, "GEN_LEDGER.py [runs] | LEDGER.sqlite3... [runs]")) return 2;
  int runs = 7;
  const fs::path made = bench_folder("writes");
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      runs = std::max(1, std::atoi(a.c_str()));
    } else if (fs::path(a).extension() == ".py") {
      fs::create_directories(made);
      for (long n : {100000L, 200000L}) {
        const fs::path db = made / ("ledger-" + std::to_string(n) + ".sqlite3");
        if (!run_gen_script(a, db, n)) return 1;
        files.push_back(db);
      }
    } else {
      const fs::path copy = bench_copy(a, made / std::to_string(files.size()));
      if (copy.empty()) return 1;
      files.push_back(copy);
    }
  }
  std::vector<Report> reports;
  for (const fs::path& f : files)
    reports.push_back(in_child_process([&] { return measure(f, runs, argv[0]); },
                                       "measuring " + f.string() + " failed"));
  for (std::size_t i = 0; i < files.size(); ++i) print(files[i], reports[i]);
  if (reports.size() >= 2) {
    const Report& a = reports.front();
    const Report& b = reports.back();
    std::printf("\ngrowth from %ld to %ld entries (ratio of the medians; target <= 2.2):\n",
                a.entries, b.entries);
    for (int i = 0; i < LINES; ++i) {
      const double g = b.lines[i].ms / a.lines[i].ms;
      std::printf("%-36s %8.2f %s\n", NAMES[i], g, i == FLOOR ? "" : (g <= 2.2 ? "met" : "MISSED"));
    }
    const double g = b.view_mb_many / a.view_mb_many;
    std::printf("%-36s %8.2f %s\n", "view's memory", g, g <= 2.2 ? "met" : "MISSED");
  }
  fs::remove_all(made);
  return 0;
}
