// Preparing the data folder: which old place is migrated, how the database is copied,
// which backups come along, and what a failed migration leaves behind.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/storage.h"
#include "platform/files.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string PREFIX = MIGRATION_ERROR_PREFIX;

// A small database whose single row tells where it came from.
void make_db(const fs::path& file, const std::string& origin) {
  // SQLite creates a missing file but not a missing folder, so the folder is made first. The plain
  // CREATE TABLE throws if the file already holds this table, so each call needs a file name that
  // is still free.
  fs::create_directories(file.parent_path());
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("CREATE TABLE origem (nome TEXT)");
  // The value is bound, not pasted into the SQL, so an origin with quotes, "%" or accented letters
  // is stored exactly as given.
  SQLite::Statement ins(db, "INSERT INTO origem VALUES (?)");
  ins.bind(1, origin);
  ins.exec();
}

// Joins every row into one string, so an extra or lost row shows up as well as a wrong one: two
// rows read as "checkpointed,only-in-wal". The read-only open throws on a missing file and does
// not create it.
std::string origin_of(const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT group_concat(nome, ',') FROM origem").getString();
}

// A missing folder gives the same empty list as an empty one; tests that care about the difference
// check the folder separately. The names are sorted because a directory iterator has no defined
// order, so expected lists must be written in byte order too, with capitals before small letters.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only the start of the name is compared, so "-journal" and "-wal" companions of a temporary copy
// are counted along with the copy itself.
std::vector<std::string> temp_copies_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : names_in(dir))
    if (name.rfind("valtemo_migracao_", 0) == 0) out.push_back(name);
  return out;
}

void set_times(const fs::path& p, std::time_t atime, std::time_t mtime, long nsec) {
  // utimensat reads the access time from the first element and the modification time from the
  // second. Both get the same nanoseconds.
  const struct timespec t[2] = {{atime, nsec}, {mtime, nsec}};
  // A failed ASSERT returns from this helper only; the failure is recorded but the calling test
  // goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// The word "struct" is needed because the function stat hides the type of the same name. If the
// call fails, the failure is recorded and a zeroed structure is returned, so the caller keeps
// running.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st;
}

// The folders of one installation under a temporary folder.
class StorageApp : public ::testing::Test {
 protected:
  // Must stay declared before paths, whose initializer uses it: members are initialized in the
  // order of their declaration.
  TempDir tmp;
  AppPaths paths = compute_paths((tmp / "Local").string(), tmp / "home", tmp / "prog");
};

TEST_F(StorageApp, ExistingDatabaseIsKeptAndNothingOldIsRead) {
  make_db(paths.DB, "atual");
  make_db(paths.OLD_APP_DIR / "valtemo.sqlite3", "legado");
  make_db(paths.ROOT / "valtemo.sqlite3", "programa");
  write_file(paths.OLD_APP_DIR / "backups" / "a.json", "{}");
  write_file(paths.ROOT / "backups" / "b.json", "{}");
  // The raw bytes are kept, not the rows, so even a rewrite that left the same data would be
  // noticed.
  const std::string before = read_file(paths.DB);

  EXPECT_EQ(prepare_app_storage(paths), paths.DB);

  EXPECT_EQ(read_file(paths.DB), before);
  EXPECT_TRUE(fs::is_directory(paths.BACKUPS));
  EXPECT_TRUE(names_in(paths.BACKUPS).empty());
  // The exact listing also rules out a temporary copy or a journal left beside the database.
  EXPECT_EQ(names_in(paths.APP_DIR), (std::vector<std::string>{"backups", "valtemo.sqlite3"}));
}

TEST_F(StorageApp, LegacyDatabaseWinsAndProgramFolderIsNotVisited) {
  make_db(paths.OLD_APP_DIR / "valtemo.sqlite3", "legado");
  make_db(paths.ROOT / "valtemo.sqlite3", "programa");
  write_file(paths.OLD_APP_DIR / "backups" / "legado.json", "L");
  write_file(paths.ROOT / "backups" / "programa.json", "P");

  EXPECT_EQ(prepare_app_storage(paths), paths.DB);

  EXPECT_EQ(origin_of(paths.DB), "legado");
  // Once the legacy folder has supplied the database, the program folder's backups stay out as
  // well: "programa.json" must not be here.
  EXPECT_EQ(names_in(paths.BACKUPS), std::vector<std::string>{"legado.json"});
  EXPECT_EQ(read_file(paths.BACKUPS / "legado.json"), "L");
  EXPECT_TRUE(temp_copies_in(paths.APP_DIR).empty());
}

TEST_F(StorageApp, ProgramFolderDatabaseIsTakenWhenLegacyHasNone) {
  make_db(paths.ROOT / "valtemo.sqlite3", "programa");
  write_file(paths.ROOT / "backups" / "programa.json", "P");
  write_file(paths.OLD_APP_DIR / "backups" / "legado.json", "L");

  prepare_app_storage(paths);

  EXPECT_EQ(origin_of(paths.DB), "programa");
  // The legacy folder has no database but is still visited, so its backup arrives together with
  // that of the folder that supplied the database.
  EXPECT_EQ(names_in(paths.BACKUPS), (std::vector<std::string>{"legado.json", "programa.json"}));
}

TEST_F(StorageApp, NoDatabaseAnywhereCreatesNoneButCopiesBothBackups) {
  write_file(paths.ROOT / "backups" / "programa.json", "P");
  write_file(paths.OLD_APP_DIR / "backups" / "legado.json", "L");

  EXPECT_EQ(prepare_app_storage(paths), paths.DB);

  // The returned path only says where the database belongs; it is no promise that a file exists
  // there.
  EXPECT_FALSE(fs::exists(paths.DB));
  EXPECT_EQ(names_in(paths.BACKUPS), (std::vector<std::string>{"legado.json", "programa.json"}));
  EXPECT_EQ(names_in(paths.APP_DIR), std::vector<std::string>{"backups"});
}

TEST_F(StorageApp, EmptyMachineOnlyCreatesTheFolders) {
  EXPECT_EQ(prepare_app_storage(paths), paths.DB);
  EXPECT_EQ(names_in(paths.APP_DIR), std::vector<std::string>{"backups"});
  // Looking for old data must not create the old folder.
  EXPECT_FALSE(fs::exists(paths.OLD_APP_DIR));
}

TEST_F(StorageApp, DataFolderUnderARegularFileFailsWithTheSystemError) {
  // The parent of the data folder becomes a regular file, so creating anything below it fails with
  // "not a directory".
  write_file(tmp / "Local", "not a folder");
  try {
    prepare_app_storage(paths);
    FAIL() << "expected an error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
    // Failing to create the data folder is not a migration error, so the message must come without
    // the migration prefix.
    EXPECT_EQ(std::string(e.what()).find(PREFIX), std::string::npos);
  }
}

// A start killed while it copies the legacy backups: the next start removes the partial copy
// and migrates again, database and every backup.
TEST_F(StorageApp, MigrationKilledWhileCopyingBackupsIsDoneAgainAtTheNextStart) {
  const fs::path old_backups = paths.OLD_APP_DIR / "backups";
  const std::vector<std::string> names = {"a.json", "b.json", "c.json"};
  // Each file holds 4 MiB of one letter, "a", "b" or "c". The size gives the polling loop below
  // time to see a copy under way, and the different letters would reveal swapped contents.
  for (std::size_t i = 0; i < names.size(); ++i)
    write_file(old_backups / names[i], std::string(4 << 20, static_cast<char>('a' + i)));
  make_db(paths.OLD_APP_DIR / "valtemo.sqlite3", "legado");
  // Killed as a backup copy is under way: the first one, then the last one.
  for (std::size_t copied_before : {std::size_t{0}, names.size() - 1}) {
    SCOPED_TRACE("killed after " + std::to_string(copied_before) + " backups were in");
    // Each round starts without a data folder, so the child has the whole migration to do again.
    fs::remove_all(paths.APP_DIR);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, so it never returns into the test framework or
    // runs the destructors of the fixture it inherited from the parent.
    if (child == 0) {
      try {
        prepare_app_storage(paths);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    bool killed = false;
    // Polls the backups folder until a copy is caught half done, for at most 20 seconds. The
    // steady clock keeps that limit independent of changes to the system time.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !killed && std::chrono::steady_clock::now() < until;) {
      std::size_t whole = 0;
      bool partial = false;
      std::error_code ec;
      // The folder may not exist yet and its entries change while it is listed. The error_code
      // forms turn such a failure into the end of this pass, and the next pass tries again.
      for (fs::directory_iterator it(paths.BACKUPS, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name ending in ".json" counts as a finished backup and anything else as a copy under
        // way. The length test comes first because size() is unsigned and size() - 5 would wrap
        // around for a shorter name.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
          ++whole;
        else
          partial = true;
      }
      // In the second round copied_before is 3 - 1 = 2, so the kill waits until two finished
      // backups and one partial file are seen in the same pass.
      if (partial && whole >= copied_before) {
        kill(child, SIGKILL);
        killed = true;
      } else if (waitpid(child, nullptr, WNOHANG) == child) {
        // The child ended by itself before a partial copy was seen. killed stays false and the
        // assertion after the loop reports it.
        break;
      }
    }
    if (!killed) kill(child, SIGKILL);
    // The killed process must be gone before the next start, because the locks it held are
    // released only when it ends.
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(killed) << "no backup copy was seen under way";

    EXPECT_EQ(prepare_app_storage(paths), paths.DB);

    ASSERT_TRUE(fs::exists(paths.DB));
    EXPECT_EQ(origin_of(paths.DB), "legado");
    // The exact list covers both failures at once: a missing backup and a partial file that
    // stayed.
    EXPECT_EQ(names_in(paths.BACKUPS), names) << "a backup is missing or a partial copy stayed";
    // The comparison is made inside EXPECT_TRUE so that a mismatch does not print two 4 MiB
    // strings.
    for (const auto& name : names)
      EXPECT_TRUE(read_file(paths.BACKUPS / name) == read_file(old_backups / name)) << name;
    EXPECT_TRUE(temp_copies_in(paths.APP_DIR).empty());
  }
}

// What a start removes from the backups folder: the partial copy of a killed migration,
// and nothing else of the folder.
TEST_F(StorageApp, OnlyAKilledMigrationsPartialBackupIsRemoved) {
  // With a database already in place nothing has to be migrated, so any change in the backups
  // folder comes from the removal of leftovers.
  make_db(paths.DB, "atual");
  // Each of these lacks either the "valtemo_migracao_" prefix or the ".json.parcial" ending; a
  // partial copy has both.
  const std::vector<std::string> kept = {
      "copia.json.ab12CD.tmp",              // a backup of the program's own, being written
      "valtemo_migracao_nota.json",         // a backup whose name looks like a staging file
      "valtemo_migracao_q7w8e9.json.tmp"};  // the same, being written
  for (const auto& name : kept) write_file(paths.BACKUPS / name, name);
  // Has both the prefix and the ending, and no process holds it, so it is the one file expected to
  // disappear.
  write_file(paths.BACKUPS / "valtemo_migracao_a1b2c3.json.parcial", "copia interrompida");
  // The copy another instance's migration is writing now, held by that process.
  int named[2], done[2];
  // Two pipes order the processes: the first carries the name of the locked file to the parent,
  // the second keeps the child waiting until the parent has done its checks.
  ASSERT_EQ(pipe(named), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The child has to close its own copy of the write end of done. While it stayed open, the read
    // below would never see end of file and the child would wait forever.
    close(named[0]);
    close(done[1]);
    try {
      // The lock lives until the end of this try block, and the blocking read is inside the block,
      // so the file stays held for the whole of the parent's start.
      platform::FileLock running =
          platform::FileLock::create_unique(paths.BACKUPS, "valtemo_migracao_", ".json.parcial");
      // The newline marks the end of the name for the parent, which reads one byte at a time.
      const std::string name = running.path().filename().string() + "\n";
      char c;
      // No byte is ever sent through done: the parent closes its end and read returns 0. Only a
      // negative result counts as an error.
      if (write(named[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()) ||
          read(done[0], &c, 1) < 0)
        _exit(2);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  // Without this the parent would itself hold the write end open, and a child that failed before
  // sending its name would leave the loop below waiting instead of giving it end of file.
  close(named[1]);
  close(done[0]);
  std::string running;
  for (char c; read(named[0], &c, 1) == 1 && c != '\n';) running += c;
  close(named[0]);

  // The result is stored, not asserted, because an ASSERT failing here would leave the test with
  // the child still blocked. An empty name means the child failed, and then the start is not run
  // at all.
  const bool prepared = !running.empty() && prepare_app_storage(paths) == paths.DB;
  // Listed before the child is released, so that nothing the child does with its file on the way
  // out can change the result.
  const std::vector<std::string> after = names_in(paths.BACKUPS);
  close(done[1]);
  waitpid(other, nullptr, 0);

  ASSERT_TRUE(prepared) << "the other process holds no copy";
  std::vector<std::string> expected = kept;
  expected.push_back(running);
  // names_in returns sorted names and the child's file name is not known beforehand, so the
  // expected list is sorted after it is added.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  for (const auto& name : kept) EXPECT_EQ(read_file(paths.BACKUPS / name), name);
}

// One origin folder migrated into one target folder.
class StorageMigration : public ::testing::Test {
 protected:
  // The hook is a global shared by all tests. Clearing it here, which also happens after a failed
  // assertion, keeps it from running in a later test.
  void TearDown() override { storage_test_hooks::before_publish = nullptr; }

  TempDir tmp;
  // Neither folder is created by the fixture, so a test that writes nothing into origin runs with
  // an origin that does not exist.
  fs::path origin = tmp / "antigo";
  fs::path target = tmp / "dados";
};

TEST_F(StorageMigration, ReturnsTheTargetDatabaseWhetherOrNotAnythingWasCopied) {
  EXPECT_EQ(prepare_storage(origin, target), target / "valtemo.sqlite3");
  // A migration that finds no old database must not leave an empty one in its place. The second
  // call then migrates into a target folder that is already there.
  EXPECT_FALSE(fs::exists(target / "valtemo.sqlite3"));
  make_db(origin / "valtemo.sqlite3", "antigo");
  EXPECT_EQ(prepare_storage(origin, target), target / "valtemo.sqlite3");
  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "antigo");
}

TEST_F(StorageMigration, DefaultsAreTheProgramFolderAndTheDataFolder) {
  // origin is passed as the program folder, so the call with both folders left out has to find its
  // database there.
  const AppPaths paths = compute_paths((tmp / "Local").string(), tmp / "home", origin);
  make_db(origin / "valtemo.sqlite3", "programa");
  EXPECT_EQ(prepare_storage(std::nullopt, std::nullopt, paths), paths.DB);
  EXPECT_EQ(origin_of(paths.DB), "programa");
}

TEST_F(StorageMigration, WalDatabaseIsCopiedWithTheChangesStillInItsLog) {
  const fs::path old = origin / "valtemo.sqlite3";
  make_db(old, "checkpointed");
  {
    // The WAL mode set here is stored in the database file, so later connections use the log too.
    // With automatic checkpoints off and none at closing, the new row stays in the "-wal" file.
    SQLite::Database db(old.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA wal_autocheckpoint=0");
    // Leave the log in place when this connection closes.
    ASSERT_EQ(sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    db.exec("INSERT INTO origem VALUES ('only-in-wal')");
  }
  // Checks the premise: with an empty log, the row would already be in the main file and the test
  // would prove nothing.
  ASSERT_GT(fs::file_size(origin / "valtemo.sqlite3-wal"), 0u);
  const std::string main_before = read_file(old);
  const std::string wal_before = read_file(origin / "valtemo.sqlite3-wal");

  // The main file alone does not hold the newest row: a plain file copy would lose it.
  write_file(tmp / "plain" / "valtemo.sqlite3", main_before);
  EXPECT_EQ(origin_of(tmp / "plain" / "valtemo.sqlite3"), "checkpointed");

  prepare_storage(origin, target);

  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "checkpointed,only-in-wal");
  // Reading the log must not fold it into the old database: both old files keep their exact bytes,
  // while the copy holds both rows.
  EXPECT_EQ(read_file(old), main_before);
  EXPECT_EQ(read_file(origin / "valtemo.sqlite3-wal"), wal_before);
  EXPECT_TRUE(temp_copies_in(target).empty());
}

TEST_F(StorageMigration, OldDatabaseHeldBusyIsWaitedFor) {
  const fs::path old = origin / "valtemo.sqlite3";
  make_db(old, "antes");
  std::atomic<bool> locked{false};
  std::thread writer([&] {
    SQLite::Database db(old.string(), SQLite::OPEN_READWRITE);
    db.exec("BEGIN EXCLUSIVE");
    db.exec("INSERT INTO origem VALUES ('depois')");
    // Set only after the exclusive transaction has begun and its row is written, so the migration
    // is certain to start while the writer is active.
    locked = true;
    // The lock is kept for 400 ms more. A migration that gave up at the first "busy" answer would
    // throw; one that waits copies the committed "depois" as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    db.exec("COMMIT");
  });
  while (!locked) std::this_thread::yield();
  EXPECT_NO_THROW(prepare_storage(origin, target));
  writer.join();
  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "antes,depois");
}

// A table with an index whose entries no longer match the rows: the file opens and reads,
// but PRAGMA integrity_check reports the missing index entries.
void make_db_with_broken_index(const fs::path& file) {
  fs::create_directories(file.parent_path());
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (a TEXT, b TEXT)");
    db.exec("CREATE INDEX t_a ON t (a)");
    db.exec("INSERT INTO t VALUES ('x', 'y'), ('p', 'q')");
    // Allows the next statement to edit the schema table, which SQLite normally refuses.
    db.exec("PRAGMA writable_schema=ON");
    // The index entries were built from column a ("x", "p"), but the schema now says they come
    // from column b ("y", "q"). No entry matches its row any more, although the table itself is
    // untouched.
    db.exec("UPDATE sqlite_schema SET sql='CREATE INDEX t_a ON t (b)' WHERE name='t_a'");
  }
  // The first connection is closed by now, so this one loads the changed schema from the file. The
  // two checks confirm that the damage is of the intended kind: rows readable, integrity check
  // failing.
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  ASSERT_EQ(db.execAndGet("SELECT count(*) FROM t").getInt(), 2);
  ASSERT_NE(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

TEST_F(StorageMigration, IntegrityFailureIsReportedAloneAndLeavesNothingBehind) {
  const fs::path old = origin / "valtemo.sqlite3";
  make_db_with_broken_index(old);
  write_file(origin / "backups" / "a.json", "{}");
  const std::string before = read_file(old);

  try {
    prepare_storage(origin, target);
    FAIL() << "expected the integrity error";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "O banco antigo nao passou na verificacao de integridade.");
    // The integrity error is meant for the user as it stands, so it must not arrive wrapped around
    // another exception.
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr);
  }
  // Not even a "backups" folder may be there: when the database fails, the waiting "a.json" is not
  // copied either.
  EXPECT_EQ(names_in(target), std::vector<std::string>{});
  EXPECT_EQ(read_file(old), before);
}

TEST_F(StorageMigration, NonDatabaseFileGivesTheMigrationSentenceAndTheEngineText) {
  // Long enough to hold a full database header, but its first bytes are not the ones SQLite looks
  // for, so the engine itself rejects the file.
  write_file(origin / "valtemo.sqlite3", std::string(4096, 'x') + "this is not a database");
  try {
    prepare_storage(origin, target);
    FAIL() << "expected the migration error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), PREFIX + "file is not a database");
    // The engine's error is kept as the cause.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    ASSERT_NE(nested, nullptr);
    try {
      // Throws the stored cause again, which is the only way to look at its type; SQLITE_NOTADB
      // shows that the engine's own error was kept, not just its text.
      nested->rethrow_nested();
    } catch (const SQLite::Exception& cause) {
      EXPECT_EQ(cause.getErrorCode(), SQLITE_NOTADB);
    } catch (...) {
      ADD_FAILURE() << "unexpected cause";
    }
  }
  EXPECT_EQ(names_in(target), std::vector<std::string>{});
}

TEST_F(StorageMigration, FolderNamesWithUriCharactersAreStillFound) {
  // "%41" would read as "A" and "?"/"#" would end the path if they were not escaped.
  for (const std::string name : {"a #b", "c?mode=rwc", "d%41", "e%", "çã ~-_.x", "f&g=h;i+j"}) {
    SCOPED_TRACE(name);
    // Both folders lie below the odd name, so it appears in the path that is read and in the path
    // that is written.
    const fs::path from = tmp / name / "in";
    const fs::path to = tmp / name / "out";
    make_db(from / "valtemo.sqlite3", name);
    const std::string before = read_file(from / "valtemo.sqlite3");
    prepare_storage(from, to);
    EXPECT_EQ(origin_of(to / "valtemo.sqlite3"), name);
    EXPECT_EQ(read_file(from / "valtemo.sqlite3"), before);
    // Opening the old database must leave no journal or other file beside it.
    EXPECT_EQ(names_in(from), (std::vector<std::string>{"valtemo.sqlite3"}));
  }
}

TEST_F(StorageMigration, RelativeFoldersAreMadeAbsolute) {
  make_db(origin / "valtemo.sqlite3", "antigo");
  // The current folder belongs to the whole process, so it is restored both after success and
  // before an exception is passed on; otherwise later tests would run from a temporary folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  // The returned path stays relative, as the caller wrote it; the check after the folder is
  // restored finds the file through its absolute path.
  try {
    // "file:..." as a relative folder name must not be taken for a URI.
    EXPECT_EQ(prepare_storage(fs::path("antigo"), fs::path("file:dados")),
              fs::path("file:dados") / "valtemo.sqlite3");
  } catch (...) {
    fs::current_path(cwd);
    throw;
  }
  fs::current_path(cwd);
  EXPECT_EQ(origin_of(tmp / "file:dados" / "valtemo.sqlite3"), "antigo");
}

TEST_F(StorageMigration, SameFolderAsOriginChangesNothing) {
  make_db(origin / "valtemo.sqlite3", "antigo");
  write_file(origin / "backups" / "a.json", "{}");
  // A link gives the same folder a second name, so comparing the two paths as text would not show
  // that origin and target are one.
  fs::create_directory_symlink(origin, tmp / "atalho");
  const std::string before = read_file(origin / "valtemo.sqlite3");

  EXPECT_EQ(prepare_storage(origin, origin), origin / "valtemo.sqlite3");
  // The answer keeps the caller's spelling of the target, here the link and not the folder behind
  // it.
  EXPECT_EQ(prepare_storage(origin, tmp / "atalho"), tmp / "atalho" / "valtemo.sqlite3");
  EXPECT_EQ(prepare_storage(tmp / "atalho", origin), origin / "valtemo.sqlite3");

  EXPECT_EQ(read_file(origin / "valtemo.sqlite3"), before);
  EXPECT_EQ(names_in(origin), (std::vector<std::string>{"backups", "valtemo.sqlite3"}));
  EXPECT_EQ(names_in(origin / "backups"), std::vector<std::string>{"a.json"});
}

TEST_F(StorageMigration, DatabaseThatAppearsBeforePublishingIsKept) {
  make_db(origin / "valtemo.sqlite3", "antigo");
  // Runs just before the finished copy gets its final name and puts another database there.
  // Publishing must respect that file, and the migration's own copy has to be discarded without an
  // error.
  storage_test_hooks::before_publish = [](const fs::path& dest) { make_db(dest, "rival"); };

  EXPECT_EQ(prepare_storage(origin, target), target / "valtemo.sqlite3");

  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "rival");
  EXPECT_TRUE(temp_copies_in(target).empty());
}

TEST_F(StorageMigration, DanglingLinkAtTheDatabaseNameIsNotReplaced) {
  make_db(origin / "valtemo.sqlite3", "antigo");
  fs::create_directories(target);
  // For a link to nowhere fs::exists answers false although the name is taken, so a check by that
  // function alone would miss it.
  fs::create_symlink(tmp / "nowhere", target / "valtemo.sqlite3");

  prepare_storage(origin, target);

  EXPECT_TRUE(fs::is_symlink(target / "valtemo.sqlite3"));
  // Nothing may be written through the link either.
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_TRUE(temp_copies_in(target).empty());
}

// Removing leftovers is the start's work (StorageLeftovers below), not the migration's.
TEST_F(StorageMigration, LeftoverTemporaryFilesAreNeitherReusedNorRemovedByTheMigration) {
  make_db(origin / "valtemo.sqlite3", "antigo");
  // Listed in sorted order ("X" comes before "a"), because the list is compared with the output of
  // temp_copies_in as it is.
  const std::vector<std::string> leftovers = {"valtemo_migracao_XXXXXX.sqlite3",
                                              "valtemo_migracao_abc123.sqlite3"};
  for (const auto& name : leftovers) {
    write_file(target / name, "interrupted " + name);
    // A fixed time far in the past makes any rewrite visible, even one that put the same content
    // back.
    set_times(target / name, 1000000000, 1000000000, 0);
  }

  prepare_storage(origin, target);

  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "antigo");
  EXPECT_EQ(temp_copies_in(target), leftovers);
  for (const auto& name : leftovers) {
    EXPECT_EQ(read_file(target / name), "interrupted " + name);
    EXPECT_EQ(stat_of(target / name).st_mtim.tv_sec, 1000000000);
  }
}

TEST_F(StorageMigration, TargetThatIsARegularFileFailsUnwrapped) {
  write_file(tmp / "arquivo", "x");
  make_db(origin / "valtemo.sqlite3", "antigo");
  // Covers the file as the target itself and as the parent of the target; both give the same
  // system error, without the migration wrapper.
  for (const fs::path& dir : {tmp / "arquivo", tmp / "arquivo" / "dados"}) {
    SCOPED_TRACE(dir);
    try {
      prepare_storage(origin, dir);
      FAIL() << "expected an error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::errc::not_a_directory);
      EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr);
    }
  }
  EXPECT_EQ(read_file(tmp / "arquivo"), "x");
}

// Which entries of an old backups folder are copied, and how.
class StorageBackups : public StorageMigration {
 protected:
  fs::path from = origin / "backups";
  fs::path to = target / "backups";
};

TEST_F(StorageBackups, OnlyMissingJsonFilesDirectlyInTheFolderAreCopied) {
  write_file(from / "novo.json", "novo");
  write_file(from / "MAIUSCULO.JSON", "maiusculo");
  write_file(from / "Misto.Json", "misto");
  write_file(from / "igual.json", "antigo");
  write_file(from / "notas.txt", "txt");
  write_file(from / "quase.json.bak", "bak");
  write_file(from / "semjson", "x");
  write_file(from / "sub" / "dentro.json", "sub");
  // A folder and a dangling link whose names end in ".json": the name alone is not enough, the
  // entry must also lead to a regular file.
  fs::create_directories(from / "pasta.json");
  fs::create_symlink(tmp / "nowhere.json", from / "quebrado.json");
  write_file(to / "igual.json", "atual");

  prepare_storage(origin, target);

  // The ending is matched without regard to case, but the copies keep their original spelling.
  EXPECT_EQ(names_in(to), (std::vector<std::string>{"MAIUSCULO.JSON", "Misto.Json", "igual.json",
                                                    "novo.json"}));
  EXPECT_EQ(read_file(to / "igual.json"), "atual");
  EXPECT_EQ(read_file(to / "novo.json"), "novo");
  EXPECT_EQ(read_file(to / "MAIUSCULO.JSON"), "maiusculo");
  EXPECT_EQ(read_file(from / "igual.json"), "antigo");
}

TEST_F(StorageBackups, CopyKeepsContentAndFileTimes) {
  std::string content;
  // Keeps the low byte of i * 7, for example 37 * 7 = 259 gives 3. The content thus includes zero
  // bytes and line breaks, which a copy that treated it as text could damage.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7);  // several read blocks
  write_file(from / "grande.json", content);
  // Different access and modification seconds would reveal swapped times, and the nanoseconds a
  // copy that keeps whole seconds only.
  set_times(from / "grande.json", 1500000000, 1600000000, 123456789);

  prepare_storage(origin, target);

  // Times first: reading the copy may move its access time.
  const struct stat st = stat_of(to / "grande.json");
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
  EXPECT_EQ(read_file(to / "grande.json"), content);
  // The old file keeps its times too.
  EXPECT_EQ(stat_of(from / "grande.json").st_atim.tv_sec, 1500000000);
  EXPECT_EQ(stat_of(from / "grande.json").st_mtim.tv_sec, 1600000000);
}

TEST_F(StorageBackups, ExistingTargetEntryOfAnyKindIsNeverOverwritten) {
  write_file(from / "a.json", "old");
  write_file(from / "b.json", "old");
  // A folder and a dangling link occupy the two names. Neither may be replaced, and the copy must
  // not be written through the link to "elsewhere.json".
  fs::create_directories(to / "a.json");
  fs::create_symlink(tmp / "elsewhere.json", to / "b.json");

  prepare_storage(origin, target);

  EXPECT_TRUE(fs::is_directory(to / "a.json"));
  EXPECT_TRUE(fs::is_symlink(to / "b.json"));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.json"));
}

TEST_F(StorageBackups, ArePreparedEvenWhenTheDatabaseIsNotMigrated) {
  make_db(target / "valtemo.sqlite3", "atual");
  make_db(origin / "valtemo.sqlite3", "antigo");
  write_file(from / "a.json", "a");

  prepare_storage(origin, target);

  EXPECT_EQ(origin_of(target / "valtemo.sqlite3"), "atual");
  // Backups are handled on their own: the database already present is kept, and the missing backup
  // still arrives.
  EXPECT_EQ(names_in(to), std::vector<std::string>{"a.json"});
}

// A migration in another process, stopped just before it publishes its copy: the copy is
// complete and its connections are closed, so only the lock tells it is still running.
class StorageLeftovers : public StorageApp {
 protected:
  // Static so that the hook can use them without capturing anything. They are set in the child
  // after the fork, so in the parent both stay -1.
  static inline int ready_fd = -1, go_fd = -1;

  void SetUp() override {
    make_db(paths.OLD_APP_DIR / "valtemo.sqlite3", "legado");
    ASSERT_EQ(pipe(ready_), 0);
    ASSERT_EQ(pipe(go_), 0);
  }
  void TearDown() override {
    // A positive child_ means a test stopped early, for example at a failed ASSERT, with the other
    // migration still waiting; it is killed and collected here.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
  }

  // Starts the other migration and waits until it holds a finished copy in the data folder.
  void start_rival_migration() {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ready_fd = ready_[1];
      go_fd = go_[0];
      storage_test_hooks::before_publish = [](const fs::path&) {
        char c = 'r';
        // Reports that the copy is finished, then blocks until the parent sends a byte. The
        // process thus stays between the finished copy and its publication for as long as the test
        // needs.
        if (write(ready_fd, &c, 1) != 1 || read(go_fd, &c, 1) != 1) _exit(3);
      };
      try {
        prepare_storage(paths.OLD_APP_DIR, std::nullopt, paths);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready_[0], &c, 1), 1) << "the other migration ended before publishing";
  }
  // Returns the child's exit code: 0 when the migration finished, 2 when it threw, 3 when the
  // pipes failed, and -1 when it was ended by a signal.
  int let_rival_finish() {
    char c = 'g';
    EXPECT_EQ(write(go_[1], &c, 1), 1);
    int status = 0;
    waitpid(child_, &status, 0);
    // Marks the child as collected, so that TearDown does not send a signal to a process number
    // that may by then belong to another process.
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill_rival() {
    // SIGKILL cannot be caught, so no destructor runs: the copy stays on disk, while the system
    // releases the lock as the process ends.
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(StorageLeftovers, CopyOfAKilledMigrationIsRemovedAtTheNextStart) {
  start_rival_migration();
  kill_rival();
  ASSERT_EQ(temp_copies_in(paths.APP_DIR).size(), 1u);
  ASSERT_FALSE(fs::exists(paths.DB));
  // Older leftovers: a copy with the journal of a transaction it never finished, and a
  // journal whose copy is already gone.
  write_file(paths.APP_DIR / "valtemo_migracao_a1b2c3.sqlite3", "copia interrompida");
  write_file(paths.APP_DIR / "valtemo_migracao_a1b2c3.sqlite3-journal", "diario");
  write_file(paths.APP_DIR / "valtemo_migracao_zzzzzz.sqlite3-wal", "log sem copia");
  // Shares only "valtemo_" with the migration's files and must survive. temp_copies_in does not
  // list it, so it is checked by its content below.
  write_file(paths.APP_DIR / "valtemo_outra_coisa.sqlite3", "nao e de migracao");

  EXPECT_EQ(prepare_app_storage(paths), paths.DB);

  EXPECT_TRUE(temp_copies_in(paths.APP_DIR).empty());
  EXPECT_EQ(origin_of(paths.DB), "legado");
  EXPECT_EQ(read_file(paths.APP_DIR / "valtemo_outra_coisa.sqlite3"), "nao e de migracao");
}

TEST_F(StorageLeftovers, CopyOfARunningMigrationIsKept) {
  start_rival_migration();
  const std::vector<std::string> running = temp_copies_in(paths.APP_DIR);
  // Also guards the use of running[0] further down.
  ASSERT_EQ(running.size(), 1u);

  // This start finds no database either: it migrates by itself beside the running one.
  EXPECT_EQ(prepare_app_storage(paths), paths.DB);
  // The same single name shows two things: the running copy was left alone, and this start removed
  // its own temporary copy after publishing.
  EXPECT_EQ(temp_copies_in(paths.APP_DIR), running);
  EXPECT_EQ(origin_of(paths.APP_DIR / running[0]), "legado") << "the running copy was changed";
  // Once the database is there, a start that only looks for leftovers keeps it as well.
  EXPECT_EQ(prepare_app_storage(paths), paths.DB);
  EXPECT_EQ(temp_copies_in(paths.APP_DIR), running);

  // The running migration finds the database published and discards its own copy.
  EXPECT_EQ(let_rival_finish(), 0);
  EXPECT_TRUE(temp_copies_in(paths.APP_DIR).empty());
  EXPECT_EQ(origin_of(paths.DB), "legado");
}

}  // namespace
}  // namespace valtemo
