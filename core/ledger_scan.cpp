/*
 * Numbers text ids with an open-addressing hash table and works out account balances at a list of
 * cutoffs. IdIndex gives each new id the next number from 0; BalanceGrid uses those numbers to
 * lead accounts that share an id to the first of them. Its amounts lie in two flat arrays, one row
 * per account and one column per cutoff.
 */
#include "core/ledger_scan.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/money_math.h"

namespace valtemo::ledger {

// A key too long for the bucket is kept as an offset into long_keys_, which stays right when an
// append moves that buffer.
std::string_view IdIndex::key_of(const Bucket& b) const {
  if (b.len <= sizeof b.key) return {b.key, b.len};
  std::uint64_t off;
  std::memcpy(&off, b.key, sizeof off);
  return {long_keys_.data() + off, b.len};
}

// Gives the key's bucket or the empty one where it belongs. The mask needs a power-of-two size,
// and the search ends only because an empty bucket is always left.
std::size_t IdIndex::probe(std::string_view key, std::uint64_t h) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const Bucket& b = table_[i];
    if (b.number == NONE || (b.hash == h && b.len == key.size() && key_of(b) == key)) return i;
  }
}

void IdIndex::grow() {
  std::vector<Bucket> old = std::move(table_);
  table_.assign(old.size() * 2, Bucket{});
  const std::size_t mask = table_.size() - 1;
  for (const Bucket& b : old) {
    if (b.number == NONE) continue;
    // Keys in the old table are distinct, so the first empty bucket will do without comparing;
    // each key keeps its number.
    std::size_t i = static_cast<std::size_t>(b.hash) & mask;
    while (table_[i].number != NONE) i = (i + 1) & mask;
    table_[i] = b;
  }
}

void IdIndex::reserve(std::size_t n) {
  while ((n + 1) * 4 > table_.size() * 3) grow();
}

std::uint32_t IdIndex::intern(std::string_view key) {
  // Must come before the probe, since growing moves the buckets. With 16 buckets, 12 keys fit and
  // the next call grows.
  if ((count_ + 1) * 4 > table_.size() * 3) grow();
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  Bucket& b = table_[probe(key, h)];
  if (b.number != NONE) return b.number;
  b.hash = h;
  b.len = static_cast<std::uint32_t>(key.size());
  if (key.size() <= sizeof b.key) {
    std::memcpy(b.key, key.data(), key.size());
  } else {
    const std::uint64_t off = long_keys_.size();
    long_keys_.append(key);
    std::memcpy(b.key, &off, sizeof off);
  }
  b.number = count_++;
  return b.number;
}

std::uint32_t IdIndex::find(std::string_view key) const {
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  return table_[probe(key, h)].number;
}

BalanceGrid::BalanceGrid(std::vector<Account> accounts, std::vector<std::string> cutoffs)
    : acc_(std::move(accounts)), cut_(std::move(cutoffs)) {
  for (std::size_t a = 0; a < acc_.size(); ++a) {
    if (!acc_[a].has_id) continue;
    // The number equals the size only for a new id: ids A, B, A get 0, 1, 0, so by_number_ is {0,
    // 1} and first_ becomes {0, 1, 0}.
    if (ids_.intern(acc_[a].id) == by_number_.size()) by_number_.push_back(static_cast<int>(a));
  }
  first_.assign(acc_.size(), -1);
  for (std::size_t a = 0; a < acc_.size(); ++a)
    if (acc_[a].has_id) first_[a] = by_number_[ids_.find(acc_[a].id)];
  mov_.assign(acc_.size() * cut_.size(), 0.0);
  adj_.assign(acc_.size() * cut_.size(), 0.0);
}

double BalanceGrid::balance(std::size_t a, std::size_t k) const {
  const Account& acc = acc_[a];
  // An account without id is found by no lookup, and before its reference date an
  // account holds nothing, not even its opening balance.
  if (!acc.has_id || cut_[k] < acc.ref) return 0.0;
  const std::size_t i = a * cut_.size() + k;
  return round2((acc.saldoInicial + mov_[i]) + adj_[i]);
}

double BalanceGrid::total(std::size_t k) const {
  double t = 0.0;
  // A repeated id adds its first account's balance again: for A, B, A the sum is A + B + A.
  for (std::size_t a = 0; a < acc_.size(); ++a)
    t += first_[a] < 0 ? 0.0 : balance(static_cast<std::size_t>(first_[a]), k);
  return round2(t);
}

}  // namespace valtemo::ledger
