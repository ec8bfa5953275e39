#pragma once
// One pass over each ledger table, shared by the balances, the open items and the
// monthly summary. Amounts are added in table order exactly as the per-entry rules add
// them (an account's entries, then its settlements, then its adjustments), so a pass gives
// the very doubles the row-by-row reading gives, without a query per entry.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ledger_sql.h"
#include "core/value.h"

namespace valtemo::ledger {

// Record ids to dense numbers 0, 1, 2... in order of first sight. Open addressing with
// ids of up to 16 bytes kept in the bucket itself: a lookup touches one cache line, which
// matters when 100,000 entries each look up their settlements.
class IdIndex {
 public:
  static constexpr std::uint32_t NONE = 0xffffffffu;
  std::uint32_t intern(std::string_view key);
  std::uint32_t find(std::string_view key) const;
  std::uint32_t size() const { return count_; }
  // Room for n keys without growing.
  void reserve(std::size_t n);

 private:
  struct Bucket {
    std::uint64_t hash = 0;
    std::uint32_t number = NONE;
    std::uint32_t len = 0;
    char key[16] = {};  // the id itself, or its offset in long_keys_ when longer
  };
  std::string_view key_of(const Bucket& b) const;
  std::size_t probe(std::string_view key, std::uint64_t h) const;
  void grow();

  std::vector<Bucket> table_ = std::vector<Bucket>(64);
  std::string long_keys_;
  std::uint32_t count_ = 0;
};

enum class Kind : unsigned char { Entrada, Saida, Other };
inline Kind kind_of(const Cell& tipo) {
  if (tipo.is("entrada")) return Kind::Entrada;
  if (tipo.is("saida")) return Kind::Saida;
  return Kind::Other;
}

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
  int account(const Cell& id) const;
  // Index of the first cut-off a row of account a dated `data` counts for; K when none.
  std::size_t first_cut(int a, const Cell& data) const;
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
  IdIndex ids_;
  std::vector<int> by_number_;     // IdIndex number -> account index (first one with the id)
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
  struct Wanted {
    bool settled = false;  // gather Link::settled
    std::string through;   // empty: every date
    bool month = false;    // gather the active settlements dated first..last
    std::string first, last;
    BalanceGrid* grid = nullptr;  // gather the active settlements of its accounts
  };

  void read(sqlite3* db, const Wanted& wanted);

  // The link of an entry id, or nullptr when no settlement names it.
  Link* find(const Cell& entry_id) {
    if (!entry_id.is_text()) return nullptr;
    std::uint32_t n = ids_.find(entry_id.text);
    return n == IdIndex::NONE ? nullptr : &links_[n];
  }
  // Moves the gathered settlements of existing entries into the grid, in table order.
  void book_into(BalanceGrid& grid) const;
  // Calls f(kind, valor) for the month's active settlements of existing entries, in order.
  template <class F>
  void each_in_month(F&& f) const {
    for (const auto& [n, valor] : month_) {
      const Link& l = links_[n];
      if (l.entry_exists) f(l.kind, valor);
    }
  }

 private:
  struct Moved {
    std::uint32_t link;
    int account;
    std::uint32_t from;
    double valor;
  };
  IdIndex ids_;
  std::vector<Link> links_;
  std::vector<Moved> moved_;
  std::vector<std::pair<std::uint32_t, double>> month_;
};

// The entry columns the ledger reads, found by name in a SELECT of lancamentos.
struct EntryCols {
  int id = -1, mes = -1, data = -1, tipo = -1, valor = -1, status = -1, contaId = -1, cartaoId = -1;
  explicit EntryCols(const Query& q);
};

// The current entry row: id, month and status read at once, the other columns when asked
// for, since most rows need only the first three.
struct EntryView {
  const Query& q;
  const EntryCols& c;
  Cell id, mes, status;
  EntryView(const Query& query, const EntryCols& cols)
      : q(query), c(cols), id(q.cell(c.id)), mes(q.cell(c.mes)), status(q.cell(c.status)) {}
  Cell data() const { return q.cell(c.data); }
  Cell tipo() const { return q.cell(c.tipo); }
  double valor() const { return q.cell(c.valor).number; }
  Cell contaId() const { return q.cell(c.contaId); }
  Cell cartaoId() const { return q.cell(c.cartaoId); }
};

// For one entry row: marks its link as existing with the entry's type, and adds to the
// grid (when given) an entry paid directly through one of its accounts ("Pago", no card,
// no settlement record at all). Returns the entry's link, or nullptr.
Settlements::Link* book_entry(const EntryView& e, Settlements& links, BalanceGrid* grid);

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

}  // namespace valtemo::ledger
