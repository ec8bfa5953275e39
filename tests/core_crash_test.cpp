// Crash consistency: a writer process doing the program's real multi-row writes on a real
// ledger file is killed with SIGKILL at random moments, and after every kill the file, the
// ledger as the program opens it and the backups folder are checked.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/backup_files.h"
#include "core/backup_format.h"
#include "core/constants.h"
#include "core/store.h"
#include "core/values.h"
#include "crash_support.h"
#include "test_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using namespace crash;
using SteadyClock = std::chrono::steady_clock;

// Builds a large backup file, then repeatedly starts a separate writer program on one ledger and
// kills it at a random moment inside a randomly chosen phase. The writer reports over a pipe: a P
// line gives the phase it begins, an H line the fingerprint of the data about to be replaced.
// After each kill the parent drains that pipe, because the last phase announced decides which
// states of the ledger are acceptable. The ledger carries over from one kill to the next, while
// the expected fingerprints are computed once beforehand from the same backup file.
constexpr int KILLS = 210;
constexpr int RESTORED_ENTRIES = 20000;

// The backup the writer restores: 20,000 entries over 24 months, groups of three
// installments, settlements active and reversed, adjustments.
void make_restore_file(const fs::path& work, const fs::path& file) {
  Store s(work / "origin.sqlite3");
  // One transaction around all the inserts; otherwise SQLite would commit each of the 20,000
  // entries separately.
  s.transaction([&] {
    s.con().exec("DELETE FROM meses");
    std::vector<std::string> months;
    for (int y = 2031; y <= 2032; ++y)
      for (int m = 1; m <= 12; ++m) {
        // Room for seven characters and the terminator, as in "2031-01".
        char key[8];
        std::snprintf(key, sizeof key, "%04d-%02d", y, m);
        months.push_back(key);
        s.insert("meses", {{"mes", key}, {"saldoInicial", 0.0}, {"fechado", 0}});
      }
    s.insert("categorias", {{"id", uid()}, {"nome", "Restaurada ção"}, {"icone", "🛍️"}, {"tipo", "saida"}});
    const std::string account = s.all("contas").front().get("id").as_text();
    std::vector<std::string> settled;
    for (int i = 0; i < RESTORED_ENTRIES; ++i) {
      std::string mes, group;
      int parcelas = 1, atual = 1;
      if (i < 3000) {  // 1,000 groups of three, in 2032's first quarter
        // Static because group starts empty on each pass: the id made at i % 3 == 0 must last for
        // the next two rows. For i = 4 the row is installment 2 of 3 and goes to months[13], which
        // is 2032-02.
        static std::string current;
        if (i % 3 == 0) current = uid();
        group = current;
        parcelas = 3;
        atual = i % 3 + 1;
        mes = months[12 + i % 3];
      } else {
        // Spreads the other entries over all 24 months: i = 3001 gives index 1, which is 2031-02.
        mes = months[static_cast<std::size_t>(i) % months.size()];
      }
      const std::string day = mes + "-10", id = uid();
      s.insert("lancamentos", {{"id", id},           {"mes", mes},
                               {"data", day},        {"vencimento", day},
                               {"tipo", i % 3 ? "saida" : "entrada"},
                               {"categoria", "Moradia"},
                               {"descricao", "Restaurado " + std::to_string(i)},
                               {"valor", 10.0 + i % 97},
                               {"status", "Pendente"}, {"contaId", ""},
                               {"cartaoId", ""},      {"parcelas", parcelas},
                               {"parcelaAtual", atual}, {"grupoParcelamento", group},
                               {"fixo", 0},           {"observacao", ""}});
      // Picks one entry in 40 past the groups, the first being i = 3001. The month that is later
      // emptied by delete_month_entries gets no settlements.
      if (i >= 3000 && i % 40 == 1 && mes != DELETED_MONTH) settled.push_back(id);
    }
    int k = 0;
    // The principal of 5 is below the smallest entry value, 10, so no entry is paid in full and
    // "Pendente" stays right. The status alternates, starting with "Estornada" at k = 0.
    for (const std::string& id : settled)
      s.insert("baixas", {{"id", uid()},          {"lancamentoId", id},     {"data", "2031-01-10"},
                          {"contaId", account},   {"principal", 5.0},       {"valor", 5.0},
                          {"criadoEm", "2031-01-10T10:00:00"},
                          {"status", k++ % 2 ? "Ativa" : "Estornada"},  {"saldoDepois", 5.0}});
    for (int i = 0; i < 50; ++i)
      s.insert("ajustes_contas", {{"id", uid()}, {"contaId", account}, {"data", "2031-02-01"},
                                  {"valor", 1.0 * i}, {"descricao", "Conciliação de saldo"}});
  });
  export_backup(file, s.backup_text());
}

// The writer's announcements, read line by line with a time limit.
class Lines {
 public:
  // The descriptor is borrowed: the caller closes it, after the last call to next.
  explicit Lines(int fd) : fd_(fd) {}
  // The next line, or "" at the end of the stream or after ms without one.
  std::string next(int ms, bool* ended = nullptr) {
    // The deadline is fixed once, so a line that arrives in small pieces cannot extend the wait.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // One read may bring several lines; those already buffered are handed out before the pipe is
      // polled again.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - SteadyClock::now()).count();
      if (left < 0) return {};
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check above, which decides
      // whether to give up.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      // A last line without its newline is dropped, so an announcement cut short by the kill is
      // never parsed. The flag is only ever set to true here; the caller must start it as false.
      if (n <= 0) {
        if (ended) *ended = true;
        return {};
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
};

// per_phase counts the phase under way at the kill, which may be later than the one aimed at.
// restore_new and reset_new also count kills in the write that follows a finished restore or
// reset.
struct Tally {
  int kills = 0;
  std::map<int, int> per_phase;
  int restore_old = 0, restore_new = 0, reset_old = 0, reset_new = 0;
  int backups_checked = 0, temp_left = 0;
};

// The data of a first start; with one_entry, also that plus the writer's one entry.
bool first_start_data(Store& s, bool one_entry = false) {
  Rows cats = s.all("categorias");
  // The sizes must agree before the loop, which indexes both lists by the same position.
  if (cats.size() != DEFAULT_CATS.size()) return false;
  for (std::size_t i = 0; i < cats.size(); ++i)
    if (cats[i].get("nome").as_text() != DEFAULT_CATS[i].nome) return false;
  // With one_entry the entry may be absent or present with all its INSTALLMENTS rows, nothing in
  // between. Its installments may have added months, so only the presence of the current month is
  // required then.
  return s.all("cartoes").size() == DEFAULT_CARDS.size() && s.all("contas").size() == 2 &&
         (s.months() == std::vector<std::string>{current_month_key()} ||
          (one_entry && s.all("meses", "mes = ?", {Value(current_month_key())}).size() == 1)) &&
         (s.all("lancamentos").empty() ||
          (one_entry && s.all("lancamentos").size() == static_cast<std::size_t>(INSTALLMENTS))) &&
         s.all("baixas").empty() &&
         s.all("ajustes_contas").empty();
}

long long count(SQLite::Database& db, const std::string& sql) {
  // The step's result is not looked at, so the query must be one that always yields a row, such as
  // a count(*) without GROUP BY.
  SQLite::Statement st(db, sql);
  st.executeStep();
  return st.getColumn(0).getInt64();
}

TEST(CrashConsistency, EveryKillLeavesAWholeLedgerAndNoTornBackup) {
  const auto started = SteadyClock::now();
  test::TempDir dir;
  const fs::path db = dir / "valtemo.sqlite3", folder = dir / "backups",
                 restore_file = dir / "restaurar.json";
  make_restore_file(dir.path(), restore_file);
  // Both fingerprints come from a real restore into a fresh store, so they reflect what the
  // program itself reads back. The second is the state after the writer has also deleted the
  // entries of DELETED_MONTH.
  std::uint64_t restored_print, restored_less_print;
  {
    Store fresh(dir / "fresh.sqlite3");
    fresh.restore_text(read_backup_file(restore_file));
    restored_print = fingerprint(fresh.backup_text());
    ASSERT_EQ(fresh.all("lancamentos").size(), static_cast<std::size_t>(RESTORED_ENTRIES));
    fresh.delete_month_entries(DELETED_MONTH);
    restored_less_print = fingerprint(fresh.backup_text());
  }
  { Store first(db); }

  // The seed repeats the choice of phases and the random draws, but not the timing of the
  // processes.
  const unsigned seed = std::random_device{}();
  std::printf("crash run seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(1, PHASES);
  double estimate_ms[PHASES + 1];
  // Only a starting guess, corrected after each kill. Phases count from 1, so slot 0 is unused.
  for (double& e : estimate_ms) e = 40;
  Tally t;
  double check_ms = 0;
  const std::string err_file = (dir / "writer.err").string();

  while (t.kills < KILLS) {
    const int target = pick(rng);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (FILE* err = std::fopen(err_file.c_str(), "w")) dup2(fileno(err), STDERR_FILENO);
      const std::string phase = std::to_string(target);
      // Returns only if the program could not be started. _exit then ends the child without
      // running the destructors it inherited, among them the one of the parent's TempDir.
      execl(VALTEMO_CRASH_WRITER, "crash_writer", db.c_str(), folder.c_str(),
            restore_file.c_str(), phase.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must give up its copy of the write end, or the pipe would never report its end
    // once the writer is dead.
    close(out[1]);
    Lines lines(out[0]);

    // Wait for the target phase to begin, then kill within its expected length.
    int phase = 0, before = 0;  // the phase under way and the one begun before it
    std::string held;  // fingerprint of the data the current restore or reset replaces
    bool ended = false;
    while (phase != target && !ended) {
      std::string l = lines.next(30000, &ended);
      // Thirty seconds of silence from a living writer counts as a failure, caught by the
      // assertion below.
      if (l.empty() && !ended) break;
      if (!l.empty() && l[0] == 'H') held = l.substr(1);
      if (!l.empty() && l[0] == 'P') phase = std::stoi(l.substr(1));
    }
    ASSERT_EQ(phase, target) << "the writer did not reach its phase: " << test::read_file(err_file);
    const auto began = SteadyClock::now();
    // Drawn from the whole expected length, so kills fall near the start of a phase as well as
    // near its end.
    const double delay =
        std::uniform_real_distribution<double>(0, estimate_ms[target])(rng);
    bool phase_ended = false;
    for (;;) {
      const double spent =
          std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
      if (spent >= delay) break;
      // The added millisecond keeps a remainder such as 0.4 ms from becoming a wait of zero and a
      // busy loop.
      std::string l = lines.next(static_cast<int>(delay - spent) + 1, &ended);
      ASSERT_FALSE(ended) << "the writer stopped: " << test::read_file(err_file);
      if (l.empty()) continue;
      if (l[0] == 'H') held = l.substr(1);
      if (l[0] == 'P') {
        if (!phase_ended) {
          const double took =
              std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
          // Averages the old estimate with the measured time plus a fifth: 40 ms and a phase that
          // took 100 ms give 20 + 60 = 80 ms. Only the first phase change is measured, since later
          // ones belong to other phases.
          estimate_ms[target] = 0.5 * estimate_ms[target] + 0.5 * took * 1.2;
          phase_ended = true;
        }
        before = std::exchange(phase, std::stoi(l.substr(1)));
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A writer that exited by itself just before the signal would make this an ordinary end, not a
    // crash.
    ASSERT_TRUE(WIFSIGNALED(status)) << test::read_file(err_file);
    // Reads what the writer announced before it died but the loop above had not yet seen. Without
    // it, a phase that began just before the kill would be missed and the ledger judged by the
    // rules of the one before. It stops only at the end of the stream, not at a mere timeout.
    for (std::string l; !(l = lines.next(1000, &ended)).empty() || !ended;) {
      if (l.empty()) continue;
      if (l[0] == 'H') held = l.substr(1);
      if (l[0] == 'P') before = std::exchange(phase, std::stoi(l.substr(1)));
    }
    close(out[0]);
    // The phase outlasted the delay, so the estimate may be too short: 40 ms becomes 50 ms, up to
    // a ceiling of 5 seconds.
    if (!phase_ended) estimate_ms[target] = std::min(5000.0, estimate_ms[target] * 1.25);
    ++t.kills;
    ++t.per_phase[phase];

    const auto check_began = SteadyClock::now();
    // The file itself, as SQLite finds it (a hot journal is rolled back here).
    {
      SQLite::Database raw(db.string(), SQLite::OPEN_READWRITE);
      SQLite::Statement check(raw, "PRAGMA integrity_check");
      ASSERT_TRUE(check.executeStep());
      ASSERT_EQ(check.getColumn(0).getString(), "ok") << "kill " << t.kills;
    }
    // The ledger as the program opens it at start.
    Store s(db);
    // Each group must have as many rows as its parcelas says, and all its rows must agree on that
    // number: two rows left of a group of three are counted here.
    ASSERT_EQ(count(s.con(),
                    "SELECT count(*) FROM (SELECT grupoParcelamento FROM lancamentos WHERE "
                    "grupoParcelamento <> '' GROUP BY grupoParcelamento "
                    "HAVING count(*) <> max(parcelas) OR min(parcelas) <> max(parcelas))"),
              0)
        << "an installment group is incomplete after kill " << t.kills << " in "
        << PHASE_NAMES[phase];
    // An entry is paid exactly when it has an active settlement. The LIKE keeps the restored
    // entries out, since theirs are partial and leave the entry pending.
    ASSERT_EQ(count(s.con(),
                    "SELECT count(*) FROM lancamentos l WHERE l.descricao LIKE 'crash-parcelas (%' AND "
                    "(l.status = 'Pago') <> EXISTS (SELECT 1 FROM baixas b WHERE "
                    "b.lancamentoId = l.id AND b.status = 'Ativa')"),
              0)
        << "a settlement and its entry disagree after kill " << t.kills;
    const std::uint64_t print = fingerprint(s.backup_text());
    char now[32];
    // Sixteen hex digits with leading zeros, because the result is compared as text with what the
    // writer sent in its H line.
    std::snprintf(now, sizeof now, "%016llx", static_cast<unsigned long long>(print));
    if (phase == RESTORE || phase == RESET) {
      // Killed while it ran: the data it replaces, whole, or the data it writes, whole.
      const bool old_data = !held.empty() && held == now;
      const bool new_data = phase == RESTORE ? print == restored_print : first_start_data(s);
      ASSERT_TRUE(old_data || new_data)
          << "an interrupted " << PHASE_NAMES[phase] << " left mixed data (kill " << t.kills << ")";
      ++(phase == RESTORE ? (new_data ? t.restore_new : t.restore_old)
                          : (new_data ? t.reset_new : t.reset_old));
    } else if (before == RESTORE || before == RESET) {
      // Killed in the write after a finished one: its new data, changed by that write alone.
      const bool new_data = before == RESTORE
                                ? print == restored_print || print == restored_less_print
                                : first_start_data(s, true);
      ASSERT_TRUE(new_data) << "a finished " << PHASE_NAMES[before] << " left other data (kill "
                            << t.kills << ")";
      ++(before == RESTORE ? t.restore_new : t.reset_new);
    }
    // Every ".json" of the backups folder is a whole backup; temporary files may stay.
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.substr(name.size() - 5) == ".json") {
        const std::string text(read_backup_file(entry.path()).view());
        ASSERT_NO_THROW(read_backup_text(text)) << name << " is not a whole backup";
        ++t.backups_checked;
      } else {
        ASSERT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".tmp") << name;
        ++t.temp_left;
      }
      // Checked once: the folder would otherwise fill the disk over the run.
      fs::remove(entry.path());
    }
    check_ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - check_began).count();
  }

  const double secs = std::chrono::duration<double>(SteadyClock::now() - started).count();
  std::printf("crash run: %d kills in %.1f s; by phase:", t.kills, secs);
  for (const auto& [p, n] : t.per_phase) std::printf(" %s %d", PHASE_NAMES[p], n);
  std::printf("\n  interrupted restores: %d old data, %d new; resets: %d old, %d new\n",
              t.restore_old, t.restore_new, t.reset_old, t.reset_new);
  std::printf("  backups checked whole: %d; temporary files left by kills: %d\n",
              t.backups_checked, t.temp_left);
  std::printf("  checking took %.1f s; phase estimates (ms):", check_ms / 1000);
  for (int p = 1; p <= PHASES; ++p) std::printf(" %s %.0f", PHASE_NAMES[p], estimate_ms[p]);
  std::printf("\n");
  // The phases are random, so this makes sure the run did hit the two that replace the whole
  // ledger. A phase never hit reads as 0 here.
  EXPECT_GT(t.per_phase[RESTORE], 0);
  EXPECT_GT(t.per_phase[RESET], 0);
}

}  // namespace
}  // namespace valtemo
