#include "core/ledger_scan.h"

#include <algorithm>

#include "core/money_math.h"

namespace valtemo::ledger {

std::vector<Account> read_accounts(sqlite3* db) {
  std::vector<Account> out;
  Query q(db, select_sql("contas", {"id", "saldoInicial", "dataSaldo"}));
  while (q.step()) {
    Account a;
    a.has_id = q.is_text(0);
    if (a.has_id) a.id = std::string(q.text(0));
    a.saldoInicial = q.real(1);
    a.dataSaldo = q.value(2);
    std::string_view ref;
    a.ref = text_at(q, 2, ref) && !ref.empty() ? std::string(ref) : std::string("0001-01-01");
    out.push_back(std::move(a));
  }
  return out;
}

BalanceGrid::BalanceGrid(std::vector<Account> accounts, std::vector<std::string> cutoffs)
    : acc_(std::move(accounts)), cut_(std::move(cutoffs)) {
  for (std::size_t a = 0; a < acc_.size(); ++a)
    if (acc_[a].has_id) by_id_.emplace(acc_[a].id, static_cast<int>(a));  // first one wins
  mov_.assign(acc_.size() * cut_.size(), 0.0);
  adj_.assign(acc_.size() * cut_.size(), 0.0);
}

int BalanceGrid::account(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? -1 : it->second;
}

std::size_t BalanceGrid::first_cut(int a, std::string_view data) const {
  if (data < acc_[static_cast<std::size_t>(a)].ref) return cut_.size();
  return static_cast<std::size_t>(std::lower_bound(cut_.begin(), cut_.end(), data) - cut_.begin());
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
  for (std::size_t a = 0; a < acc_.size(); ++a) t += balance(a, k);
  return round2(t);
}

Kind kind_of(const Query& q, int col) {
  std::string_view t;
  if (!text_at(q, col, t)) return Kind::Other;
  if (t == "entrada") return Kind::Entrada;
  if (t == "saida") return Kind::Saida;
  return Kind::Other;
}

void Settlements::read(sqlite3* db, const Spec& spec) {
  Query q(db, select_sql("baixas", {"lancamentoId", "data", "contaId", "principal", "desconto",
                                    "valor", "status"}));
  while (q.step()) {
    std::string_view lid;
    // A settlement without an entry id names no entry: it counts nowhere.
    if (!text_at(q, 0, lid)) continue;
    auto it = slot_.find(lid);
    if (it == slot_.end()) {
      it = slot_.emplace(std::string(lid), static_cast<std::uint32_t>(links_.size())).first;
      links_.emplace_back();
    }
    const std::uint32_t slot = it->second;
    if (!text_eq(q, 6, "Ativa")) continue;

    std::string_view data;
    const bool dated = text_at(q, 1, data);
    if (spec.settled && (spec.through.empty() || (dated && data <= spec.through)))
      links_[slot].settled += q.real(3) + q.real(4);
    if (!dated) continue;
    if (spec.month && data >= spec.first && data <= spec.last) month_.emplace_back(slot, q.real(5));
    if (spec.grid) {
      std::string_view conta;
      if (!text_at(q, 2, conta)) continue;
      int a = spec.grid->account(conta);
      if (a < 0) continue;
      std::size_t from = spec.grid->first_cut(a, data);
      if (from < spec.grid->cutoffs())
        moved_.push_back({slot, a, static_cast<std::uint32_t>(from), q.real(5)});
    }
  }
}

void Settlements::book_into(BalanceGrid& grid) const {
  for (const Moved& m : moved_) {
    const Link& l = links_[m.slot];
    if (l.entry_exists) grid.add_movement(m.account, m.from, l.kind == Kind::Entrada ? m.valor : -m.valor);
  }
}

EntryCols::EntryCols(const Query& q) {
  for (int i = 0; i < q.columns(); ++i) {
    std::string_view n = q.name(i);
    if (n == "id") id = i;
    else if (n == "mes") mes = i;
    else if (n == "data") data = i;
    else if (n == "tipo") tipo = i;
    else if (n == "valor") valor = i;
    else if (n == "status") status = i;
    else if (n == "contaId") contaId = i;
    else if (n == "cartaoId") cartaoId = i;
  }
}

void book_entry(const Query& q, const EntryCols& c, Settlements& links, BalanceGrid* grid) {
  std::string_view id;
  Settlements::Link* link = nullptr;
  if (text_at(q, c.id, id)) link = links.find(id);
  if (link && !link->entry_exists) {
    link->entry_exists = true;
    link->kind = kind_of(q, c.tipo);
  }
  // Paid directly: "Pago", no card, and no settlement record of any status.
  if (!grid || link || !text_eq(q, c.status, "Pago")) return;
  if (c.cartaoId >= 0 && !q.is_null(c.cartaoId) && !text_eq(q, c.cartaoId, "")) return;
  std::string_view conta, data;
  if (!text_at(q, c.contaId, conta) || !text_at(q, c.data, data)) return;
  int a = grid->account(conta);
  if (a < 0) return;
  std::size_t from = grid->first_cut(a, data);
  if (from >= grid->cutoffs()) return;
  double v = c.valor >= 0 ? q.real(c.valor) : 0.0;
  grid->add_movement(a, from, kind_of(q, c.tipo) == Kind::Entrada ? v : -v);
}

void book_adjustments(sqlite3* db, BalanceGrid& grid) {
  Query q(db, select_sql("ajustes_contas", {"contaId", "data", "valor"}));
  while (q.step()) {
    std::string_view conta, data;
    if (!text_at(q, 0, conta) || !text_at(q, 1, data)) continue;
    int a = grid.account(conta);
    if (a < 0) continue;
    std::size_t from = grid.first_cut(a, data);
    if (from < grid.cutoffs()) grid.add_adjustment(a, from, q.real(2));
  }
}

void scan_balances(sqlite3* db, BalanceGrid& grid) {
  Settlements links;
  Settlements::Spec spec;
  spec.grid = &grid;
  links.read(db, spec);
  Query q(db, select_sql("lancamentos",
                         {"id", "data", "tipo", "valor", "status", "contaId", "cartaoId"}));
  EntryCols cols(q);
  while (q.step()) book_entry(q, cols, links, &grid);
  links.book_into(grid);
  book_adjustments(db, grid);
}

RowMaker::RowMaker(const Query& q) {
  blank_.reserve(static_cast<std::size_t>(q.columns()));
  for (int i = 0; i < q.columns(); ++i) blank_.set(q.name(i), Value());
}

Row RowMaker::make(const Query& q) const {
  Row r = blank_;
  int i = 0;
  for (auto& entry : r) entry.second = q.value(i++);
  return r;
}

}  // namespace valtemo::ledger
