// Two connections on one file, as two instances of the program are: the second one's call
// is run at a chosen statement of the first one's, from a statement trace.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/backup_files.h"
#include "core/constants.h"
#include "core/errors.h"
#include "core/store.h"
#include "core/values.h"
#include "test_support.h"

namespace valtemo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Where in the first connection's transaction the second connection's call runs.
enum class At {
  Begin,   // as BEGIN starts, before it holds any lock: the second call goes first
  Inside,  // at the first statement after BEGIN, the write lock held: the second must wait
};

const char* name_of(At at) { return at == At::Begin ? "at BEGIN" : "inside"; }

// Runs `call` once from the statement trace of db, at `at`; what it throws is kept.
class RunAt {
 public:
  // A connection has a single trace callback, so this replaces one set before; do not combine it
  // with another trace on the same connection.
  RunAt(sqlite3* db, At at, std::function<void()> call)
      : db_(db), at_(at), call_(std::move(call)) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &RunAt::trace, this);
  }
  // SQLite holds a pointer to this object, so the trace has to go first. The connection must
  // therefore still be open when this runs.
  ~RunAt() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // A copy would not be the object SQLite calls, and its destructor would remove the original's
  // trace.
  RunAt(const RunAt&) = delete;
  RunAt& operator=(const RunAt&) = delete;

  bool ran = false;
  std::exception_ptr error;

 private:
  // The trace fires as a statement starts. While BEGIN itself is starting, autocommit is still on,
  // so the Inside test first matches the statement after it.
  static int trace(unsigned, void* ctx, void*, void* sql_text) {
    auto* self = static_cast<RunAt*>(ctx);
    const std::string_view sql = static_cast<const char*>(sql_text);
    const bool here = self->at_ == At::Begin ? sql.starts_with("BEGIN")
                                             : sqlite3_get_autocommit(self->db_) == 0;
    if (here && !self->ran) {
      // Set before the call, so later statements that match do not run it again.
      self->ran = true;
      // Nothing may unwind through SQLite's C frames.
      try {
        self->call_();
      } catch (...) {
        self->error = std::current_exception();
      }
    }
    return 0;
  }

  sqlite3* db_;
  At at_;
  std::function<void()> call_;
};

// No exception gives an empty text, so comparing with "" is how the tests assert success.
std::string error_text(const std::exception_ptr& e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

// The pointer must not be null, since rethrowing a null one is undefined; callers assert that
// first. Exceptions that do not come from SQLiteCpp give -1, which matches no SQLite result code.
int busy_code(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const SQLite::Exception& x) {
    return x.getErrorCode();
  } catch (...) {
    return -1;
  }
}

// A small ledger: an account with 500, an empty one, an open month and an entry of 100.
struct Scene {
  // Opening the store seeds it, so the tables are emptied first and the row counts in the checks
  // start from known numbers.
  Scene() : a(dir / "ledger.sqlite3") {
    for (const char* t : {"meses", "contas", "lancamentos", "baixas", "ajustes_contas"})
      a.con().exec(std::string("DELETE FROM ") + t);
    conta = uid();
    outra = uid();
    a.insert("contas", {{"id", conta}, {"nome", "Banco"}, {"saldoInicial", 500.0}});
    a.insert("contas", {{"id", outra}, {"nome", "Outra"}, {"saldoInicial", 0.0}});
    a.insert("meses", {{"mes", "2026-09"}, {"saldoInicial", 0.0}, {"fechado", 0}});
    entry = add_entry_row();
  }

  // Inserts the row directly instead of through add_entry, so none of the checks of that operation
  // take part. Each call gives a new id and another pending entry of 100.
  std::string add_entry_row() {
    std::string id = uid();
    a.insert("lancamentos", {{"id", id},
                             {"mes", "2026-09"},
                             {"data", "2026-09-10"},
                             {"vencimento", "2026-09-10"},
                             {"tipo", "saida"},
                             {"categoria", "Casa"},
                             {"descricao", "Aluguel"},
                             {"valor", 100.0},
                             {"status", "Pendente"},
                             {"contaId", conta}});
    return id;
  }

  // The dates fall in 2026-09, the month that the race closes, and one instalment means one new
  // row.
  static Row entry_form() {
    return Row{{"data", "12/09/2026"}, {"vencimento", "12/09/2026"}, {"tipo", "saida"},
               {"categoria", "Casa"},  {"descricao", "Luz"},         {"valor", 80.0},
               {"status", "Pendente"}, {"contaId", ""},              {"cartaoId", ""},
               {"parcelas", 1},        {"fixo", 0},                  {"observacao", ""}};
  }

  std::int64_t count(const std::string& sql) {
    return a.con().execAndGet(sql).getInt64();
  }

  // Declared before the store, so the directory exists when the file is opened, and the connection
  // is closed before the directory object is destroyed.
  TempDir dir;
  Store a;
  // The last two are filled only by the setups that need them; entry may also be pointed at
  // another row by a setup.
  std::string conta, outra, entry, baixa, text;
};

// The first call runs on the scene's own store with the trace set, the second on another store on
// the same file, from inside the first. Both orders of each race use the same check.
struct Race {
  const char* name;
  std::function<void(Scene&)> setup;  // more of the ledger, before both calls
  std::function<void(Scene&, Store&)> first;
  std::function<void(Scene&, Store&)> second;
  // The refusal the first call meets when the second went first; empty: it succeeds.
  std::string first_refused_with;
  // The ledger afterwards; second_won: the second call's write landed first.
  std::function<void(Scene&, bool second_won)> check;
};

const Race RACES[] = {
    {"settle the whole entry", nullptr,
     [](Scene& s, Store& db) { db.settle(s.entry, "15/09/2026", s.conta, 100); },
     [](Scene& s, Store& db) { db.settle(s.entry, "15/09/2026", s.conta, 100); },
     "Principal e desconto ultrapassam o saldo pendente.",
     [](Scene& s, bool) {
       // Whoever wins, 100 is paid once, so the order does not matter to this check.
       EXPECT_EQ(s.a.entry_settlements(s.entry).size(), 1u);
       EXPECT_EQ(s.a.one("lancamentos", "id", s.entry)->get("status"), Value("Pago"));
     }},
    {"reverse one settlement",
     [](Scene& s) {
       // The settlement to be reversed must exist before the race; its id is kept for both calls.
       s.a.settle(s.entry, "15/09/2026", s.conta, 100);
       s.baixa = s.a.entry_settlements(s.entry).at(0).get("id").as_text();
     },
     [](Scene& s, Store& db) { db.reverse_settlement(s.baixa, "motivo do primeiro"); },
     [](Scene& s, Store& db) { db.reverse_settlement(s.baixa, "motivo do segundo"); },
     "Esta baixa não está ativa.",
     [](Scene& s, bool second_won) {
       auto b = s.a.one("baixas", "id", s.baixa);
       EXPECT_EQ(b->get("status"), Value("Estornada"));
       // Reversed once: the later call did not write its reason over the first one's.
       EXPECT_EQ(b->get("motivoEstorno"),
                 Value(second_won ? "motivo do segundo" : "motivo do primeiro"));
       EXPECT_EQ(s.a.one("lancamentos", "id", s.entry)->get("status"), Value("Pendente"));
     }},
    {"adjust the balance to 1500", nullptr,
     [](Scene& s, Store& db) { db.adjust_account(s.conta, 1500, "30/09/2026"); },
     [](Scene& s, Store& db) { db.adjust_account(s.conta, 1500, "30/09/2026"); },
     "",  // the second adjustment finds nothing left to book
     [](Scene& s, bool) {
       // The balance goes from 500 to 1500 with one row of 1000. If the later call had used a
       // balance read before its transaction, it would book 1000 again and end at 2500.
       EXPECT_EQ(s.count("SELECT count(*) FROM ajustes_contas"), 1);
       EXPECT_EQ(s.a.account_balance(s.conta), 1500.0);
     }},
    {"transfer the whole balance", nullptr,
     [](Scene& s, Store& db) { db.transfer(s.conta, s.outra, 500, "20/09/2026"); },
     [](Scene& s, Store& db) { db.transfer(s.conta, s.outra, 500, "20/09/2026"); },
     "Saldo insuficiente na conta de origem.",
     [](Scene& s, bool) {
       // A balance read too early would let both transfers pass and leave -500 and 1000.
       EXPECT_EQ(s.a.account_balance(s.conta), 0.0);
       EXPECT_EQ(s.a.account_balance(s.outra), 500.0);
     }},
    {"create the same month", nullptr,
     [](Scene&, Store& db) { db.create_month("10/2026", 1); },
     [](Scene&, Store& db) { db.create_month("10/2026", 2); },
     "10/2026 já está cadastrado. Escolha outro mês ou clique em Abrir.",
     [](Scene& s, bool second_won) {
       // The two calls differ in the opening balance, 1 against 2, so the stored value tells which
       // one created the month.
       auto m = s.a.one("meses", "mes", "2026-10");
       ASSERT_TRUE(m);
       EXPECT_EQ(m->get("saldoInicial"), Value(second_won ? 2.0 : 1.0));
     }},
    {"ensure the same month", nullptr, [](Scene&, Store& db) { db.ensure_month("2026-11"); },
     [](Scene&, Store& db) { db.ensure_month("2026-11"); }, "",
     [](Scene& s, bool) {
       EXPECT_EQ(s.count("SELECT count(*) FROM meses WHERE mes='2026-11'"), 1);
     }},
    {"add an entry to a month closed meanwhile", nullptr,
     [](Scene&, Store& db) { db.add_entry(Scene::entry_form()); },
     [](Scene&, Store& db) { db.update("meses", "mes", "2026-09", {{"fechado", 1}}); },
     "Há parcela destinada a um mês fechado: 09/2026",
     [](Scene& s, bool second_won) {
       // If the closing came first, the new entry is refused and just the scene's own remains.
       // Otherwise there are two entries and the month stays open, because the closing call was
       // the one turned away.
       EXPECT_EQ(s.count("SELECT count(*) FROM lancamentos"), second_won ? 1 : 2);
       EXPECT_EQ(s.count("SELECT fechado FROM meses WHERE mes='2026-09'"), second_won ? 1 : 0);
     }},
    {"settle an entry a restore removes",
     [](Scene& s) {
       // The backup is taken before the extra entry is added, so restoring it removes exactly the
       // entry that the first call wants to settle.
       s.text = s.a.backup_text();
       s.entry = s.add_entry_row();
     },
     [](Scene& s, Store& db) { db.settle(s.entry, "15/09/2026", s.conta, 100); },
     [](Scene& s, Store& db) { db.restore_text(s.text); },
     "Lançamento inexistente ou cancelado.",
     [](Scene& s, bool) {
       // Counts settlements whose entry no longer exists; a settlement written from a stale read
       // would leave one behind.
       EXPECT_EQ(s.count("SELECT count(*) FROM baixas WHERE lancamentoId NOT IN "
                         "(SELECT id FROM lancamentos)"),
                 0);
     }},
};

// Runs each race twice on a fresh ledger, once per position. At Begin the second call commits
// first and the first must notice it; at Inside the first holds the lock and the second must fail
// as busy.
TEST(Concurrency, CheckThenWriteOperationsReadInsideTheirWriteTransaction) {
  for (const Race& race : RACES) {
    for (At at : {At::Begin, At::Inside}) {
      SCOPED_TRACE(std::string(race.name) + ", " + name_of(at));
      Scene s;
      if (race.setup) race.setup(s);
      // The second call runs on the same thread, inside the first one's trace callback, so the
      // lock cannot be released while it waits. Its wait can end only by timing out, and a short
      // timeout keeps the test quick.
      Store b(s.a.path(), 100ms);
      std::exception_ptr first_error;
      bool ran = false;
      std::exception_ptr second_error;
      {
        // The scope ends before the checks, so their own statements do not reach the trace. The
        // results are copied out of the hook before it goes.
        RunAt hook(s.a.con().getHandle(), at, [&] { race.second(s, b); });
        try {
          race.first(s, s.a);
        } catch (...) {
          first_error = std::current_exception();
        }
        ran = hook.ran;
        second_error = hook.error;
      }
      ASSERT_TRUE(ran) << "the first call ran no transaction";
      if (at == At::Begin) {
        // Nothing was locked yet: the second call is done, and the first one reads its
        // outcome inside its own transaction.
        EXPECT_EQ(error_text(second_error), "");
        EXPECT_EQ(error_text(first_error), race.first_refused_with);
        // The matching text is not enough: the exception must also be a UserError, so a database
        // error does not pass for a refusal.
        if (first_error) {
          try {
            std::rethrow_exception(first_error);
          } catch (const UserError&) {
          } catch (...) {
            ADD_FAILURE() << "not a refusal: " << error_text(first_error);
          }
        }
      } else {
        // The second call waited its busy timeout and was refused; the first one went on.
        EXPECT_EQ(error_text(first_error), "");
        ASSERT_TRUE(second_error);
        EXPECT_EQ(busy_code(second_error), SQLITE_BUSY) << error_text(second_error);
      }
      race.check(s, at == At::Begin);
      // Autocommit being on again shows that no transaction was left open, after a refusal as well
      // as after a success.
      EXPECT_TRUE(sqlite3_get_autocommit(s.a.con().getHandle()));
    }
  }
}

// Unlike the races above, the second call has its own thread here, so the first can commit while
// the other waits and the wait ends in success.
TEST(Concurrency, TheSecondCallWaitsForTheFirstAndThenSeesItsWrite) {
  Scene s;
  const std::filesystem::path path = s.a.path();
  std::string second_error;
  // Declared outside the hook's scope because the thread outlives the callback that starts it.
  std::thread worker;
  {
    RunAt hook(s.a.con().getHandle(), At::Inside, [&] {
      // The worker opens its own store and settles while this transaction holds the lock.
      worker = std::thread([&] {
        try {
          Store b(path);
          b.settle(s.entry, "15/09/2026", s.conta, 100);
        } catch (const std::exception& e) {
          second_error = e.what();
        }
      });
      // Gives the worker time to reach the lock. Joining it here instead would block the very
      // transaction that it is waiting for.
      std::this_thread::sleep_for(300ms);
    });
    EXPECT_EQ(s.a.settle(s.entry, "15/09/2026", s.conta, 100), 0.0);
  }
  // Comes after the first call has committed, and before second_error is read, since the worker
  // writes that string without a lock.
  worker.join();
  // It waited (no "database is locked") and then met the first settlement.
  EXPECT_EQ(second_error, "Principal e desconto ultrapassam o saldo pendente.");
  EXPECT_EQ(s.a.entry_settlements(s.entry).size(), 1u);
}

TEST(Concurrency, TwoProcessesSettlingAtOnceSettleOnce) {
  for (int trial = 0; trial < 10; ++trial) {
    Scene s;
    // The pipe is the starting signal: each child opens its store, then blocks reading one byte
    // until the parent writes two.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[2];
    for (pid_t& kid : kids) {
      kid = fork();
      ASSERT_GE(kid, 0);
      if (kid == 0) {
        close(go[1]);
        char c;
        // Exit codes: 0 settled, 1 refused, 2 another exception, 3 no start byte received.
        int code = 3;
        try {
          // A SQLite connection must not be carried across fork, so the child opens its own and
          // takes just the path and the ids from the inherited scene.
          Store mine(s.a.path());
          if (read(go[0], &c, 1) == 1) {
            mine.settle(s.entry, "15/09/2026", s.conta, 100);
            code = 0;
          }
        } catch (const UserError&) {
          code = 1;
        } catch (...) {
          code = 2;
        }
        // Leaves without running destructors, so the child neither closes the inherited store nor
        // destroys its copy of the parent's temporary directory.
        _exit(code);
      }
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "xx", 2), 2);
    close(go[1]);
    int codes[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      waitpid(kids[i], &status, 0);
      // A child ended by a signal has no exit code and is recorded as -1.
      codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // One paid, the other was refused; never a database error, never two payments.
    EXPECT_EQ(codes[0] + codes[1], 1) << "trial " << trial;
    EXPECT_EQ(s.a.entry_settlements(s.entry).size(), 1u) << "trial " << trial;
  }
}

// Nests a failing transaction and a settlement inside an outer one, and reads from the recorded
// statements that a single BEGIN IMMEDIATE was issued for all three.
TEST(Concurrency, AnOperationInsideATransactionRunsAsItsSavepoint) {
  Scene s;
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      s.a.con().getHandle(), SQLITE_TRACE_STMT,
      [](unsigned, void* out, void*, void* sql) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(static_cast<const char*>(sql));
        return 0;
      },
      &statements);
  s.a.transaction([&] {
    s.a.insert("meses", {{"mes", "2026-12"}, {"saldoInicial", 0.0}, {"fechado", 0}});
    // A refused operation inside takes back its own part only.
    EXPECT_THROW(s.a.transaction([&] {
      s.a.insert("meses", {{"mes", "2027-01"}, {"saldoInicial", 0.0}, {"fechado", 0}});
      throw UserError("recusado");
    }),
                 UserError);
    // Still works after the inner rollback: 40 of 100 is paid and 60 is left.
    EXPECT_EQ(s.a.settle(s.entry, "15/09/2026", s.conta, 40), 60.0);
  });
  // The callback writes into the local vector, so it is removed before the checks below run more
  // statements.
  sqlite3_trace_v2(s.a.con().getHandle(), 0, nullptr, nullptr);
  EXPECT_EQ(std::count(statements.begin(), statements.end(), "BEGIN IMMEDIATE"), 1);
  EXPECT_TRUE(s.a.one("meses", "mes", "2026-12"));
  EXPECT_FALSE(s.a.one("meses", "mes", "2027-01"));
  EXPECT_EQ(s.a.entry_settlements(s.entry).size(), 1u);
  EXPECT_TRUE(sqlite3_get_autocommit(s.a.con().getHandle()));
}

// --- Opening -----------------------------------------------------------------------------

// Calls `call` from the statement trace of the first connection opened while it lives,
// so that a second Store can be opened in the middle of the first one's preparation.
class FirstOpened {
 public:
  FirstOpened(At at, std::function<void()> call) {
    self_ = this;
    at_ = at;
    call_ = std::move(call);
    // Registers a function that SQLite calls for each new connection in the process, the only way
    // to get at a connection that Store opens by itself. The cast is needed because SQLite
    // declares the parameter without arguments.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&FirstOpened::opened));
  }
  // First stops new connections from coming in, then removes the trace, which needs the traced
  // connection to be still open, and clears the static pointer last.
  ~FirstOpened() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&FirstOpened::opened));
    hook_.reset();
    self_ = nullptr;
  }
  FirstOpened(const FirstOpened&) = delete;
  FirstOpened& operator=(const FirstOpened&) = delete;

  bool ran() const { return hook_ && hook_->ran; }
  std::exception_ptr error() const { return hook_ ? hook_->error : nullptr; }

 private:
  // Once the hook exists, later connections are left alone, so the second store opened from within
  // the call is not traced itself.
  static int opened(sqlite3* db, const char**, const sqlite3_api_routines*) {
    if (self_ && !self_->hook_)
      self_->hook_ = std::make_unique<RunAt>(db, self_->at_, self_->call_);
    return SQLITE_OK;
  }

  // The callback receives no context pointer, so the live object is found through this static.
  // Hence just one may exist at a time.
  static inline FirstOpened* self_ = nullptr;
  At at_ = At::Begin;
  std::function<void()> call_;
  std::unique_ptr<RunAt> hook_;
};

// Reads over a plain read-only connection, since opening a Store could prepare or seed the file
// and change the counts.
std::int64_t rows_of(const std::filesystem::path& file, const std::string& table) {
  SQLite::Database db(file, SQLite::OPEN_READONLY);
  return db.execAndGet("SELECT count(*) FROM " + table).getInt64();
}

// At Begin the second store prepares and seeds the whole file, and the first must then find it
// seeded; at Inside the second is turned away. Either way the tables hold one set of defaults, not
// two.
TEST(Concurrency, TwoStoresOpeningAnEmptyFileSeedItOnce) {
  for (At at : {At::Begin, At::Inside}) {
    SCOPED_TRACE(name_of(at));
    TempDir dir;
    const auto file = dir / "novo.sqlite3";
    std::exception_ptr second_error;
    // Lives outside the hook's scope, because the hook clears its trace on this store's connection
    // when it is destroyed.
    std::unique_ptr<Store> first;
    {
      // The second store opens and closes within the call; the short timeout is again because the
      // lock holder cannot move on meanwhile.
      FirstOpened hook(at, [&] { Store second(file, 100ms); });
      first = std::make_unique<Store>(file);
      ASSERT_TRUE(hook.ran()) << "the preparation ran no transaction";
      second_error = hook.error();
    }
    if (at == At::Begin) {
      EXPECT_EQ(error_text(second_error), "");
    } else {
      // Refused while the first one prepares the file, in the user's words.
      ASSERT_TRUE(second_error);
      try {
        std::rethrow_exception(second_error);
      } catch (const DataFileError& e) {
        EXPECT_EQ(e.getErrorCode(), SQLITE_BUSY);
        EXPECT_NE(user_message(e).find("em uso por outra instância"), std::string::npos);
      } catch (...) {
        ADD_FAILURE() << "not a DataFileError: " << error_text(second_error);
      }
    }
    EXPECT_EQ(rows_of(file, "categorias"), static_cast<std::int64_t>(DEFAULT_CATS.size()));
    EXPECT_EQ(rows_of(file, "cartoes"), static_cast<std::int64_t>(DEFAULT_CARDS.size()));
    EXPECT_EQ(rows_of(file, "contas"), 2);
    EXPECT_EQ(rows_of(file, "meses"), 1);
  }
}

// Every statement run on the connections opened while it is set.
std::vector<std::string>* g_statements = nullptr;

int trace_into_sink(unsigned, void*, void*, void* sql) {
  // The trace stays on a connection for its whole life, possibly longer than the sink is set,
  // hence the null test.
  if (g_statements) g_statements->emplace_back(static_cast<const char*>(sql));
  return 0;
}

int trace_opened(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &trace_into_sink, nullptr);
  return SQLITE_OK;
}

TEST(Concurrency, AFreshFileIsPreparedAndSeededInOneCommit) {
  TempDir dir;
  std::vector<std::string> statements;
  g_statements = &statements;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_opened));
  try {
    // Opened and closed inside the try block, so the record also covers whatever closing the store
    // runs.
    Store s(dir / "novo.sqlite3");
  } catch (...) {
    // Records the failure and carries on, so that the extension is cancelled and the global
    // pointer cleared; leaving here would let it point at a dead vector.
    ADD_FAILURE() << "the store did not open";
  }
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_opened));
  g_statements = nullptr;
  // Stops the test here if nothing was recorded, as front() and back() need a non-empty vector.
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "BEGIN IMMEDIATE");
  EXPECT_EQ(statements.back(), "COMMIT");
  EXPECT_EQ(std::count(statements.begin(), statements.end(), "COMMIT"), 1);
  EXPECT_EQ(rows_of(dir / "novo.sqlite3", "categorias"),
            static_cast<std::int64_t>(DEFAULT_CATS.size()));
}


// The first BEGIN on a connection opened while it is set runs it, once.
std::function<void()>* g_at_reopen = nullptr;

int run_at_first_begin(unsigned, void*, void*, void* sql) {
  if (g_at_reopen && std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN")) {
    auto f = *g_at_reopen;
    g_at_reopen = nullptr;
    f();
  }
  return 0;
}

int trace_first_begin(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &run_at_first_begin, nullptr);
  return SQLITE_OK;
}

// Whether a byte arrives on fd within ms milliseconds.
bool byte_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

TEST(Concurrency, AnotherProcessWritingDuringAResetLandsWhollyBeforeOrAfterIt) {
  // Where in the reset the second instance adds its entry: right after the reset read the
  // rows for its internal backup, or as the reset opens the file again after its delete.
  enum When { AfterTheBackupRead, AtTheReopen };
  for (When when : {AfterTheBackupRead, AtTheReopen}) {
    SCOPED_TRACE(when == AfterTheBackupRead ? "after the backup's read" : "at the reopen");
    Scene s;
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      close(go[1]);
      close(done[0]);
      int code = 2;
      try {
        Store mine(s.a.path());
        char c;
        if (write(done[1], "r", 1) == 1 && read(go[0], &c, 1) == 1) {
          mine.add_entry(Row{{"data", "05/01/2050"}, {"vencimento", "05/01/2050"},
                             {"tipo", "saida"},      {"categoria", "Casa"},
                             {"descricao", "Segunda instância"}, {"valor", 42.0},
                             {"status", "Pendente"}, {"contaId", ""}, {"cartaoId", ""},
                             {"parcelas", 1},        {"fixo", 0},     {"observacao", ""}});
          code = write(done[1], "d", 1) == 1 ? 0 : 3;
        }
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    close(go[0]);
    close(done[1]);
    ASSERT_TRUE(byte_within(done[0], 10000)) << "the second instance did not open the file";
    // Lets the second instance write, and gives it the time to, unless it has to wait.
    bool wrote_inside = false;
    auto poke = [&] {
      ASSERT_EQ(write(go[1], "g", 1), 1);
      wrote_inside = byte_within(done[0], 500);
    };
    std::string backup;
    std::function<void()> at_reopen = poke;
    if (when == AtTheReopen) {
      g_at_reopen = &at_reopen;
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_first_begin));
    }
    try {
      reset_store(s.a, [&] {
        backup = s.a.backup_text();
        if (when == AfterTheBackupRead) poke();
      });
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the reset failed: " << e.what();
    }
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_first_begin));
    g_at_reopen = nullptr;
    const bool wrote = wrote_inside || byte_within(done[0], 10000);
    int status = 0;
    waitpid(kid, &status, 0);
    close(go[1]);
    close(done[0]);
    ASSERT_TRUE(wrote && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the second instance's entry was not added";

    // Wholly before (in the backup, gone from the file) or wholly after (in the file).
    const bool in_backup = backup.find("Segunda instância") != std::string::npos;
    SQLite::Database check(s.a.path(), SQLite::OPEN_READONLY);
    SQLite::Statement q(check, "SELECT count(*) FROM lancamentos WHERE descricao = ?");
    q.bind(1, "Segunda instância");
    ASSERT_TRUE(q.executeStep());
    const int in_file = q.getColumn(0).getInt();
    EXPECT_EQ(int(in_backup) + in_file, 1) << "in the backup: " << in_backup << ", in the file: " << in_file;
    // And the reset ends as a first start does: the current month seeded, defaults once.
    SQLite::Statement month(check, "SELECT count(*) FROM meses WHERE mes = ?");
    month.bind(1, current_month_key());
    ASSERT_TRUE(month.executeStep());
    EXPECT_EQ(month.getColumn(0).getInt(), 1);
    EXPECT_EQ(rows_of(s.a.path(), "categorias"), static_cast<std::int64_t>(DEFAULT_CATS.size()));
    EXPECT_EQ(rows_of(s.a.path(), "contas"), 2);
  }
}

}  // namespace
}  // namespace valtemo
