#pragma once
// What the benchmarks share besides the floor: making a ledger with the generator script or
// copying the one given, the month they measure, the process's resident memory, medians of
// timed runs, and measuring in a child process.

#include <fcntl.h>
#include <spawn.h>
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
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/ledger_view.h"

extern char** environ;

// Runs `python3 script db entries` with the paths as plain arguments (no shell), its output
// discarded. False when it could not run or failed.
inline bool run_gen_script(const std::filesystem::path& script, const std::filesystem::path& db,
                           long entries) {
  const std::string s = script.string(), d = db.string(), n = std::to_string(entries);
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(s.c_str()),
                  const_cast<char*>(d.c_str()), const_cast<char*>(n.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ok = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  if (!ok) std::fprintf(stderr, "python3 %s %s %s failed\n", s.c_str(), d.c_str(), n.c_str());
  return ok;
}

inline long rss_kb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median time of `runs` runs of op.
inline double timed(int runs, const std::function<void()>& op) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    op();
    t.push_back(ms_since(t0));
  }
  return median(t);
}

// A folder of the temporary directory for one run of the benchmark `name` (not made here).
inline std::filesystem::path bench_folder(std::string_view name) {
  return std::filesystem::temp_directory_path() /
         ("valtemo-bench-" + std::string(name) + "-" + std::to_string(getpid()));
}

// A copy of the ledger `source` in `folder` (made here), under its own name, taken through
// SQLite so that what its journal holds comes along. A benchmark measures the copy: opening,
// settling and updating never reach the file it was given. Empty when the copy failed.
inline std::filesystem::path bench_copy(const std::filesystem::path& source,
                                        const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / source.filename();
  std::filesystem::remove(copy);
  sqlite3 *from = nullptr, *to = nullptr;
  bool ok = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(copy.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
  }
  sqlite3_close(from);
  sqlite3_close(to);
  if (!ok) std::fprintf(stderr, "could not copy %s into %s\n", source.c_str(), folder.c_str());
  return ok ? copy : std::filesystem::path();
}

// The ledger a `SOURCE [runs]` command line names: a generator script (.py) makes its
// 100,000-entry ledger in `folder`, made here; any other file is copied there and the copy
// measured. Empty when the script or the copy failed.
inline std::filesystem::path bench_ledger(const std::filesystem::path& source,
                                          const std::filesystem::path& folder) {
  if (source.extension() != ".py") return bench_copy(source, folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path db = folder / "ledger-100000.sqlite3";
  if (!run_gen_script(source, db, 100000)) return {};
  return db;
}

// The month every benchmark measures: the one with the most rows in its entry history, its
// own entries plus the entries of earlier months still open at its end (the earliest of
// those tied). A ledger's last month is often a future one that installments barely reach.
inline std::string heaviest_month(const valtemo::LedgerView& view) {
  std::string heaviest;
  std::size_t most = 0;
  for (const std::string& m : view.months()) {
    const std::size_t n = view.month_entries(m).size() + view.pending_entries(m, true).size();
    if (heaviest.empty() || n > most) most = n, heaviest = m;
  }
  return heaviest;
}

// Whether the command line names what to measure; when not, says how to call `argv[0]`
// with `args`.
inline bool names_a_ledger(int argc, char** argv,
                           const char* args = "GEN_LEDGER.py|LEDGER.sqlite3 [runs]") {
  if (argc >= 2) return true;
  std::fprintf(stderr, "usage: %s %s\n", argv[0], args);
  return false;
}

// The runs a `SOURCE [runs]` command line asks for, at least one; `fallback` when none.
inline int bench_runs(int argc, char** argv, int fallback) {
  return argc > 2 ? std::max(1, std::atoi(argv[2])) : fallback;
}

// What f returns, computed in a child process of its own, so that what it allocates and its
// peak memory are the child's alone. A child that fails ends the benchmark with `failure`.
template <class F>
auto in_child_process(F&& f, const std::string& failure) -> decltype(f()) {
  using Result = decltype(f());
  static_assert(std::is_trivially_copyable_v<Result>, "sent back through a pipe as bytes");
  int fd[2];
  if (pipe(fd) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const Result r = f();
    if (write(fd[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
    _exit(0);
  }
  close(fd[1]);
  Result r;
  const bool got = read(fd[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::exit(1);
  }
  return r;
}
