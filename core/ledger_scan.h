#pragma once
// One pass over each ledger table, shared by the balances, the open items and the
// monthly summary. Amounts are added in table order exactly as the per-entry rules add
// them (an account's entries, then its settlements, then its adjustments), so a pass gives
// the very doubles the row-by-row reading gives, without a query per entry.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ledger_sql.h"
#include "core/value.h"

namespace valtemo::ledger {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

enum class Kind : unsigned char { Entrada, Saida, Other };

struct Account {
  bool has_id = false;  // an account without id is found by no lookup: its balance is 0
  std::string id;
  double saldoInicial = 0.0;
  std::string ref;  // dataSaldo, or "0001-01-01" when empty
  Value dataSaldo;  // as stored
};

// Every account row, in table order.
std::vector<Account> read_accounts(sqlite3* db);

// Balances of some accounts at several cut-offs at once. Cut-offs must be sorted and
// distinct; a row dated d counts for every cut-off from the first one >= d on.
class BalanceGrid {
 public:
  BalanceGrid(std::vector<Account> accounts, std::vector<std::string> cutoffs);

  // Index of the account with this id, or -1.
  int account(std::string_view id) const;
  // Index of the first cut-off a row of account a dated `data` counts for; K when none.
  std::size_t first_cut(int a, std::string_view data) const;
  void add_movement(int a, std::size_t from, double v) { add(mov_, a, from, v); }
  void add_adjustment(int a, std::size_t from, double v) { add(adj_, a, from, v); }

  std::size_t cutoffs() const { return cut_.size(); }
  const std::vector<Account>& accounts() const { return acc_; }
  // Balance of account a at cut-off k, to the cent.
  double balance(std::size_t a, std::size_t k) const;
  // Sum of every account's balance at cut-off k in table order, to the cent.
  double total(std::size_t k) const;

 private:
  void add(std::vector<double>& grid, int a, std::size_t from, double v) {
    double* row = grid.data() + static_cast<std::size_t>(a) * cut_.size();
    for (std::size_t k = from; k < cut_.size(); ++k) row[k] += v;
  }

  std::vector<Account> acc_;
  std::vector<std::string> cut_;
  std::unordered_map<std::string, int, StringHash, std::equal_to<>> by_id_;
  std::vector<double> mov_, adj_;  // accounts x cut-offs
};

// What one pass over the settlements gathers, keyed by lancamentoId.
class Settlements {
 public:
  struct Link {
    bool entry_exists = false;  // filled by the entries pass
    Kind kind = Kind::Other;
    double settled = 0.0;  // principal + desconto of the active ones up to `through`
  };
  struct Spec {
    bool settled = false;  // gather Link::settled
    std::string through;   // empty: every date
    bool month = false;    // gather the active settlements dated first..last
    std::string first, last;
    BalanceGrid* grid = nullptr;  // gather the active settlements of its accounts
  };

  void read(sqlite3* db, const Spec& spec);

  // The entry id's link, or nullptr when no settlement names it.
  Link* find(std::string_view entry_id) {
    auto it = slot_.find(entry_id);
    return it == slot_.end() ? nullptr : &links_[it->second];
  }
  // Moves the gathered settlements of existing entries into the grid, in table order.
  void book_into(BalanceGrid& grid) const;
  // Calls f(kind, valor) for the month's active settlements of existing entries, in order.
  template <class F>
  void each_in_month(F&& f) const {
    for (const auto& [slot, valor] : month_) {
      const Link& l = links_[slot];
      if (l.entry_exists) f(l.kind, valor);
    }
  }

 private:
  struct Moved {
    std::uint32_t slot;
    int account;
    std::uint32_t from;
    double valor;
  };
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> slot_;
  std::vector<Link> links_;
  std::vector<Moved> moved_;
  std::vector<std::pair<std::uint32_t, double>> month_;
};

// Kind of a stored tipo.
Kind kind_of(const Query& q, int col);

// Column indexes of the entry columns the ledger reads, in a SELECT * of lancamentos.
struct EntryCols {
  int id = -1, mes = -1, data = -1, tipo = -1, valor = -1, status = -1, contaId = -1,
      cartaoId = -1;
  explicit EntryCols(const Query& q);
};

// Adds to the grid the entries paid directly through its accounts (status "Pago", no card,
// no settlement at all), for the entry row at q; marks the row's link as existing.
void book_entry(const Query& q, const EntryCols& c, Settlements& links, BalanceGrid* grid);

// Adds the adjustments of the grid's accounts.
void book_adjustments(sqlite3* db, BalanceGrid& grid);

// Reads what the grid's balances need: settlements, entries, adjustments, once each.
void scan_balances(sqlite3* db, BalanceGrid& grid);

// Row records of the current rows of a SELECT *, as the generic reads make them.
class RowMaker {
 public:
  explicit RowMaker(const Query& q);
  Row make(const Query& q) const;

 private:
  Row blank_;
};

// The text at column col, or nullptr view semantics: `ok` false for a non-text value.
inline bool text_at(const Query& q, int col, std::string_view& out) {
  if (col < 0 || !q.is_text(col)) return false;
  out = q.text(col);
  return true;
}
inline bool text_eq(const Query& q, int col, std::string_view t) {
  std::string_view s;
  return text_at(q, col, s) && s == t;
}

}  // namespace valtemo::ledger
