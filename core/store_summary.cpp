// The Store's ledger reads, answered from the ledger view: each rule lives once, there.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ledger_sql.h"
#include "core/ledger_view.h"
#include "core/store.h"

namespace valtemo {

namespace {

// The entry rows at the view's positions, each whole as Store::all gives it (the view
// keeps only some columns of lancamentos), from one pass over the table. nullopt when
// the table no longer holds the view's rows there: another connection wrote in between.
std::optional<std::vector<Rows>> whole_entries(sqlite3* db, const LedgerView& v,
                                               std::initializer_list<const LedgerView::Indexes*> lists) {
  std::vector<Rows> out(lists.size());
  std::vector<LedgerView::Index> want;
  for (const auto* l : lists) want.insert(want.end(), l->begin(), l->end());
  if (want.empty()) return out;
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());

  const ViewTable& en = v.entries();
  const int id = en.column("id");
  std::vector<Row> picked;
  picked.reserve(want.size());
  ledger::Query q(db, ledger::select_sql("lancamentos"));
  Row blank;
  for (int c = 0; c < q.columns(); ++c) blank.set(q.name(c), Value());
  std::size_t row = 0, next = 0;
  for (; q.step(); ++row) {
    if (next == want.size() || row != want[next]) continue;
    Row r = blank;
    int c = 0;
    for (auto& cell : r) cell.second = q.value(c++);
    if (!(r.get("id") == en.at(row, id).value())) return std::nullopt;
    picked.push_back(std::move(r));
    ++next;
  }
  if (row != en.size() || next != want.size()) return std::nullopt;

  std::size_t k = 0;
  for (const auto* l : lists) {
    Rows& rows = out[k++];
    rows.reserve(l->size());
    for (LedgerView::Index e : *l)
      rows.push_back(picked[static_cast<std::size_t>(
          std::lower_bound(want.begin(), want.end(), e) - want.begin())]);
  }
  return out;
}

}  // namespace

template <class Read>
std::vector<Rows> Store::with_whole_entries(Read&& read) {
  auto rows = read();
  if (rows) return std::move(*rows);
  // Both reads again in one read transaction, where the view is read from the same state.
  rows = read_transaction(read);
  if (!rows) throw std::logic_error("entry rows unlike the view's in one transaction");
  return std::move(*rows);
}

Rows Store::pending_entries(std::string_view m, bool prior_only) {
  auto lists = with_whole_entries([&] {
    const auto v = view();
    const LedgerView::Indexes open = v->pending_entries(m, prior_only);
    return whole_entries(con_->getHandle(), *v, {&open});
  });
  return std::move(lists[0]);
}

Summary Store::summary(std::string_view m) {
  ViewSummary figures;
  auto lists = with_whole_entries([&] {
    const auto v = view();
    figures = v->summary(m);
    return whole_entries(con_->getHandle(), *v, {&figures.arr, &figures.pendentes});
  });
  Summary s;
  s.entradas = figures.entradas;
  s.saidas = figures.saidas;
  s.recebido = figures.recebido;
  s.pago = figures.pago;
  s.aReceber = figures.aReceber;
  s.aPagar = figures.aPagar;
  s.lucro = figures.lucro;
  s.saldoInicial = figures.saldoInicial;
  s.saldoFinal = figures.saldoFinal;
  s.provisao = figures.provisao;
  s.arr = std::move(lists[0]);
  s.pendentes = std::move(lists[1]);
  s.semConta = figures.semConta;
  return s;
}

std::map<std::string, double> Store::opening_balances(const std::vector<std::string>& months) {
  return view()->opening_balances(months);
}

double Store::account_balance(const Value& account_id, std::string_view through) {
  // Ids are texts: any other value names no account.
  if (!account_id.is_text()) return 0.0;
  return view()->account_balance(account_id.as_text(), through);
}

double Store::total_balance(std::string_view through) { return view()->total_balance(through); }

}  // namespace valtemo
