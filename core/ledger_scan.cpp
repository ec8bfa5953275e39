/*
 * Computes account balances at several cut-off dates by streaming each ledger table once and
 * joining rows in memory on interned ids. Settlements are read first, because an entry moves money
 * directly only when no settlement names it. Their amounts wait in moved_ until the entries pass
 * has marked which links exist and of what type; book_into then adds them to the grid, and
 * adjustments follow in an array of their own.
 */
#include "core/ledger_scan.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/money_math.h"

namespace valtemo::ledger {

// A long key is stored as an offset, not a pointer, so it stays right when long_keys_ reallocates.
// The returned view does not: it may dangle after the next intern.
std::string_view IdIndex::key_of(const Bucket& b) const {
  if (b.len <= sizeof b.key) return {b.key, b.len};
  std::uint64_t off;
  std::memcpy(&off, b.key, sizeof off);
  return {long_keys_.data() + off, b.len};
}

// Linear probing. The mask needs a power-of-two table, which doubling from 64 keeps: hash 130
// starts at slot 130 & 63 = 2. The loop ends on a miss only because intern always leaves empty
// buckets.
std::size_t IdIndex::probe(std::string_view key, std::uint64_t h) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const Bucket& b = table_[i];
    if (b.number == NONE || (b.hash == h && b.len == key.size() && key_of(b) == key)) return i;
  }
}

// Keys are already distinct, so reinsertion needs the stored hash and no comparison. Numbers do
// not change, which keeps arrays indexed by them valid.
void IdIndex::grow() {
  std::vector<Bucket> old = std::move(table_);
  table_.assign(old.size() * 2, Bucket{});
  const std::size_t mask = table_.size() - 1;
  for (const Bucket& b : old) {
    if (b.number == NONE) continue;
    std::size_t i = static_cast<std::size_t>(b.hash) & mask;
    while (table_[i].number != NONE) i = (i + 1) & mask;
    table_[i] = b;
  }
}

void IdIndex::reserve(std::size_t n) {
  while ((n + 1) * 4 > table_.size() * 3) grow();
}

std::uint32_t IdIndex::intern(std::string_view key) {
  // Load stays at or below 3/4: 64 slots take 48 keys, and the next call doubles the table.
  // Growing must precede the probe, since it would invalidate the bucket reference.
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
  // A miss lands on an empty bucket, whose number is NONE already.
  return table_[probe(key, h)].number;
}

std::vector<Account> read_accounts(sqlite3* db) {
  std::vector<Account> out;
  Query q(db, select_sql("contas", {"id", "saldoInicial", "dataSaldo"}));
  while (q.step()) {
    Account a;
    const Cell id = q.cell(0), ds = q.cell(2);
    a.has_id = id.is_text();
    a.id = std::string(id.text);
    a.saldoInicial = q.cell(1).number;
    a.dataSaldo = q.value(2);
    // Dates are compared as text, so this default sorts before ordinary year-month-day dates and
    // the account needs no special case later.
    a.ref = ds.is_text() && !ds.text.empty() ? std::string(ds.text) : std::string("0001-01-01");
    out.push_back(std::move(a));
  }
  return out;
}

BalanceGrid::BalanceGrid(std::vector<Account> accounts, std::vector<std::string> cutoffs)
    : acc_(std::move(accounts)), cut_(std::move(cutoffs)) {
  for (std::size_t a = 0; a < acc_.size(); ++a) {
    if (!acc_[a].has_id) continue;
    // Only a first sighting gets a number equal to the size. Ids a, b, a give numbers 0, 1, 0 and
    // by_number_ {0, 1}: the third account receives no rows and keeps just its opening balance.
    if (ids_.intern(acc_[a].id) == by_number_.size()) by_number_.push_back(static_cast<int>(a));
  }
  mov_.assign(acc_.size() * cut_.size(), 0.0);
  adj_.assign(acc_.size() * cut_.size(), 0.0);
}

int BalanceGrid::account(const Cell& id) const {
  if (!id.is_text()) return -1;
  std::uint32_t n = ids_.find(id.text);
  return n == IdIndex::NONE ? -1 : by_number_[n];
}

std::size_t BalanceGrid::first_cut(int a, const Cell& data) const {
  // A row without a date text lies in no window (a comparison with null is never true).
  if (!data.is_text() || data.text < acc_[static_cast<std::size_t>(a)].ref) return cut_.size();
  // With cut-offs 2024-01-31 and 2024-02-29, a row of 2024-02-10 gives 1 and one dated 2024-01-31
  // gives 0.
  return static_cast<std::size_t>(std::lower_bound(cut_.begin(), cut_.end(), data.text) -
                                  cut_.begin());
}

double BalanceGrid::balance(std::size_t a, std::size_t k) const {
  const Account& acc = acc_[a];
  // An account without id is found by no lookup, and before its reference date an
  // account holds nothing, not even its opening balance.
  if (!acc.has_id || cut_[k] < acc.ref) return 0.0;
  const std::size_t i = a * cut_.size() + k;
  // Movements and adjustments are summed apart and joined here, because floating-point sums depend
  // on grouping; a single running sum could give other doubles.
  return round2((acc.saldoInicial + mov_[i]) + adj_[i]);
}

// Adds balances already rounded, so the total agrees with the listed accounts: two of 0.004 give
// 0.00, not 0.01.
double BalanceGrid::total(std::size_t k) const {
  double t = 0.0;
  for (std::size_t a = 0; a < acc_.size(); ++a) t += balance(a, k);
  return round2(t);
}

void Settlements::read(sqlite3* db, const Wanted& wanted) {
  Query q(db, select_sql("baixas", {"lancamentoId", "data", "contaId", "principal", "desconto",
                                    "valor", "status"}));
  while (q.step()) {
    const Cell lid = q.cell(0);
    // A settlement without an entry id names no entry: it counts nowhere.
    if (!lid.is_text()) continue;
    const std::uint32_t n = ids_.intern(lid.text);
    // The link is made before the status test, so even an inactive settlement stops book_entry
    // from treating its entry as paid directly.
    if (n == links_.size()) links_.emplace_back();
    if (!q.cell(6).is("Ativa")) continue;

    const Cell data = q.cell(1);
    // An undated settlement counts as settled only when no limit date is given; the month and grid
    // gathering below skip it.
    if (wanted.settled && (wanted.through.empty() || (data.is_text() && data.text <= wanted.through)))
      links_[n].settled += q.cell(3).number + q.cell(4).number;
    if (!data.is_text()) continue;
    if (wanted.month && data.text >= wanted.first && data.text <= wanted.last)
      month_.emplace_back(n, q.cell(5).number);
    if (wanted.grid) {
      const int a = wanted.grid->account(q.cell(2));
      if (a < 0) continue;
      const std::size_t from = wanted.grid->first_cut(a, data);
      // Only the target cell is noted, as the sign depends on the entry's type, still unknown in
      // this pass.
      if (from < wanted.grid->cutoffs())
        moved_.push_back({n, a, static_cast<std::uint32_t>(from), q.cell(5).number});
    }
  }
}

void Settlements::book_into(BalanceGrid& grid) const {
  for (const Moved& m : moved_) {
    const Link& l = links_[m.link];
    // Settlements whose entry was never seen are dropped. Every type other than Entrada subtracts,
    // as in book_entry.
    if (l.entry_exists)
      grid.add_movement(m.account, m.from, l.kind == Kind::Entrada ? m.valor : -m.valor);
  }
}

EntryCols::EntryCols(const Query& q) {
  const std::pair<std::string_view, int*> wanted[] = {
      {"id", &id},       {"mes", &mes},       {"data", &data},       {"tipo", &tipo},
      {"valor", &valor}, {"status", &status}, {"contaId", &contaId}, {"cartaoId", &cartaoId}};
  // Columns absent from the SELECT stay -1, which Query::cell turns into a null cell;
  // scan_balances relies on this for mes.
  for (int i = 0; i < q.columns(); ++i)
    for (const auto& [name, col] : wanted)
      if (q.name(i) == name) *col = i;
}

// Needs Settlements::read to have finished. An entry with a link adds nothing to the grid here,
// since its settlements carry the money and would otherwise be counted twice.
Settlements::Link* book_entry(const EntryView& e, Settlements& links, BalanceGrid* grid) {
  Settlements::Link* link = links.find(e.id);
  // The first row with an id fixes the type; a repeated id leaves it alone.
  if (link && !link->entry_exists) {
    link->entry_exists = true;
    link->kind = kind_of(e.tipo());
  }
  // Paid directly: "Pago", no card, and no settlement record of any status.
  if (!grid || link || !e.status.is("Pago") || !e.cartaoId().blank()) return link;
  const int a = grid->account(e.contaId());
  if (a < 0) return link;
  const std::size_t from = grid->first_cut(a, e.data());
  if (from < grid->cutoffs()) {
    const double v = e.valor();
    grid->add_movement(a, from, kind_of(e.tipo()) == Kind::Entrada ? v : -v);
  }
  return link;
}

void book_adjustments(sqlite3* db, BalanceGrid& grid) {
  Query q(db, select_sql("ajustes_contas", {"contaId", "data", "valor"}));
  while (q.step()) {
    const int a = grid.account(q.cell(0));
    if (a < 0) continue;
    const std::size_t from = grid.first_cut(a, q.cell(1));
    // The stored amount is added with its own sign; no type or status is consulted.
    if (from < grid.cutoffs()) grid.add_adjustment(a, from, q.cell(2).number);
  }
}

void scan_balances(sqlite3* db, BalanceGrid& grid) {
  Settlements links;
  Settlements::Wanted wanted;
  wanted.grid = &grid;
  links.read(db, wanted);
  Query q(db, select_sql("lancamentos",
                         {"id", "data", "tipo", "valor", "status", "contaId", "cartaoId"}));
  const EntryCols cols(q);
  while (q.step()) book_entry(EntryView(q, cols), links, &grid);
  links.book_into(grid);
  book_adjustments(db, grid);
}

RowMaker::RowMaker(const Query& q) {
  blank_.reserve(static_cast<std::size_t>(q.columns()));
  for (int i = 0; i < q.columns(); ++i) blank_.set(q.name(i), Value());
}

// Copies the prepared names and fills values by position, so q must have the constructor's columns
// in the same order.
Row RowMaker::make(const Query& q) const {
  Row r = blank_;
  int i = 0;
  for (auto& entry : r) entry.second = q.value(i++);
  return r;
}

}  // namespace valtemo::ledger
