// Start-up and refresh of the shell, on the real Tk (run it on a display, e.g. xvfb-run).
//
// Process start to first page: this program starts itself again (fork + exec) as a child
// that runs the program's own start-up steps (data folder, Tk, App) and pumps the event
// loop until the page is mapped and drawn; the child reports the monotonic clock at that
// moment, the parent subtracts its clock taken just before fork. Cold: a new data folder
// each time (database created and seeded); warm: the folder of the previous run.
// Refresh: App::refresh of the empty Dashboard plus the redraw it causes, median of many.
// Memory: the child's peak resident size (ru_maxrss).
// With a ledger (GEN_LEDGER.py, whose 100,000-entry ledger is made, or a file, copied), the
// start with a copy of it in the data folder too, beside the empty-folder start and the
// floor (one plain SQLite pass over the columns the ledger's rules read) timed on the copy
// before each start.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/support.h"
#include "core/constants.h"
#include "core/storage.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

volatile double g_sink;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Child: the start-up of shell/startup.cpp up to the first painted page.
int child(const char* argv0) {
  long long main_entry = now_ns();
  valtemo::prepare_app_storage();
  std::unique_ptr<valtemo::tk::Interp> tk = valtemo::tk::Interp::create(argv0);
  valtemo::App app(*tk);
  auto mapped = [&] {
    return tk->call({"winfo", "ismapped", "."}) == "1" && app._current_page &&
           tk->call({"winfo", "ismapped", *app._current_page}) == "1";
  };
  while (!mapped()) tk->update();
  tk->update_idletasks();  // the redraws are idle work: after this the page is on screen
  long long painted = now_ns();
  std::printf("%lld %lld\n", painted, painted - main_entry);
  std::fflush(stdout);
  return 0;
}

struct Run {
  double total_ms = 0;  // fork to painted
  double in_main_ms = 0;
  double rss_mb = 0;
};

Run spawn_child(const char* self, const fs::path& data) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  long long start = now_ns();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("LOCALAPPDATA", data.c_str(), 1);
    execl(self, self, "--child", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  long long painted = 0, in_main = 0;
  if (std::sscanf(out.c_str(), "%lld %lld", &painted, &in_main) != 2) {
    std::fprintf(stderr, "child failed (status %d)\n", status);
    std::exit(2);
  }
  return {(painted - start) / 1e6, in_main / 1e6, ru.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argv[0]);

  if (argc > 1 && !std::strcmp(argv[1], "--help")) {
    std::fprintf(stderr, "usage: %s [GEN_LEDGER.py|LEDGER.sqlite3]\n", argv[0]);
    return 2;
  }
  char tmpl[] = "/tmp/valtemo-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  fs::path tmp(tmpl);
  const int runs = 15;

  std::vector<double> cold, warm, cold_main, rss;
  for (int i = 0; i < runs; ++i) {
    fs::path data = tmp / ("cold" + std::to_string(i));
    Run r = spawn_child(argv[0], data);
    cold.push_back(r.total_ms);
    cold_main.push_back(r.in_main_ms);
    rss.push_back(r.rss_mb);
  }
  std::vector<double> warm_main;
  for (int i = 0; i < runs; ++i) {
    Run r = spawn_child(argv[0], tmp / "cold0");
    warm.push_back(r.total_ms);
    warm_main.push_back(r.in_main_ms);
    rss.push_back(r.rss_mb);
  }

  // Starts with the ledger: a fresh copy in a new data folder each time.
  std::vector<double> with_ledger, floors;
  if (argc > 1) {
    const fs::path ledger = bench_ledger(argv[1], tmp / "source");
    if (ledger.empty()) return 1;
    for (int i = 0; i < runs; ++i) {
      const fs::path data = tmp / ("ledger" + std::to_string(i));
      const fs::path db = data / "Valtemo" / valtemo::DB_FILE_NAME;
      fs::create_directories(db.parent_path());
      fs::copy_file(ledger, db);
      sqlite3* con = nullptr;
      if (sqlite3_open_v2(db.c_str(), &con, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
      const auto f0 = Clock::now();
      g_sink = floor_pass(con);
      floors.push_back(ms_since(f0));
      sqlite3_close(con);
      with_ledger.push_back(spawn_child(argv[0], data).total_ms);
      fs::remove_all(data);
    }
  }

  // Refresh of the empty page, in this process.
  std::unique_ptr<valtemo::tk::Interp> tk = valtemo::tk::Interp::create(argv[0]);
  valtemo::Store store(tmp / "refresh.sqlite3");
  valtemo::App app(*tk, &store);
  tk->update();
  std::vector<double> refresh, refresh_drawn;
  for (int i = 0; i < 2000; ++i) {
    auto t0 = Clock::now();
    app.refresh();
    auto t1 = Clock::now();
    tk->update_idletasks();
    auto t2 = Clock::now();
    refresh.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    refresh_drawn.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  std::printf("process start to first page, cold (new data folder): median %.1f ms, max %.1f ms"
              " (%.1f ms of it from main)\n",
              median(cold), *std::max_element(cold.begin(), cold.end()), median(cold_main));
  std::printf("process start to first page, warm (existing data):   median %.1f ms, max %.1f ms"
              " (%.1f ms of it from main)\n",
              median(warm), *std::max_element(warm.begin(), warm.end()), median(warm_main));
  std::printf("refresh of the empty page: median %.3f ms, with its redraw %.3f ms (2000 runs)\n",
              median(refresh), median(refresh_drawn));
  std::printf("peak memory at start-up: %.1f MB (largest of %d starts); after 2000 refreshes "
              "in this process: %.1f MB\n",
              *std::max_element(rss.begin(), rss.end()), 2 * runs, self.ru_maxrss / 1024.0);
  if (!with_ledger.empty()) {
    const double limit = median(cold) + 1.6 * median(floors);
    std::printf("process start to first page with the ledger: median %.1f ms; target <= the "
                "empty-folder start %.1f + 1.6 x floor %.1f = %.1f ms: %s\n",
                median(with_ledger), median(cold), median(floors), limit,
                median(with_ledger) <= limit ? "met" : "MISSED");
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
