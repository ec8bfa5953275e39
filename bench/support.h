#pragma once
// What the benchmarks share besides the floor: making a ledger with the generator script,
// and the process's resident memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
