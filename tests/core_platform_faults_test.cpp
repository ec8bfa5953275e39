// The platform layer when the system fails it: a file system without locks, a rename whose
// old name cannot be removed, a thread that cannot start. Each case runs in a child process
// whose system calls a seccomp filter makes fail with a chosen error.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/backup_files.h"
#include "core/store.h"
#include "platform/files.h"
#include "platform/system.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

#if defined(__x86_64__)
constexpr unsigned ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned ARCH = 0;
#endif

// A system call that fails with err, only when its first argument has a bit of `flags` set
// when flags is not 0.
struct Denied {
  long nr;
  int err;
  unsigned flags = 0;
};

// Runs f in a child process whose denied system calls fail; f's result is the child's exit
// status (-1 when the child did not end normally).
int with_denied(const std::vector<Denied>& denied, const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const Denied& d : denied) {
      const auto fail = static_cast<unsigned>(SECCOMP_RET_ERRNO | (d.err & SECCOMP_RET_DATA));
      if (d.flags == 0) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(d.nr), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
      } else {
        // The low word of the first argument (little-endian).
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(d.nr), 0, 4));
        prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, d.flags, 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
      }
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0)
      _exit(100);
    int code = 101;
    try {
      code = f();
    } catch (...) {
      code = 102;  // an exception escaped
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class PlatformFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ARCH == 0) GTEST_SKIP() << "no seccomp architecture for this machine";
  }
  TempDir tmp;
};

TEST_F(PlatformFaults, ALockedUniqueFileNeverStaysBehindAFailedLock) {
  struct Case {
    const char* what;
    int err;
    bool made;  // a file system without locks: made without one
  } cases[] = {
      {"no locks on this file system (ENOLCK)", ENOLCK, true},
      {"locks not supported (EOPNOTSUPP)", EOPNOTSUPP, true},
      {"taken every time", EWOULDBLOCK, false},
      {"a real failure", EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp / std::to_string(c.err);
    fs::create_directories(dir);
    const int code = with_denied({{__NR_flock, c.err}}, [&] {
      try {
        platform::FileLock lock = platform::FileLock::create_unique(dir, "copia_", ".sqlite3");
        if (!lock || names_in(dir) != std::vector<std::string>{lock.path().filename().string()})
          return 3;
        lock.remove_locked();
        return names_in(dir).empty() ? 0 : 4;
      } catch (const fs::filesystem_error& e) {
        // Failed at once with its own reason, or after the tries with "taken".
        if (c.err == EIO && e.code().value() != EIO) return 6;
        return 5;
      }
    });
    EXPECT_EQ(code, c.made ? 0 : 5);
    EXPECT_TRUE(names_in(dir).empty()) << names_in(dir).size() << " files left";
  }
}

TEST_F(PlatformFaults, ARenameWhoseOldNameCannotBeRemovedHasHappened) {
  write_file(tmp / "novo.tmp", "conteudo");
  const fs::path err = tmp / "stderr.txt";
  std::vector<Denied> denied = {{__NR_renameat2, ENOSYS}, {__NR_unlinkat, EPERM}};
#ifdef __NR_unlink
  denied.push_back({__NR_unlink, EPERM});
#endif
  const int code = with_denied(denied, [&] {
    std::FILE* f = std::freopen(err.c_str(), "w", stderr);
    if (!f) return 7;
    const bool renamed = platform::rename_no_replace(tmp / "novo.tmp", tmp / "backup.json");
    std::fflush(stderr);
    return renamed ? 0 : 8;
  });
  EXPECT_EQ(code, 0) << "the rename was not reported as done";
  EXPECT_EQ(read_file(tmp / "backup.json"), "conteudo");
  EXPECT_TRUE(fs::exists(tmp / "novo.tmp"));
  // Only a note says the old name stayed.
  const std::string note = read_file(err);
  EXPECT_NE(note.find("novo.tmp"), std::string::npos) << note;
  EXPECT_NE(note.find("backup.json"), std::string::npos) << note;
}

// The safety backup of a restore fails only once its text is written, while the rows go
// in: the restore is rolled back and says what the same steps one after the other say.
TEST_F(PlatformFaults, ARestoreWhoseBackupCannotTakeItsNameChangesNothing) {
  write_file(tmp / "vazio.json", "{\"categorias\": [], \"cartoes\": [], \"contas\": [], "
                                 "\"meses\": [], \"lancamentos\": []}");
  const fs::path said = tmp / "frase.txt";
  const int code = with_denied({{__NR_renameat2, EIO}}, [&] {
    std::string sentences[2];
    for (int overlapped = 0; overlapped < 2; ++overlapped) {
      const fs::path root = tmp / "run", folder = root / "backups";
      fs::remove_all(root);
      fs::create_directories(folder);
      Store store(root / "valtemo.sqlite3");
      const std::size_t categories = store.all("categorias").size();
      bool made = false;
      try {
        if (overlapped)
          restore_backup_file(store, tmp / "vazio.json", folder, [&] { made = true; });
        else
          restore_backup_file(store, tmp / "vazio.json",
                              [&] { write_internal_backup(folder, store); });
        return 20 + overlapped;  // restored without its backup
      } catch (const BackupFileError& e) {
        sentences[overlapped] = e.what();
      }
      if (made) return 22;
      if (store.all("categorias").size() != categories) return 23;
      if (!names_in(folder).empty()) return 24;
    }
    write_file(said, sentences[1]);
    return sentences[0] == sentences[1] ? 0 : 25;
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(read_file(said).find("Não foi possível salvar o backup interno em"), std::string::npos)
      << read_file(said);
}

TEST_F(PlatformFaults, AnOpenerWhoseReaperCannotStartIsReapedAnotherWay) {
  // An opener that writes down the address it was given.
  const fs::path bin = tmp / "bin", mark = tmp / "aberto.txt";
  fs::create_directories(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$VALTEMO_MARK\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string address = "https://exemplo.com.br/a b?c=1&d=\"$(x)\"";
  // No new thread: clone3 is refused as unknown (so the C library falls back to clone), and
  // a clone that makes a thread fails as when the system has no room for one.
  const std::vector<Denied> denied = {{__NR_clone3, ENOSYS}, {__NR_clone, EAGAIN, CLONE_THREAD}};
  const int code = with_denied(denied, [&] {
    try {
      std::thread([] {}).join();
      return 9;  // threads still start: the filter did not take
    } catch (const std::system_error&) {
    }
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("VALTEMO_MARK", mark.c_str(), 1);
    if (!platform::open_address(address)) return 10;
    for (int i = 0; i < 200 && !fs::exists(mark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // No child of this process is left: none running, none unreaped.
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 11;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(mark), address + "\n");
}

}  // namespace
}  // namespace valtemo
