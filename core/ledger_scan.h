#pragma once
// The pieces of the ledger view's balances: ids to dense numbers, and every account's
// balance at several cut-offs at once. Amounts are added in table order exactly as the
// per-account rule adds them (an account's entries, then its settlements, then its
// adjustments), so the grid gives the very doubles of the row-by-row reading.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct Account {
  bool has_id = false;  // an account without id is found by no lookup: its balance is 0
  std::string id;
  double saldoInicial = 0.0;
  std::string ref;  // dataSaldo, or "0001-01-01" when empty
  Value dataSaldo;  // as stored
};

// Balances of some accounts at several cut-offs at once. Cut-offs must be sorted and
// distinct; a row dated d counts for every cut-off from the first one >= d on.
class BalanceGrid {
 public:
  BalanceGrid(std::vector<Account> accounts, std::vector<std::string> cutoffs);

  void add_movement(int a, std::size_t from, double v) { add(mov_, a, from, v); }
  void add_adjustment(int a, std::size_t from, double v) { add(adj_, a, from, v); }

  std::size_t cutoffs() const { return cut_.size(); }
  const std::vector<Account>& accounts() const { return acc_; }
  // Balance of account a at cut-off k, to the cent.
  double balance(std::size_t a, std::size_t k) const;
  // Sum, in table order, of each account row's balance asked by its id (so a row whose id
  // an earlier row has counts that one's balance), at cut-off k, to the cent.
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
  std::vector<int> first_;         // account index -> the first one with its id, -1 without id
  std::vector<double> mov_, adj_;  // accounts x cut-offs
};

}  // namespace valtemo::ledger
