// The platform's file layer: whole or nothing under a user's file name, renames that never
// replace, copies with their times, and locks that a database engine's own locks leave alone.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sorted because a directory is listed in no set order. Every entry is included, so a temporary
// left behind shows up in the comparison.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// While it lives, no file this process writes may grow beyond `bytes`: a write past it fails
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The signal is ignored before the limit is lowered; its default action would end the whole
    // test process at the first write that is too long.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    // Only the soft limit is lowered. The hard one stays, because an ordinary process could not
    // raise it again in the destructor.
    lim.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  }
  ~FileSizeLimit() {
    // Undone in reverse: the limit goes back first, so no write can meet it once the old handler
    // is in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// At least 200000 bytes, far beyond the 4096 allowed in the failure tests, and the same text on
// each call, so a test can write one result and compare with another.
std::string big_text() {
  std::string s;
  for (int i = 0; s.size() < 200000; ++i) s += "linha " + std::to_string(i) + "\n";
  return s;
}

// Runs f in a child process and gives its exit status (f's result: 0 or 1).
int in_child(const std::function<bool()>& f) {
  // The child leaves through _exit, so no destructor of the parent's objects runs in it and no
  // buffered test output is written twice. True becomes status 0, as for a successful command.
  const pid_t pid = fork();
  if (pid == 0) _exit(f() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches neither result, so a crash is not taken for
  // an answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteAtomically, WritesNewAndReplacesOldFilesLeavingNoTemporary) {
  TempDir tmp;
  const fs::path file = tmp / "Valtemo_Backup_2026.json";
  platform::write_file_atomically(file, "primeiro");
  EXPECT_EQ(read_file(file), "primeiro");

  // Permissions set by hand, so that keeping them can be told from creating the file afresh with
  // default ones.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  platform::write_file_atomically(file, big_text());
  EXPECT_EQ(read_file(file), big_text());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"Valtemo_Backup_2026.json"});
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

  // Empty content is a valid write: the long file becomes an empty one and is not left alone.
  platform::write_file_atomically(file, "");
  EXPECT_EQ(read_file(file), "");
}

TEST(WriteAtomically, FailedWriteLeavesTheFileAsItWasAndNoTemporary) {
  struct Case {
    const char* name;
    bool existed;
  } cases[] = {{"replacing a file", true}, {"creating a file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "dados.json";
    if (c.existed) write_file(file, "conteúdo anterior");
    {
      // The limit lives only in this block. The earlier content is written before it, and the next
      // case must be able to write its own.
      FileSizeLimit limit(4096);
      try {
        platform::write_file_atomically(file, big_text());
        ADD_FAILURE() << "the write went beyond the limit without an error";
      } catch (const fs::filesystem_error& e) {
        // The cause must reach the caller: the error carries the system's code for a file too
        // large, not just a general failure.
        EXPECT_EQ(e.code(), std::errc::file_too_large) << e.what();
      }
    }
    if (c.existed) {
      // The old content must be complete, so the new text may not be written over the file in
      // place.
      EXPECT_EQ(read_file(file), "conteúdo anterior");
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"dados.json"});
    } else {
      EXPECT_TRUE(names_in(tmp.path()).empty());
    }
  }
}

TEST(WriteAtomically, RefusedRenameLeavesNoTemporary) {
  TempDir tmp;
  // A file cannot take the name of a folder, so the write must fail and clean up after itself.
  fs::create_directories(tmp / "pasta" / "dentro");  // a folder that is not empty
  EXPECT_THROW(platform::write_file_atomically(tmp / "pasta", "x"), fs::filesystem_error);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"pasta"});
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_THROW(platform::write_file_atomically(tmp / "falta" / "a.json", "x"),
               fs::filesystem_error);
}

TEST(CopyWithTimes, FailedCopyLeavesNothingUnderTheNameNorATemporary) {
  TempDir tmp;
  write_file(tmp / "origem" / "a.json", big_text());
  fs::create_directories(tmp / "destino");
  {
    FileSizeLimit limit(4096);
    EXPECT_THROW(platform::copy_with_times(tmp / "origem" / "a.json", tmp / "destino" / "a.json"),
                 fs::filesystem_error);
  }
  EXPECT_TRUE(names_in(tmp / "destino").empty());
  // The same copy succeeds once the limit is gone, so the failed try left nothing in its way.
  EXPECT_TRUE(platform::copy_with_times(tmp / "origem" / "a.json", tmp / "destino" / "a.json"));
  EXPECT_EQ(read_file(tmp / "destino" / "a.json"), big_text());
  EXPECT_EQ(names_in(tmp / "destino"), std::vector<std::string>{"a.json"});
}

TEST(Renames, WithoutReplacingAndReplacing) {
  TempDir tmp;
  write_file(tmp / "novo", "novo");
  write_file(tmp / "alvo", "alvo");
  // A taken name is an expected answer, given as false with both files untouched; a missing
  // source, tested below, is an error and throws.
  EXPECT_FALSE(platform::rename_no_replace(tmp / "novo", tmp / "alvo"));
  EXPECT_EQ(read_file(tmp / "novo"), "novo");
  EXPECT_EQ(read_file(tmp / "alvo"), "alvo");

  EXPECT_TRUE(platform::rename_no_replace(tmp / "novo", tmp / "livre"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"alvo", "livre"}));

  // This one does replace: "livre" disappears and "alvo" now holds its text, "novo".
  platform::replace_file(tmp / "livre", tmp / "alvo");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"alvo"});
  EXPECT_EQ(read_file(tmp / "alvo"), "novo");
  EXPECT_THROW(platform::replace_file(tmp / "nada", tmp / "alvo"), fs::filesystem_error);
  EXPECT_THROW(platform::rename_no_replace(tmp / "nada", tmp / "x"), fs::filesystem_error);
}

TEST(UniqueFiles, NamedByPrefixAndSuffixEmptyAndNeverTheSame) {
  TempDir tmp;
  std::set<fs::path> seen;
  for (int i = 0; i < 50; ++i) {
    const fs::path p = platform::create_unique_file(tmp.path(), "valtemo_migracao_", ".sqlite3");
    const std::string name = p.filename().string();
    // rfind with position 0 matches only at the start, so this tests the prefix; the 8 below is
    // the length of ".sqlite3".
    EXPECT_EQ(name.rfind("valtemo_migracao_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 8), ".sqlite3") << name;
    // The file exists already, empty, when its name is returned; the name is taken and not merely
    // proposed.
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_TRUE(seen.insert(p).second) << name;
  }
  EXPECT_THROW(platform::create_unique_file(tmp / "falta", "a", ".b"), fs::filesystem_error);
  platform::flush_to_disk(*seen.begin());
  EXPECT_THROW(platform::flush_to_disk(tmp / "falta"), fs::filesystem_error);
}

TEST(SamePath, ResolvesLinksAndMissingParts) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // "db" exists in neither place. The part that exists is resolved through the link and the
  // missing rest is compared by name.
  EXPECT_TRUE(platform::same_path(tmp / "real" / "db", tmp / "link" / "db"));
  // "y" does not exist either, yet "y/.." must cancel out, leaving "x" in the same real folder on
  // both sides.
  EXPECT_TRUE(platform::same_path(tmp / "real" / "." / "x", tmp / "link" / "y" / ".." / "x"));
  EXPECT_FALSE(platform::same_path(tmp / "real" / "db", tmp / "real" / "db2"));
}

// A file is read whole into a block of its own, at the sizes around a page and past the
// size that takes large pages; the block keeps its bytes as it grows and as it moves.
TEST(FileBytes, ReadWholeAtEverySizeAndKeptWhenGrownOrMoved) {
  test::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    // The pattern repeats every 23 bytes, which does not divide 4096, so a page put in the wrong
    // place changes the text.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    test::write_file(dir.path() / "f", text);
    platform::FileBytes read;
    ASSERT_TRUE(platform::read_regular_file(dir.path() / "f", read));
    // Compared with EXPECT_TRUE, so a failure does not print megabytes of text.
    EXPECT_TRUE(read.view() == text);
  }
  platform::FileBytes grown;
  grown.resize(3);
  std::memcpy(grown.data(), "abc", 3);
  // Growing from 3 bytes to 5 MiB may need a new block; the first three bytes must come along.
  grown.resize(std::size_t{5} << 20);
  EXPECT_EQ(grown.view().substr(0, 3), "abc");
  grown.resize(2);
  EXPECT_EQ(grown.view(), "ab");
  platform::FileBytes moved(std::move(grown));
  EXPECT_EQ(moved.view(), "ab");
  EXPECT_EQ(grown.size(), 0u);  // NOLINT(bugprone-use-after-move): moved from, empty
  // An object that was moved from can be assigned to and used again.
  grown = std::move(moved);
  EXPECT_EQ(grown.view(), "ab");
}

// Read in pieces, a file's bytes arrive front to back in a block that stays where it is;
// one that grows while it is read says so, one that shrinks ends where it ends.
TEST(FileBytes, ReadInPiecesArriveInOrderInABlockThatStays) {
  test::TempDir dir;
  const fs::path f = dir.path() / "f";
  // The odd 7 bytes make the last piece end off any round size.
  const std::size_t size = (std::size_t{5} << 20) + 7;
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  const struct Case {
    const char* name;
    std::function<void()> on_open;  // once the size is taken, before the first piece
    platform::PiecesRead outcome;
    std::size_t bytes;
  } cases[] = {
      {"whole", [] {}, platform::PiecesRead::Whole, size},
      {"grown", [&] { std::ofstream(f, std::ios::binary | std::ios::app) << "mais"; },
       platform::PiecesRead::Longer, size},
      {"shrunk", [&] { fs::resize_file(f, 3 << 20); }, platform::PiecesRead::Whole,
       std::size_t{3} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because on_open may have lengthened or cut the file in the one
    // before.
    test::write_file(f, text);
    platform::FileBytes read;
    std::vector<std::size_t> arrived;
    const char* block = nullptr;
    // The callback gets the total read so far, not the size of the new piece; bytes up to that
    // total are ready to use while the rest are still to come.
    const platform::PiecesRead r = platform::read_regular_file(f, read, [&](std::size_t have) {
      // The first call notes where the block lies and then changes the file, so the reader meets a
      // length other than the one it took.
      if (arrived.empty()) {
        block = read.data();
        c.on_open();
      }
      EXPECT_EQ(read.data(), block);
      EXPECT_EQ(read.view().substr(0, have), std::string_view(text).substr(0, have));
      arrived.push_back(have);
    });
    EXPECT_EQ(r, c.outcome);
    // For the grown file the four added bytes are left out: the block keeps the size taken at
    // opening, and Longer tells the caller. The shrunk file gives just its 3 MiB.
    EXPECT_EQ(read.size(), c.bytes);
    EXPECT_TRUE(read.view() == std::string_view(text).substr(0, c.bytes));
    EXPECT_EQ(read.data(), block);
    // More than two calls, so the data really came in pieces.
    EXPECT_GT(arrived.size(), 2u);
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_EQ(arrived.back(), c.bytes);
  }
  // A link is no regular file, and a folder is an error, as in one read.
  fs::create_symlink(f, dir.path() / "link");
  platform::FileBytes none;
  EXPECT_EQ(platform::read_regular_file(dir.path() / "link", none, [](std::size_t) {}),
            platform::PiecesRead::NotRegular);
  EXPECT_THROW(platform::read_regular_file(dir.path(), none, [](std::size_t) {}),
               fs::filesystem_error);
}

TEST(FileLocks, ExcludeOtherHoldersHereAndInOtherProcesses) {
  TempDir tmp;
  // The file is created and locked in one call, so the caller holds it from the start.
  platform::FileLock held = platform::FileLock::create_unique(tmp.path(), "copia_", ".sqlite3");
  ASSERT_TRUE(held);
  const fs::path file = held.path();
  // The lock must also exclude its own process. Ordinary POSIX record locks would not, since they
  // never conflict within one process.
  EXPECT_FALSE(platform::FileLock::try_lock(file)) << "a second lock in this process";
  // The child reports true when it is refused, so 0 means that the lock held.
  EXPECT_EQ(in_child([&] { return !platform::FileLock::try_lock(file); }), 0)
      << "another process took the lock";

  held.release();
  // The lock the child takes ends with the child, so this process can take it next.
  EXPECT_EQ(in_child([&] { return static_cast<bool>(platform::FileLock::try_lock(file)); }), 0);
  EXPECT_TRUE(platform::FileLock::try_lock(file));
  // A missing file throws, which keeps it apart from false, the answer for a file that someone
  // else holds.
  EXPECT_THROW(platform::FileLock::try_lock(tmp / "falta"), fs::filesystem_error);
}

// The database engine's POSIX locks end when it closes any descriptor of the file; the lock
// must outlive that.
TEST(FileLocks, SurviveTheDatabaseEngineOpeningAndClosingTheFile) {
  TempDir tmp;
  platform::FileLock held = platform::FileLock::create_unique(tmp.path(), "copia_", ".sqlite3");
  ASSERT_TRUE(held);
  {
    // Opened without the create flag, so the engine uses the very file under the lock; an empty
    // file is a valid empty database. The block's end closes it before the lock is tried.
    SQLite::Database db(held.path().string(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(in_child([&] { return !platform::FileLock::try_lock(held.path()); }), 0);
}

TEST(FileLocks, RemovingUnderTheLockTakesTheName) {
  TempDir tmp;
  write_file(tmp / "sobra", "x");
  platform::FileLock lock = platform::FileLock::try_lock(tmp / "sobra");
  ASSERT_TRUE(lock);
  // Deleting the file also ends the lock, so the object then tests false and there is nothing left
  // to release.
  lock.remove_locked();
  EXPECT_FALSE(lock);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
}  // namespace valtemo
