// Start-up and refresh of the shell, on the real Tk (run it on a display, e.g. xvfb-run).
//
// Process start to first page: this program starts itself again (fork + exec) as a child
// that runs the program's own start-up steps (data folder, Tk, App) and pumps the event
// loop until the page is mapped and drawn; the child reports the monotonic clock at that
// moment, the parent subtracts its clock taken just before fork. Cold: a new data folder
// each time (database created and seeded); warm: the folder of the previous run.
// Refresh: App::refresh of the empty Dashboard plus the redraw it causes, median of many.
// Memory: the child's peak resident size (ru_maxrss).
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

#include "bench/support.h"
#include "core/storage.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
