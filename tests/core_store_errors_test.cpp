// Opening a data file that cannot be used, storage failures during an operation, and how
// each reaches the user.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/constants.h"
#include "core/errors.h"
#include "core/store.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Counts through a separate read-only connection instead of a Store, because opening a Store seeds
// empty tables and would change the very counts under test. The table name is pasted into the SQL,
// so pass literals only.
std::int64_t rows_of(const fs::path& file, const std::string& table) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

// With a start position of 0, rfind can match only at index 0, so it compares the head without
// searching the rest of the string.
bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
// The size test has to come first: with a tail longer than s, the unsigned subtraction would wrap
// around and compare() would throw std::out_of_range instead of the function returning false.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The sentence in front of the detail: what the user reads first.
std::string sentence_of(const std::string& message) {
  // "A\n\nB" gives "A". Without a blank line find() returns npos and the whole message comes back,
  // so a message with no detail still counts as a sentence.
  return message.substr(0, message.find("\n\n"));
}

// A default VFS that opens every main database read-only, as SQLite does by itself with a
// file its user may not write; tests run as root, where no permission is ever refused.
class ReadOnlyFiles {
 public:
  // Copies the default VFS, replaces only its name and xOpen, and registers the copy as the new
  // default (the argument 1). Everything else, including the size of the file object, stays that
  // of the base, so the base can fill in the file object handed to it. base_ must be set before
  // registration, since open() calls through it.
  ReadOnlyFiles() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "valtemo-test-readonly";
    // pNext is the link in SQLite's own list of registered VFSs; the copy must not carry over the
    // base's link.
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Unregisters before vfs_ goes out of existence, as SQLite keeps its address, then makes the
  // base the default again. Connections opened in between still use vfs_, so they must be closed
  // before this object ends.
  ~ReadOnlyFiles() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  // SQLite holds the address of this object's vfs_. A copy would have an unregistered one of its
  // own, and its destructor would change the default VFS a second time.
  ReadOnlyFiles(const ReadOnlyFiles&) = delete;
  ReadOnlyFiles& operator=(const ReadOnlyFiles&) = delete;

 private:
  // Static because xOpen is a plain C function pointer. The base gets its own pointer, not the VFS
  // passed in, and reports through out that the file was opened read-only.
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    // Journals and temporary files keep their flags. For the main database both READWRITE and
    // CREATE must go when READONLY is set, since the access modes exclude each other. The open
    // itself then succeeds, and the refusal comes only with the first attempt to write.
    if (flags & SQLITE_OPEN_MAIN_DB)
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    return base_->xOpen(base_, name, file, flags, out);
  }
  // Shared by the whole class because the static open() has no object to ask. Only one instance
  // may live at a time: a second would find the first as the default and take it for the base.
  static inline sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
};

// --- Seeding -----------------------------------------------------------------------------

TEST(StoreOpening, AFailureMidSeedLeavesNothingAndALaterOpenSeedsEverything) {
  TempDir dir;
  const auto file = dir / "db.sqlite3";
  {
    // The schema, empty, and a failure on the very last default row (the month).
    Store s(file);
    // Emptied tables are what makes the next open seed again; the tables themselves stay, so that
    // open has a place to insert.
    for (const char* t : {"meses", "categorias", "cartoes", "contas"})
      s.con().exec(std::string("DELETE FROM ") + t);
    // RAISE(ABORT) undoes only the failing INSERT, not rows written earlier in the same
    // transaction. The zero counts below therefore hold only if the opening code rolls back the
    // whole seed.
    s.con().exec(
        "CREATE TRIGGER falha BEFORE INSERT ON meses BEGIN SELECT RAISE(ABORT, 'falha'); END");
  }
  EXPECT_THROW(Store{file}, DataFileError);
  for (const char* t : {"categorias", "cartoes", "contas", "meses"})
    EXPECT_EQ(rows_of(file, t), 0) << t;

  // A store already open stays on its own file when the other one fails to open.
  Store other(dir / "other.sqlite3");
  // A copy taken before the failing open, to compare with the path afterwards.
  const fs::path before = other.path();
  EXPECT_THROW(other.open(file), DataFileError);
  EXPECT_EQ(other.path(), before);
  // Reading rows proves that the connection still works, which the unchanged path alone would not.
  EXPECT_EQ(other.all("categorias").size(), DEFAULT_CATS.size());

  {
    // The inner block closes this connection before the Store below opens the file, so the two do
    // not meet.
    SQLite::Database db(file, SQLite::OPEN_READWRITE);
    db.exec("DROP TRIGGER falha");
  }
  Store s(file);
  EXPECT_EQ(s.all("categorias").size(), DEFAULT_CATS.size());
  EXPECT_EQ(s.all("cartoes").size(), DEFAULT_CARDS.size());
  EXPECT_EQ(s.all("contas").size(), 2u);
  EXPECT_EQ(s.all("meses").size(), 1u);
}

// --- A data file that cannot be used at start ---------------------------------------------

TEST(StoreOpening, AFileThatIsNotADatabaseIsNamedAndLeftUnchanged) {
  TempDir dir;
  const auto file = dir / "valtemo.sqlite3";
  std::string bytes;
  // 300 repeats of 32 bytes in UTF-8 make 9600 bytes, well past the 100-byte header of an SQLite
  // file, so the refusal is due to the content and not to a short or empty file.
  for (int i = 0; i < 300; ++i) bytes += "isto não é um banco de dados; ";
  test::write_file(file, bytes);
  // Read after the file is written. Compared at the end, it also shows up a rewrite that put back
  // the same bytes.
  const auto mtime = fs::last_write_time(file);

  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "open on a store in use" : "a new store");
    std::string message;
    try {
      if (reopen) {
        Store s(dir / "outro.sqlite3");
        // The inner handler runs while s is still alive, which is the only moment to check that it
        // kept its old file and rows. The bare throw then passes the same exception on to the
        // outer handler, so both rounds share the checks there.
        try {
          s.open(file);
        } catch (...) {
          EXPECT_EQ(s.path(), fs::absolute(dir / "outro.sqlite3"));
          EXPECT_EQ(s.all("contas").size(), 2u);
          throw;
        }
      } else {
        Store s(file);
      }
      // Reached only when nothing was thrown. The message then stays empty and the text checks
      // below fail as well.
      ADD_FAILURE() << "opened";
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.getErrorCode(), SQLITE_NOTADB);
      EXPECT_EQ(e.path(), fs::absolute(file));
      message = user_message(e);
    }
    // Says that the data file could not be opened, where it is, and SQLite's own text.
    EXPECT_TRUE(starts_with(message, "Não foi possível abrir o arquivo de dados “" +
                                         fs::absolute(file).string() + "”."))
        << message;
    EXPECT_NE(sentence_of(message).find("não é um banco de dados do Valtemo"), std::string::npos)
        << message;
    EXPECT_TRUE(ends_with(message, "\n\nfile is not a database")) << message;
  }
  EXPECT_EQ(test::read_file(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), mtime);
  EXPECT_FALSE(fs::exists(dir / "valtemo.sqlite3-journal"));
}

TEST(StoreOpening, AFileThatCannotBeWrittenIsRefusedAtStart) {
  TempDir dir;
  const auto file = dir / "valtemo.sqlite3";
  { Store s(file); }
  const std::string bytes = test::read_file(file);

  std::string message;
  {
    // Declared outside the try block, so the Store inside it is gone before the normal VFS
    // returns.
    ReadOnlyFiles read_only;
    try {
      // The file was created and seeded above, so this open has no default rows to add. It must
      // still find out that writing is impossible, instead of leaving that to the user's first
      // change.
      Store s(file);
      ADD_FAILURE() << "opened a file it cannot write";
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.getErrorCode(), SQLITE_READONLY);
      message = user_message(e);
    }
  }
  EXPECT_TRUE(starts_with(message, "Não foi possível abrir o arquivo de dados “")) << message;
  EXPECT_NE(sentence_of(message).find("protegido contra gravação"), std::string::npos) << message;
  EXPECT_TRUE(ends_with(message, "\n\nattempt to write a readonly database")) << message;
  EXPECT_EQ(test::read_file(file), bytes);
  // The same file opens once it may be written again.
  Store s(file);
  EXPECT_EQ(s.all("contas").size(), 2u);
}

TEST(StoreOpening, AFolderThatCannotHoldTheFileIsRefusedAtStart) {
  TempDir dir;
  test::write_file(dir / "arquivo", "x");  // a regular file where the folder should be
  try {
    Store s(dir / "arquivo" / "valtemo.sqlite3");
    ADD_FAILURE() << "opened";
  } catch (const DataFileError& e) {
    // A path below a regular file cannot be created by any user, root included, so this case needs
    // no special VFS.
    EXPECT_EQ(e.getErrorCode(), SQLITE_CANTOPEN);
    const std::string message = user_message(e);
    EXPECT_NE(sentence_of(message).find("não está acessível para gravação"), std::string::npos)
        << message;
    EXPECT_TRUE(ends_with(message, "\n\n" + std::string(e.what()))) << message;
  }
}

// --- Storage failures during an operation -------------------------------------------------

class StorageFailure : public ::testing::Test {
 protected:
  StorageFailure() : store(dir / "valtemo.sqlite3", 50ms) {}

  // Form input as add_entry() takes it, with dates as day/month/year. parcelas and descricao are
  // open to the caller because together they set how much an entry writes.
  Row entry(int parcelas, const std::string& descricao = "Luz") {
    return Row{{"data", "10/09/2026"}, {"vencimento", "10/09/2026"}, {"tipo", "saida"},
               {"categoria", "Casa"},  {"descricao", descricao},     {"valor", 80.0},
               {"status", "Pendente"}, {"contaId", ""},              {"cartaoId", ""},
               {"parcelas", parcelas}, {"fixo", 0},                  {"observacao", ""}};
  }

  // The database error that `f` raised, as the user is shown it.
  template <class F>
  std::string refused(F f, int* code = nullptr) {
    // Only SQLite::Exception is caught; any other type leaves the function and fails the test.
    // When nothing is thrown the empty result makes the caller's text check fail too.
    try {
      f();
    } catch (const SQLite::Exception& e) {
      // The extended code carries the primary one in its low byte, so callers mask with 0xff when
      // only the kind of error matters.
      if (code) *code = e.getExtendedErrorCode();
      const std::string message = user_message(e);
      EXPECT_TRUE(ends_with(message, "\n\n" + std::string(e.what()))) << message;
      return message;
    }
    ADD_FAILURE() << "not refused";
    return "";
  }

  // Members are built in this order and destroyed in reverse: dir must exist before store takes a
  // path from it, and store closes its connection before dir goes.
  TempDir dir;
  Store store;
};

TEST_F(StorageFailure, ALockAnotherInstanceKeepsIsSaidInPortuguese) {
  SQLite::Database other(store.path(), SQLite::OPEN_READWRITE);
  // BEGIN IMMEDIATE takes the write lock at once, with nothing written, and keeps it until the
  // ROLLBACK below.
  other.exec("BEGIN IMMEDIATE");
  int code = 0;
  const std::string message = refused([&] { store.add_entry(entry(1)); }, &code);
  // Masked because SQLite may report a finer code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is
  // 5, SQLITE_BUSY.
  EXPECT_EQ(code & 0xff, SQLITE_BUSY);
  EXPECT_TRUE(starts_with(message, "O arquivo de dados está em uso por outra instância"))
      << message;
  // At start too, with the file named.
  try {
    Store late(store.path(), 50ms);
    ADD_FAILURE() << "opened";
  } catch (const DataFileError& e) {
    const std::string at_start = user_message(e);
    EXPECT_NE(at_start.find("em uso por outra instância"), std::string::npos) << at_start;
  }
  // With the lock released, the same store must accept the same entry, so the refusal may not
  // leave it in a broken state.
  other.exec("ROLLBACK");
  EXPECT_EQ(store.add_entry(entry(1)), 1);
}

TEST_F(StorageFailure, AFullDiskIsSaidAndTheEntryIsNotHalfWritten) {
  const auto pages = store.con().execAndGet("PRAGMA page_count").getInt64();
  // Stands in for a full disk: the file may not grow beyond the pages it has now. The limit
  // belongs to the connection, so it has to be set on the store's own.
  store.con().exec("PRAGMA max_page_count = " + std::to_string(pages));
  int code = 0;
  // 240 parcelas with 400 characters each ask for about 96,000 bytes of text, more than the free
  // room in the existing pages, so the failure comes after part of the entry has been written.
  const std::string message =
      refused([&] { store.add_entry(entry(240, std::string(400, 'x'))); }, &code);
  EXPECT_EQ(code & 0xff, SQLITE_FULL);
  EXPECT_TRUE(starts_with(message, "O disco está cheio")) << message;
  EXPECT_TRUE(store.all("lancamentos").empty());
  // A non-zero result means no transaction is open. SQLite may itself roll back on SQLITE_FULL, so
  // the code has to cope with both outcomes and end outside a transaction.
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
}

TEST_F(StorageFailure, ADataFileMovedOrDeletedWhileOpenIsSaid) {
  struct Case {
    const char* name;
    void (*move)(const fs::path&);
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"moved", [](const fs::path& p) { fs::rename(p, p.parent_path() / "outro.sqlite3"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its store's file for good, so each gets its own directory and Store.
    TempDir here;
    Store s(here / "valtemo.sqlite3");
    // The connection keeps its open file handle, so nothing fails at this point; the loss shows
    // only when SQLite is about to write.
    c.move(s.path());
    int code = 0;
    const std::string message = refused([&] { s.add_entry(entry(1)); }, &code);
    // Compared without a mask: the low byte is plain SQLITE_READONLY, which would not tell a moved
    // file from a protected one.
    EXPECT_EQ(code, SQLITE_READONLY_DBMOVED);
    EXPECT_TRUE(starts_with(message, "O arquivo de dados foi movido ou apagado")) << message;
  }
}

// --- The user's message for every kind of error -------------------------------------------

TEST(UserMessage, RefusalsStayAsTheyAreAndDatabaseErrorsGetASentenceBeforeTheirText) {
  EXPECT_EQ(user_message(UserError("Informe o motivo do estorno.")),
            "Informe o motivo do estorno.");
  EXPECT_EQ(user_message(ConversionError("não é um número: 'x'")), "não é um número: 'x'");
  EXPECT_EQ(user_message(std::runtime_error("algo")), "algo");

  struct Case {
    int code;
    const char* detail;
    const char* sentence_starts;
  };
  const Case cases[] = {
      {SQLITE_BUSY, "database is locked", "O arquivo de dados está em uso"},
      {SQLITE_LOCKED, "database table is locked", "O arquivo de dados está em uso"},
      {SQLITE_FULL, "database or disk is full", "O disco está cheio"},
      {SQLITE_READONLY, "attempt to write a readonly database",
       "O arquivo de dados não pode ser gravado"},
      {SQLITE_CANTOPEN, "unable to open database file", "O arquivo de dados ou a pasta"},
      {SQLITE_IOERR, "disk I/O error", "Houve uma falha de leitura ou gravação"},
      {SQLITE_CORRUPT, "database disk image is malformed", "O arquivo de dados está danificado"},
      {SQLITE_NOTADB, "file is not a database", "O arquivo não é um banco de dados do Valtemo"},
      {SQLITE_CONSTRAINT, "UNIQUE constraint failed: meses.mes", "O banco de dados recusou"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // Built by hand from text and primary code, so each kind of error can be tested without
    // provoking it in a real database.
    const std::string message = user_message(SQLite::Exception(c.detail, c.code));
    EXPECT_TRUE(starts_with(message, c.sentence_starts)) << message;
    EXPECT_TRUE(ends_with(message, std::string("\n\n") + c.detail)) << message;
  }

  // The extended code decides where the primary one says too little.
  TempDir dir;
  Store s(dir / "db.sqlite3");
  fs::remove(s.path());
  try {
    s.insert("meses", {{"mes", "2031-01"}, {"saldoInicial", 0.0}, {"fechado", 0}});
    ADD_FAILURE() << "written to a deleted file";
  } catch (const SQLite::Exception& e) {
    // The primary code is the one that the table above maps to "não pode ser gravado". The
    // different sentence expected here can come only from the extended code.
    EXPECT_EQ(e.getErrorCode(), SQLITE_READONLY);
    EXPECT_TRUE(starts_with(user_message(e), "O arquivo de dados foi movido")) << user_message(e);
  }
}

}  // namespace
// File-system failures: a sentence for the common cases, the system's text after it.
TEST(UserMessage, FileFailuresSayWhatHappenedBeforeTheSystemsText) {
  const struct {
    std::errc code;
    const char* sentence;  // empty: the system's text alone
  } cases[] = {
      {std::errc::no_such_file_or_directory, "o arquivo ou a pasta não existe."},
      {std::errc::is_a_directory, "o nome é de uma pasta, não de um arquivo."},
      {std::errc::permission_denied,
       "você não tem permissão de acesso a esse arquivo ou à sua pasta."},
      {std::errc::no_space_on_device, "o disco está cheio. Libere espaço e tente novamente."},
      {std::errc::read_only_file_system, "o disco está protegido contra gravação."},
      {std::errc::io_error, ""},
  };
  for (const auto& c : cases) {
    const std::error_code ec = std::make_error_code(c.code);
    SCOPED_TRACE(ec.message());
    // The system's text varies with platform and locale, so the expected value is built from the
    // same error code, with the closing period added.
    const std::string system = ec.message() + ".";
    const std::string want =
        *c.sentence ? std::string(c.sentence) + "\n\n" + system : system;
    EXPECT_EQ(file_failure_text(ec), want);
    EXPECT_EQ(user_message(fs::filesystem_error("cannot open", fs::path("/x/b.json"), ec)),
              "Não foi possível usar o arquivo “/x/b.json”: " + want);
  }
  // An exception without a path: the quoted name is left out together with the space before it,
  // and no empty quotes appear.
  EXPECT_EQ(user_message(fs::filesystem_error(
                "x", std::make_error_code(std::errc::no_such_file_or_directory))),
            "Não foi possível usar o arquivo: o arquivo ou a pasta não existe.\n\n" +
                std::make_error_code(std::errc::no_such_file_or_directory).message() + ".");
}

}  // namespace valtemo
