#pragma once
// The ledger's data layer: one SQLite connection, the schema, default data and the
// generic row operations every ledger operation and page is built on.

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/constants.h"
#include "core/summary.h"
#include "core/value.h"

namespace valtemo {

class LedgerView;

// A new record id: the first 16 hex digits of a random version-4 UUID.
std::string uid();

// One Store is one SQLite connection, and one connection serves one thread: the thread
// that made the Store is the only one that calls it. A worker thread that needs the
// ledger opens its own Store on the same file; SQLite's file locks keep the two apart as
// they keep two instances of the program apart.
//
// Another instance may write to the file between any two statements, so every operation
// that checks and then writes does its reads inside its own write transaction, begun
// IMMEDIATE: the write lock is taken before the first read, and another instance's write
// waits (up to the busy timeout) instead of landing between the check and the write.
class Store {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{5000};

  // Opens or creates the database at path and prepares it: tables, the dataSaldo column
  // of an older contas, and default rows in empty tables, all in one write transaction.
  // A statement waits up to busy_timeout for a lock another connection holds.
  // A failure is raised as DataFileError (core/errors.h).
  explicit Store(const std::filesystem::path& path = app_paths().DB,
                 std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The construction again on this object. The new connection replaces the old one only
  // once it is prepared and seeded: on a failure the store stays on its old file.
  void open(const std::filesystem::path& path);

  SQLite::Database& con() { return *con_; }
  const std::filesystem::path& path() const { return path_; }
  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

  // Runs f inside one write transaction, begun IMMEDIATE: committed when f returns,
  // rolled back when it throws. Called inside another transaction on this connection
  // (an operation used by another), it runs as a savepoint of that one instead.
  template <class F>
  decltype(auto) transaction(F&& f) {
    return in_scope(true, f);
  }
  // Runs f inside one read transaction (a deferred BEGIN): every read of f sees one state
  // of the file, and no other instance is kept from writing meanwhile.
  template <class F>
  decltype(auto) read_transaction(F&& f) {
    return in_scope(false, f);
  }

  // Generic row access. Table and column names must be those of the schema
  // (std::invalid_argument otherwise, before any statement is built); `where` is a
  // condition text of the program's own, its "?" taking args in order.
  Rows all(std::string_view t, std::string_view where = {}, std::span<const Value> args = {});
  Rows all(std::string_view t, std::string_view where, std::initializer_list<Value> args) {
    return all(t, where, std::span<const Value>(args.begin(), args.size()));
  }
  std::optional<Row> one(std::string_view t, std::string_view k, const Value& v);
  void insert(std::string_view t, const Row& d);
  // The rows in order, as insert() of each.
  void insert_all(std::string_view t, const Rows& rows);
  void update(std::string_view t, std::string_view key, const Value& value, const Row& d);
  void remove(std::string_view t, std::string_view key, const Value& value);

  // Months.
  std::vector<std::string> months();
  std::string create_month(std::string_view month, const Value& balance = Value(0));
  std::string suggested_month();
  void ensure_month(std::string_view m);

  // Ledger operations (entries, settlements, balances, summary).
  // The reads of balances, open items, the summary and the months answer from view(), as
  // the pages do; inside a transaction, a check's remaining() and months() read directly.
  // Dates are taken as iso_date takes them; amounts as numbers or plain decimal texts.
  // A refusal is a UserError with the sentence for the user, raised before any write.
  // A `through` cut-off is a stored date, the empty text meaning none.

  // Writes the 1 to 240 installments of d (column -> value of lancamentos) and their
  // month rows in one transaction; returns how many were written.
  int add_entry(const Row& d);
  // Settlement rows of one entry in table order; with active_only, the "Ativa" ones.
  Rows entry_settlements(const Value& entry_id, bool active_only = true);
  // Pending balance of an entry row, to the cent, never below zero.
  double remaining(const Row& entry, std::string_view through = {});
  // Records one settlement; returns the pending balance after it.
  double settle(const Value& entry_id, const Value& when, const Value& account_id,
                const Value& principal, const Value& discount = Value(0),
                const Value& interest = Value(0), const Value& fine = Value(0),
                const Value& extra = Value(0), std::string_view observation = {},
                std::string_view user = "Usuário");
  // Marks a settlement reversed; returns the entry's pending balance afterwards.
  double reverse_settlement(const Value& settlement_id, std::string_view reason,
                            std::string_view user = "Usuário");
  // Balance of one account at the end of `through` (0 for an unknown account).
  double account_balance(const Value& account_id, std::string_view through = {});
  double total_balance(std::string_view through = {});
  // Books new_balance minus the balance at `when` as an adjustment; returns the difference.
  double adjust_account(const Value& account_id, const Value& new_balance, const Value& when,
                        std::string_view description = "Conciliação de saldo");
  void transfer(const Value& origin, const Value& destination, const Value& value,
                const Value& when);
  // Entries still open at the last day of month key m, from m and every earlier month.
  Rows pending_entries(std::string_view m, bool prior_only = false);
  Summary summary(std::string_view m);
  // The summary's saldoInicial of each month key, all from one read of the ledger.
  std::map<std::string, double> opening_balances(const std::vector<std::string>& months);

  // The ledger as one immutable read (core/ledger_view.h). The same view comes back while
  // this connection has changed nothing, no other connection has committed to the file
  // and no open() came between. After this connection's own writes the next one is the
  // previous view with the rows they changed read back; otherwise a new one is read
  // whole. The check costs no query over a table.
  std::shared_ptr<const LedgerView> view();
  // Makes the next view() read the whole ledger (after a write that replaces it all).
  void forget_view();

  // Backup and restore, as the backup format's JSON text (core/backup_format.h); the
  // document path is in core/store_backup.h.
  // The whole ledger's text, straight from the rows read in one transaction.
  std::string backup_text();
  // Replaces every row of the seven tables by the text's (a whole backup or a bare data
  // part), in one transaction, reading the rows straight from the text. JsonTextError for
  // a text that is not JSON; UserError "Backup incompatível." when its shape or values are
  // refused.
  void restore_text(std::string_view text);

  // Months and registries.
  // Deletes month m's entries and its month record in one transaction; refuses with
  // "Mantenha pelo menos um mês cadastrado." while at most one month is known.
  void remove_month(std::string_view m);
  // The record editor's save of an account, in one transaction: the columns d of its row
  // and, unless `desired` equals `shown` (the balance the editor showed) to the cent, an
  // adjustment to `desired` dated on the later of `today` and the account's dataSaldo.
  // Returns the adjustment booked, 0 when none.
  double save_account(const Value& id, const Row& d, double desired, double shown,
                      std::string_view today, std::string_view description);
  // Maintenance (the settings page).
  // Empties the ledger back to a first start in one write transaction, begun IMMEDIATE
  // before backup_first() (the internal backup, which reads through this store) and kept
  // through the delete of every row of the seven tables and the seeding of the default
  // rows: another instance's write lands wholly before the reset, and is in its backup, or
  // wholly after it. A failure anywhere rolls back to the data as it was. Then the file is
  // opened again as at start; as with open(), a failure there leaves the store working on
  // the old connection.
  void reset_data(const std::function<void()>& backup_first = {});
  // Deletes every entry of month key m in one statement, unless one of them has a
  // settlement, active or reversed: then a UserError and nothing is deleted.
  void delete_month_entries(std::string_view m);
  // Month closing and the fixed-entry copy (the Dashboard's two month actions). Each
  // checks and writes inside one transaction: a failure leaves all of its rows or none.
  // Closes month key m, creating its month record closed when it has none, and makes sure
  // the following month has a record (open, opening balance 0). UserError "Este mês já
  // está fechado." when m's record is already closed.
  void close_month(std::string_view m);
  // Copies the fixed entries of the month before m into m, one month later, as pending
  // single entries; returns how many were copied. An entry whose description and moved
  // due date m already holds is not copied, nor one whose installment group m already
  // holds. nullopt, with nothing written, when m's record is closed; a month without a
  // record counts as open.
  std::optional<int> copy_fixed(std::string_view m);

 private:
  // One level of transaction() or read_transaction(): BEGIN IMMEDIATE (or a plain BEGIN)
  // on a connection in autocommit mode, a savepoint inside an open transaction.
  class Scope {
   public:
    Scope(Store& s, bool write);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    void commit();

   private:
    SQLite::Database& db_;
    bool nested_;
    bool done_ = false;
  };

  // The entry rows whole at the positions read() gives from the view; once more in one
  // read transaction when another connection wrote between the view and the rows.
  template <class Read>
  std::vector<Rows> with_whole_entries(Read&& read);

  // The rows of table t at `rowids` (ascending) that also meet `where` (its "?N" taking
  // args), in rowid order: a current view names the few rows a check needs, which are then
  // read by rowid instead of by a pass over the table.
  Rows rows_at(std::string_view t, const std::string& where, std::span<const Value> args,
               std::span<const std::int64_t> rowids);
  // The kept view when it is the file as this connection sees it now, without reading
  // anything; nullptr otherwise.
  std::shared_ptr<const LedgerView> view_if_current();
  // Store::all("lancamentos", "mes=?") of month m, only its fixed rows (fixo truthy) when
  // asked; given the current view, only the rows it places in m are read.
  Rows month_entry_rows(std::string_view m, const LedgerView* current, bool fixed_only = false);

  template <class F>
  decltype(auto) in_scope(bool write, F& f) {
    Scope scope(*this, write);
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      scope.commit();
    } else {
      decltype(auto) r = f();
      scope.commit();
      return r;
    }
  }

  // The tables, the dataSaldo column of an older contas, and default rows in the seeded
  // tables that are empty, inside the caller's write transaction.
  static void prepare_and_seed(SQLite::Database& db);

  std::filesystem::path path_;
  std::chrono::milliseconds busy_timeout_;
  std::unique_ptr<SQLite::Database> con_;
  // The current view and what it was read at; after con_, so it goes first.
  struct ViewCache;
  std::shared_ptr<ViewCache> view_cache_;
  std::uint64_t generation_ = 0;  // bumped by every open()
};

}  // namespace valtemo
