// Backup files without the toolkit: names, exclusive internal backups, the export, listing,
// deletion's refusals and the order of a restore's steps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup_files.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/values.h"
#include "core/store.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;

// The order of directory_iterator is unspecified, so the names are sorted to be compared with a
// fixed list.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The 41927 microseconds have only five digits, so the names built from this moment show whether
// the last part is padded to six: "_041927".
const Clock::time_point MOMENT =
    Clock::time_point(std::chrono::seconds(1790000000) + std::chrono::microseconds(41927));

TEST(BackupFiles, NamesRunFromTheYearToTheMicrosecond) {
  const std::string name = backup_file_name(MOMENT);
  // The 46 characters are the prefix (15), the date (10), an underscore, the time (8), an
  // underscore, the microseconds (6) and ".json" (5). That puts the year's end at index 19 and the
  // underscore after the date at index 25.
  ASSERT_EQ(name.size(), 46u) << name;
  EXPECT_TRUE(name.starts_with("Valtemo_Backup_")) << name;
  EXPECT_TRUE(name.ends_with("_041927.json")) << name;
  EXPECT_EQ(name[19], '-');
  EXPECT_EQ(name[25], '_');
  EXPECT_TRUE(backup_file_name(Clock::time_point(std::chrono::seconds(1790000000)))
                  .ends_with("_000000.json"));
  // Names sort as text in the order of their moments, even one microsecond apart.
  EXPECT_LT(backup_file_name(MOMENT), backup_file_name(MOMENT + std::chrono::microseconds(1)));
}

TEST(BackupFiles, AnInternalBackupNeverReplacesAFileAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const fs::path folder = dir / "backups";
  // With the clock held at MOMENT, the first name tried is the one already taken. The backup must
  // then move on to the name one microsecond later.
  ScopedClock clock(MOMENT);
  fs::create_directory(folder);
  const std::string taken = backup_file_name(MOMENT);
  test::write_file(folder / taken, "someone else's");
  const fs::path made = write_internal_backup(folder, "{}");
  EXPECT_EQ(made.filename().string(), backup_file_name(MOMENT + std::chrono::microseconds(1)));
  EXPECT_EQ(test::read_file(folder / taken), "someone else's");
  EXPECT_EQ(test::read_file(made), "{}");
  // Only the old file and the new backup: a temporary file left behind would be a third entry.
  EXPECT_EQ(entries(folder).size(), 2u);

  // Its folder is made when missing, not its parents; a file in its way is an error with the
  // system's reason, and nothing is left behind.
  EXPECT_THROW(write_internal_backup(dir / "a" / "b", "{}"), BackupFileError);
  EXPECT_FALSE(fs::exists(dir / "a"));
  test::write_file(dir / "arquivo", "x");
  try {
    write_internal_backup(dir / "arquivo" / "backups", "{}");
    ADD_FAILURE() << "no error";
  } catch (const BackupFileError& e) {
    // This is the system's own text for a path that runs through a regular file.
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"arquivo", "backups"}));
}

TEST(BackupFiles, AFailedExportLeavesTheOldFileAndNoTemporaryFile) {
  test::TempDir dir;
  export_backup(dir / "b.json", "novo");
  EXPECT_EQ(test::read_file(dir / "b.json"), "novo");
  // A folder with the target's name cannot be replaced by a file, which makes the export fail at
  // its target.
  fs::create_directory(dir / "pasta.json");
  EXPECT_THROW(export_backup(dir / "pasta.json", "x"), BackupFileError);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"b.json", "pasta.json"}));
}

// The reader's and the export's failures say in Portuguese what is wrong with the file.
TEST(BackupFiles, FileFailuresSayWhatIsWrongInPortuguese) {
  test::TempDir dir;
  fs::create_directory(dir / "pasta.json");
  auto said = [](auto&& f) {
    try {
      f();
    } catch (const BackupFileError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string missing = said([&] { read_backup_file(dir / "falta.json"); });
  EXPECT_TRUE(missing.starts_with("Não foi possível ler o arquivo “")) << missing;
  EXPECT_NE(missing.find("falta.json”: o arquivo ou a pasta não existe.\n\n"), std::string::npos)
      << missing;
  const std::string folder = said([&] { read_backup_file(dir / "pasta.json"); });
  EXPECT_NE(folder.find("”: o nome é de uma pasta, não de um arquivo.\n\n"), std::string::npos)
      << folder;
  const std::string export_folder = said([&] { export_backup(dir / "pasta.json", "x"); });
  EXPECT_NE(export_folder.find("”: o nome é de uma pasta, não de um arquivo.\n\n"),
            std::string::npos)
      << export_folder;
}

TEST(BackupFiles, ListingIgnoresCaseAndOtherFiles) {
  test::TempDir dir;
  // A folder that does not exist counts as one without backups, not as an error.
  EXPECT_TRUE(list_backups(dir / "none").empty());
  for (const char* n : {"Valtemo_Backup_2026-01-01_00-00-00_000000.json", "antigo.JSON",
                        "b.Json", "notas.txt", "x.json.tmp", "Zeta.json"})
    test::write_file(dir / n, "{}");
  std::vector<std::string> names;
  for (const auto& f : list_backups(dir.path())) {
    names.push_back(f.name);
    EXPECT_EQ(f.modified.size(), 19u) << f.modified;
  }
  // Descending order without regard to case. By bytes, the lower-case "b.Json" would come before
  // "Zeta.json".
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta.json", "Valtemo_Backup_2026-01-01_00-00-00_000000.json",
                                             "b.Json", "antigo.JSON"}));
}

TEST(BackupFiles, DeletionRemovesOnlyARegularBackupOfTheFolder) {
  test::TempDir dir;
  const fs::path folder = dir / "backups";
  fs::create_directory(folder);
  test::write_file(dir / "fora.json", "{}");
  test::write_file(folder / "notas.txt", "");
  test::write_file(folder / "b.json", "{}");
  fs::create_directory(folder / "pasta.json");
  fs::create_symlink(dir / "fora.json", folder / "elo.json");
  // Each path breaks one condition: outside the folder, another extension, a directory, a symbolic
  // link, a missing file. The last one starts inside the folder but climbs out through ".." to
  // fora.json.
  for (const fs::path& refused : {dir / "fora.json", folder / "notas.txt", folder / "pasta.json",
                                  folder / "elo.json", folder / "sumiu.json",
                                  folder / "pasta.json" / ".." / ".." / "fora.json"}) {
    SCOPED_TRACE(refused.string());
    EXPECT_THROW(delete_backup(folder, refused), BackupFileError);
  }
  EXPECT_TRUE(fs::exists(dir / "fora.json"));
  // The link itself must survive too, not only the file it points to.
  EXPECT_EQ(entries(folder),
            (std::vector<std::string>{"b.json", "elo.json", "notas.txt", "pasta.json"}));
  delete_backup(folder, folder / "b.json");
  EXPECT_FALSE(fs::exists(folder / "b.json"));
}

TEST(BackupFiles, ARestoreReadsAndChecksBeforeItsBackup) {
  test::TempDir dir;
  Store store(dir / "valtemo.sqlite3");
  const std::size_t cats = store.all("categorias").size();
  int backups = 0;
  auto backup = [&] { ++backups; };
  struct Case {
    const char* bytes;
    int backups;
  };
  // The first three fail while the file is read (no JSON, a byte order mark, a byte that is not
  // UTF-8), so no backup is made. "[]" and "{}" are valid JSON: they get as far as the backup and
  // are refused after it.
  for (const Case& c : {Case{"não é json", 0}, Case{"\xEF\xBB\xBF{}", 0}, Case{"{\"a\": \"\xFF\"}", 0},
                        Case{"[]", 1}, Case{"{}", 1}}) {
    SCOPED_TRACE(c.bytes);
    backups = 0;
    test::write_file(dir / "f.json", c.bytes);
    EXPECT_ANY_THROW(restore_backup_file(store, dir / "f.json", backup));
    EXPECT_EQ(backups, c.backups);
    EXPECT_EQ(store.all("categorias").size(), cats);
  }
  backups = 0;
  EXPECT_THROW(restore_backup_file(store, dir / "sumiu.json", backup), BackupFileError);
  EXPECT_THROW(restore_backup_file(store, dir.path(), backup), BackupFileError);
  EXPECT_EQ(backups, 0);
  // A failed backup stops the restore before anything changes.
  export_backup(dir / "vazio.json", "{\"categorias\": [], \"cartoes\": [], \"contas\": [], "
                                     "\"meses\": [], \"lancamentos\": []}");
  // The file itself is good, as the same restore shows below once its backup succeeds, so the
  // error can come only from the callback.
  EXPECT_THROW(restore_backup_file(store, dir / "vazio.json",
                                   [] { throw BackupFileError("sem espaço"); }),
               BackupFileError);
  EXPECT_EQ(store.all("categorias").size(), cats);
  restore_backup_file(store, dir / "vazio.json", backup);
  EXPECT_TRUE(store.all("categorias").empty());
}

// The restore as the settings page runs it, its safety backup written beside the file's
// check, against the same steps one after the other: the same sentence for every outcome,
// the same ledger afterwards, and in the folder only a whole backup, or nothing.
TEST(BackupFiles, ARestoreWithItsBackupBesideTheCheckKeepsEveryOutcome) {
  test::TempDir dir;
  ScopedClock clock(MOMENT);
  const std::string empty_tables =
      "\"cartoes\": [], \"contas\": [], \"meses\": [], \"lancamentos\": []";
  test::write_file(dir / "vazio.json", "{\"categorias\": [], " + empty_tables + "}");
  // Refused by the inserts, once the tables have been emptied inside the transaction.
  test::write_file(dir / "repetido.json",
                   "{\"categorias\": [{\"id\": \"c\", \"nome\": \"A\", \"tipo\": \"Despesa\"}, "
                   "{\"id\": \"c\", \"nome\": \"B\", \"tipo\": \"Despesa\"}], " +
                       empty_tables + "}");
  test::write_file(dir / "texto.json", "não é json");
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
  test::write_file(dir / "utf8.json", "{\"a\": \"\xFF\"}");
  test::write_file(dir / "lista.json", "[]");
  test::write_file(dir / "objeto.json", "{}");
  fs::create_directory(dir / "pasta.json");
  test::write_file(dir / "um arquivo", "");
  // Shaped as the program writes its backups, whose rows go in while the check runs.
  auto category = [](const char* id) {
    return std::string("{\"id\": \"") + id + "\", \"nome\": \"A\", \"tipo\": \"Despesa\"}";
  };
  auto dados = [&](const std::string& categories, const std::string& months = "[]") {
    return "\"dados\": {\"categorias\": [" + categories +
           "], \"cartoes\": [], \"contas\": [], \"meses\": " + months + ", \"lancamentos\": []}";
  };
  test::write_file(dir / "dados.json", "{\"tipo\": \"x\", " + dados(category("c")) + "}");
  // The last "dados" is the one taken.
  test::write_file(dir / "dados2.json",
                   "{" + dados(category("c")) + ", " + dados(category("a") + ", " + category("b")) + "}");
  test::write_file(dir / "meses.json", "{" + dados(category("c"), "{\"2026-09\": {}}") + "}");
  // Past the rows, the text is no JSON: the check's refusal wins, with no backup.
  test::write_file(dir / "cortado.json", "{" + dados(category("c")) + ", ");
  test::write_file(dir / "repetido2.json", "{" + dados(category("c") + ", " + category("c")) + "}");
  test::write_file(dir / "repetido_cortado.json", "{" + dados(category("c") + ", " + category("c")) + ",");

  enum class Folder { Fine, AFileInItsPlace, NoParent };
  struct Case {
    const char* file;
    Folder folder;
    bool restored, backup_made;
    std::size_t categories = 0;  // once restored
  } cases[] = {
      {"vazio.json", Folder::Fine, true, true},
      {"dados.json", Folder::Fine, true, true, 1},
      {"dados2.json", Folder::Fine, true, true, 2},
      {"meses.json", Folder::Fine, true, true, 1},
      {"cortado.json", Folder::Fine, false, false},
      {"repetido2.json", Folder::Fine, false, true},
      {"repetido_cortado.json", Folder::Fine, false, false},
      {"dados.json", Folder::AFileInItsPlace, false, false},
      {"repetido2.json", Folder::NoParent, false, false},
      {"repetido.json", Folder::Fine, false, true},
      {"lista.json", Folder::Fine, false, true},
      {"objeto.json", Folder::Fine, false, true},
      {"texto.json", Folder::Fine, false, false},
      {"bom.json", Folder::Fine, false, false},
      {"utf8.json", Folder::Fine, false, false},
      {"sumiu.json", Folder::Fine, false, false},
      {"pasta.json", Folder::Fine, false, false},
      // The backup cannot be written: nothing changes, and a file the check refuses still
      // wins with its own sentence, as it comes first.
      {"vazio.json", Folder::AFileInItsPlace, false, false},
      {"vazio.json", Folder::NoParent, false, false},
      {"repetido.json", Folder::AFileInItsPlace, false, false},
      {"objeto.json", Folder::NoParent, false, false},
      {"texto.json", Folder::AFileInItsPlace, false, false},
      {"sumiu.json", Folder::NoParent, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(static_cast<int>(c.folder)));
    const fs::path file = dir / c.file;
    // The folder as each run is given it.
    auto folder_of_run = [&](const fs::path& root) {
      fs::create_directories(root);
      if (c.folder == Folder::AFileInItsPlace) {
        test::write_file(root / "backups", "");
        return root / "backups";
      }
      return c.folder == Folder::NoParent ? root / "falta" / "backups" : root / "backups";
    };
    struct Run {
      std::string error;
      std::size_t categories = 0;
      std::vector<std::string> left;  // the backups folder's names, "" for a backup
      std::string backup;             // its bytes
    };
    auto run = [&](bool overlapped) {
      // The same names for both runs, as the sentences name the folder.
      const fs::path root = dir / "run";
      fs::remove_all(root);
      const fs::path folder = folder_of_run(root);
      Store store(root / "valtemo.sqlite3");
      const std::string before = store.backup_text();
      Run r;
      int made = 0;
      try {
        if (overlapped)
          restore_backup_file(store, file, folder, [&] {
            ++made;
            // Once the backup is whole under its own name and the transaction has ended.
            EXPECT_EQ(entries(folder).size(), 1u);
            EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
          });
        else
          restore_backup_file(store, file, [&] { write_internal_backup(folder, store); });
      } catch (const std::exception& e) {
        r.error = e.what();
        EXPECT_FALSE(r.error.empty());
      }
      if (overlapped) {
        EXPECT_EQ(made, c.backup_made ? 1 : 0);
      }
      r.categories = store.all("categorias").size();
      if (fs::is_directory(folder)) {
        for (const std::string& name : entries(folder)) {
          if (name == backup_file_name(MOMENT)) {
            r.backup = test::read_file(folder / name);
            EXPECT_EQ(r.backup, before);
            r.left.push_back("");
          } else {
            r.left.push_back(name);
          }
        }
      }
      return r;
    };
    const Run serial = run(false), overlapped = run(true);
    EXPECT_EQ(overlapped.error, serial.error);
    EXPECT_EQ(overlapped.error.empty(), c.restored);
    EXPECT_EQ(overlapped.categories, serial.categories);
    if (c.restored) {
      EXPECT_EQ(overlapped.categories, c.categories);
    }
    EXPECT_EQ(overlapped.left, serial.left);
    EXPECT_EQ(overlapped.left, c.backup_made ? std::vector<std::string>{""}
                                             : std::vector<std::string>{});
  }
}

// Another connection in the middle of a write when a restore begins is waited for once, as
// by any write: the rows that go in beside the check never wait for it themselves.
TEST(BackupFiles, ARestoreWaitsOnceForAnotherWriter) {
  test::TempDir dir;
  const auto timeout = std::chrono::milliseconds(1000);
  Store store(dir / "valtemo.sqlite3", timeout);
  store.insert("categorias", {{"id", "c"}, {"nome", "Própria"}, {"tipo", "Despesa"}});
  test::write_file(dir / "b.json", store.backup_text());
  store.con().exec("DELETE FROM categorias WHERE id = 'c'");
  SQLite::Database other((dir / "valtemo.sqlite3").string(), SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(restore_backup_file(store, dir / "b.json", dir / "backups", {}));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, timeout);
  EXPECT_LT(waited, 2 * timeout);
  EXPECT_FALSE(store.one("categorias", "id", "c"));
  // Released meanwhile: the restore goes on.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.exec("ROLLBACK");
  });
  other.exec("SELECT 1");
  restore_backup_file(store, dir / "b.json", dir / "backups", {});
  release.join();
  EXPECT_TRUE(store.one("categorias", "id", "c"));
}

// Large enough that the backup is still being written while the rows go in, and that the
// chosen file arrives in several pieces as its rows go in: the backup holds the ledger from
// just before, and the ledger afterwards is the file's.
TEST(BackupFiles, ARestoresSafetyBackupHoldsTheLedgerFromJustBefore) {
  test::TempDir dir;
  ScopedClock clock(MOMENT);
  auto fill = [](Store& s, int entries, const std::string& what) {
    s.transaction([&] {
      s.create_month("2026-01");
      for (int i = 0; i < entries; ++i)
        s.insert("lancamentos",
                 {{"id", what + std::to_string(i)}, {"mes", "2026-01"}, {"data", "2026-01-05"},
                  {"vencimento", "2026-01-10"},     {"tipo", "saida"},   {"categoria", "Moradia"},
                  {"descricao", what},               {"valor", 1.5 * i},  {"status", "Pendente"}});
    });
  };
  Store chosen(dir / "escolhido.sqlite3");
  fill(chosen, 15000, "novo");
  export_backup(dir / "escolhido.json", chosen);
  ASSERT_GT(fs::file_size(dir / "escolhido.json"), std::uintmax_t{3} << 21);
  Store store(dir / "valtemo.sqlite3");
  fill(store, 30000, "antigo");
  const std::string before = store.backup_text();
  restore_backup_file(store, dir / "escolhido.json", dir / "backups", {});
  ASSERT_EQ(entries(dir / "backups"), std::vector<std::string>{backup_file_name(MOMENT)});
  EXPECT_TRUE(test::read_file(dir / "backups" / backup_file_name(MOMENT)) == before);
  EXPECT_TRUE(store.backup_text() == chosen.backup_text());
}

// What f threw, run in a child process given two seconds: a read that waits on a pipe or
// never ends shows as "(still reading)" instead of hanging the test.
std::string error_in_child(const std::function<void()>& f) {
  int fd[2];
  if (pipe(fd) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    std::string what = "(no error)";
    try {
      f();
    } catch (const std::exception& e) {
      what = e.what();
    }
    const ssize_t w = write(fd[1], what.data(), what.size());
    _exit(w == static_cast<ssize_t>(what.size()) ? 0 : 1);
  }
  close(fd[1]);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 2000 && !ended; waited += 10) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(fd[0]);
    return "(still reading)";
  }
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd[0]);
  return out;
}

TEST(BackupFiles, OnlyARegularFileIsReadAndNothingWaitsOnAnotherProcess) {
  test::TempDir dir;
  const fs::path folder = dir / "backups";
  fs::create_directory(folder);
  test::write_file(dir / "real.json", "{}");
  ASSERT_EQ(mkfifo((folder / "x.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero.json");
  fs::create_symlink(dir / "real.json", folder / "elo.json");
  fs::create_directory(folder / "pasta.json");
  Store store(dir / "valtemo.sqlite3");
  for (const char* name : {"x.json", "zero.json", "elo.json"}) {
    SCOPED_TRACE(name);
    const fs::path file = folder / name;
    EXPECT_EQ(error_in_child([&] { read_backup_file(file); }),
              "Não foi possível ler “" + file.string() + "”: não é um arquivo comum.");
    // The restore stops there: no backup of the current data, nothing changed.
    EXPECT_EQ(error_in_child([&] {
                restore_backup_file(store, file, [] { throw std::runtime_error("backup"); });
              }),
              "Não foi possível ler “" + file.string() + "”: não é um arquivo comum.");
  }
  // A folder is refused with its own sentence, before any backup.
  EXPECT_NE(error_in_child([&] {
              restore_backup_file(store, folder / "pasta.json",
                                  [] { throw std::runtime_error("backup"); });
            }).find("”: o nome é de uma pasta, não de um arquivo."),
            std::string::npos);
  // A regular file still reads whole, and a missing one names the system's reason.
  test::write_file(folder / "ok.json", std::string(300000, ' ') + "{}");
  EXPECT_EQ(read_backup_file(folder / "ok.json").size(), 300002u);
  EXPECT_THROW(read_backup_file(folder / "sumiu.json"), BackupFileError);
}

TEST(StoreMaintenance, ResetSeedsAFirstStartAndAFailedBackupStopsIt) {
  test::TempDir dir;
  Store store(dir / "valtemo.sqlite3");
  store.create_month("2020-01");
  // Seeding again gives the same number of categories, so a changed id is what shows that the old
  // rows were really replaced.
  const std::string first_id = store.all("categorias").front().get("id").as_text();
  EXPECT_THROW(reset_store(store, [] { throw BackupFileError("sem espaço"); }), BackupFileError);
  // The month of the first start and 2020-01 are both still there.
  EXPECT_EQ(store.months().size(), 2u);
  reset_store(store, [] {});
  EXPECT_EQ(store.months(), std::vector<std::string>{current_month_key()});
  EXPECT_EQ(store.all("categorias").size(), DEFAULT_CATS.size());
  EXPECT_NE(store.all("categorias").front().get("id").as_text(), first_id);
  // The same store goes on working.
  store.create_month("2020-02");
  EXPECT_EQ(store.months().size(), 2u);
}

}  // namespace
}  // namespace valtemo
