/*
 * Computes the month figures by scanning the ledger once and booking amounts into a grid of
 * account balances at chosen cut-off dates. Settlements are read first, because the pass over the
 * entries looks up what each one has settled. In summary() the entries, the settlements and the
 * adjustments must all be booked before a total is taken from the grid. pending_entries() applies
 * the same pending rules without a grid, and opening_balances() serves many months with one scan.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_scan.h"
#include "core/ledger_sql.h"
#include "core/money_math.h"
#include "core/month_days.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

namespace {

// Pending balance at the cut-off the links were gathered for, by the remaining() rules.
double pending_at(const ledger::EntryView& e, const ledger::Settlements::Link* link) {
  if (e.status.is("Cancelado")) return 0.0;
  // No link means no settlement was found, so a Pago entry was paid directly and owes nothing.
  if (e.status.is("Pago") && !link) return 0.0;
  // An entry of 100.00 with 40.00 settled by the cut-off has 60.00 open; settling too much gives
  // 0, not a negative balance.
  double rest = e.valor() - (link ? link->settled : 0.0);
  return round2(rest < 0 ? 0.0 : rest);
}

// Needs sorted cuts and a date that is among them; for any other date the result is the next later
// position, or one past the end.
std::size_t cut_index(const std::vector<std::string>& cuts, const std::string& c) {
  return static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), c) - cuts.begin());
}

// Sorting brings equal dates together, which std::unique needs. Duplicates occur when
// opening_balances() is given the same month twice.
std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Opening balances of every account whose balance date is exactly `first`, in table order.
double opening_on(const std::vector<ledger::Account>& accounts, const std::string& first) {
  // Added to the total of the day before, so that an account starting on the month's first day
  // counts in that month's opening balance.
  double extra = 0.0;
  for (const auto& a : accounts)
    if (text_is(a.dataSaldo, first)) extra += a.saldoInicial;
  return extra;
}

}  // namespace

// Lists, in table order, the entries up to month m that are still open at its last day. A
// settlement dated later does not count, so an entry paid next month is still open here.
// prior_only leaves out month m itself.
Rows Store::pending_entries(std::string_view m, bool prior_only) {
  const MonthDays md = month_days(m);
  sqlite3* db = con_->getHandle();
  ledger::Settlements links;
  ledger::Settlements::Wanted wanted;
  wanted.settled = true;
  wanted.through = md.last;
  links.read(db, wanted);

  Rows out;
  ledger::Query q(db, ledger::select_sql("lancamentos"));
  const ledger::EntryCols c(q);
  const ledger::RowMaker rows(q);
  while (q.step()) {
    const ledger::Cell mes = q.cell(c.mes);
    // Month keys compare as text in time order. The test comes before the entry view is built, so
    // other months are skipped early.
    if (!mes.is_text() || !(mes.text <= m) || (prior_only && !(mes.text < m))) continue;
    const ledger::EntryView e(q, c);
    if (e.status.is("Cancelado")) continue;
    if (pending_at(e, links.find(e.id)) > 0) out.push_back(rows.make(q));
  }
  return out;
}

Summary Store::summary(std::string_view m) {
  const MonthDays md = month_days(m);
  sqlite3* db = con_->getHandle();
  auto accounts = ledger::read_accounts(db);
  // Must come before the accounts are moved into the grid below.
  const double extra = opening_on(accounts, md.first);
  // Two balances are needed: the eve of the month for the opening one and its last day for the
  // closing one.
  const auto cuts = sorted_unique({md.before, md.last});
  ledger::BalanceGrid grid(std::move(accounts), cuts);

  ledger::Settlements links;
  ledger::Settlements::Wanted wanted;
  wanted.settled = true;
  wanted.through = md.last;
  wanted.month = true;
  wanted.first = md.first;
  wanted.last = md.last;
  wanted.grid = &grid;
  links.read(db, wanted);

  Summary s;
  // Entries paid directly in the month (no settlement record), in table order.
  std::vector<std::pair<ledger::Kind, double>> direct;
  double a_receber = 0.0, a_pagar = 0.0;
  {
    ledger::Query q(db, ledger::select_sql("lancamentos"));
    const ledger::EntryCols c(q);
    const ledger::RowMaker rows(q);
    while (q.step()) {
      const ledger::EntryView e(q, c);
      // Runs before the filter, so cancelled entries and those of later months are also handed to
      // book_entry() with the grid; the lists below must not narrow what it sees.
      const auto* link = ledger::book_entry(e, links, &grid);
      if (!e.mes.is_text() || !(e.mes.text <= m) || e.status.is("Cancelado")) continue;
      const double rest = pending_at(e, link);
      const bool open = rest > 0;
      const bool in_month = e.mes.text == m;
      // Kept are the month's own entries, open or not, and earlier ones that are still open.
      if (!open && !in_month) continue;
      const ledger::Kind kind = ledger::kind_of(e.tipo());
      Row row = rows.make(q);
      if (open) {
        // Adds what is still open, not the full amount.
        if (kind == ledger::Kind::Entrada) a_receber += rest;
        if (kind == ledger::Kind::Saida) a_pagar += rest;
      }
      if (in_month) {
        const double valor = e.valor();
        const bool paid = e.status.is("Pago");
        if (kind == ledger::Kind::Entrada) s.entradas += valor;
        if (kind == ledger::Kind::Saida) s.saidas += valor;
        // An entry with a link is left to each_in_month(), which works from settlements; adding it
        // here too would count it twice.
        if (paid && !link) direct.emplace_back(kind, valor);
        if (paid && e.contaId().blank() && e.cartaoId().blank()) ++s.semConta;
        // Copied first, because the next line moves the row away.
        if (open) s.pendentes.push_back(row);
        s.arr.push_back(std::move(row));
      } else {
        s.pendentes.push_back(std::move(row));
      }
    }
  }
  links.book_into(grid);
  ledger::book_adjustments(db, grid);

  // Settlements dated in the month first, then the entries paid directly, as the money
  // moved is listed; each total is added in that order.
  double recebido = 0.0, pago = 0.0;
  // A kind other than Entrada or Saida adds to neither total.
  auto add = [&](ledger::Kind k, double v) {
    if (k == ledger::Kind::Entrada) recebido += v;
    if (k == ledger::Kind::Saida) pago += v;
  };
  links.each_in_month(add);
  for (const auto& [k, v] : direct) add(k, v);

  s.recebido = round2(recebido);
  s.pago = round2(pago);
  s.aReceber = round2(a_receber);
  s.aPagar = round2(a_pagar);
  s.lucro = s.entradas - s.saidas;
  s.saldoInicial = grid.total(cut_index(cuts, md.before)) + extra;
  s.saldoFinal = grid.total(cut_index(cuts, md.last));
  // With 1000 at the month's end, 300 to pay and 200 to receive, this gives 900.
  s.provisao = s.saldoFinal - s.aPagar + s.aReceber;
  return s;
}

// Gives for each month the same figure as summary().saldoInicial, but books the ledger once for
// all of them.
std::map<std::string, double> Store::opening_balances(const std::vector<std::string>& months) {
  std::vector<MonthDays> days;
  std::vector<std::string> befores;
  for (const auto& m : months) {
    // days[i] belongs to months[i]; the last loop relies on that pairing.
    days.push_back(month_days(m));
    befores.push_back(days.back().before);
  }
  std::map<std::string, double> out;
  if (months.empty()) return out;
  sqlite3* db = con_->getHandle();
  auto accounts = ledger::read_accounts(db);
  const auto cuts = sorted_unique(std::move(befores));
  ledger::BalanceGrid grid(std::move(accounts), cuts);
  ledger::scan_balances(db, grid);
  for (std::size_t i = 0; i < months.size(); ++i)
    out[months[i]] =
        grid.total(cut_index(cuts, days[i].before)) + opening_on(grid.accounts(), days[i].first);
  return out;
}

}  // namespace valtemo
