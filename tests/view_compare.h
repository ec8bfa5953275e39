/*
 * GoogleTest helpers that check that two ledger views cannot be told apart. same_view first runs
 * same_table over the stored tables and goes on to the computed answers only if no fatal failure
 * is recorded, because the later loops take months, row numbers and ids from the first view and
 * use them on both. Mismatches in single answers are mostly non-fatal, so one run can report
 * several.
 */
#pragma once
// Two views compared bit for bit: every table, every index and every answer.

#include <gtest/gtest.h>

#include <cstring>

#include "core/ledger_view.h"

namespace valtemo::test {

// Stricter than == on doubles: 0.0 and -0.0 differ here, while a NaN equals another NaN with the
// same bytes.
inline bool bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A failed ASSERT returns from this function only, so the caller has to look for the failure
// itself.
inline void same_table(const ViewTable& a, const ViewTable& b, const char* name) {
  SCOPED_TRACE(name);
  // Columns and row count must match before the loops, which use the same r and c on both tables.
  ASSERT_EQ(a.columns(), b.columns());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t r = 0; r < a.size(); ++r)
    for (int c = 0; c < static_cast<int>(a.columns().size()); ++c) {
      const Field x = a.at(r, c), y = b.at(r, c);
      ASSERT_TRUE(x.type == y.type && x.integer == y.integer && bits(x.number, y.number) &&
                  x.text == y.text)
          << "row " << r << " column " << a.columns()[static_cast<std::size_t>(c)];
    }
}

// Every table and every answer of the two views, compared bit for bit.
inline void same_view(const LedgerView& a, const LedgerView& b) {
  same_table(a.entries(), b.entries(), "lancamentos");
  same_table(a.settlements(), b.settlements(), "baixas");
  same_table(a.adjustments(), b.adjustments(), "ajustes_contas");
  same_table(a.accounts(), b.accounts(), "contas");
  same_table(a.cards(), b.cards(), "cartoes");
  same_table(a.categories(), b.categories(), "categorias");
  same_table(a.month_rows(), b.month_rows(), "meses");
  // Also true when the running test had already failed fatally before this call; the answers are
  // then not compared.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(a.months(), b.months());
  EXPECT_EQ(a.entry_counts(), b.entry_counts());
  const auto oa = a.opening_balances(a.months()), ob = b.opening_balances(b.months());
  for (const auto& [m, v] : oa) EXPECT_TRUE(bits(v, ob.at(m))) << m;
  EXPECT_TRUE(bits(a.total_balance(), b.total_balance()));
  for (const std::string& m : a.months()) {
    SCOPED_TRACE(m);
    const ViewSummary x = a.summary(m), y = b.summary(m);
    // A list of member pointers needs one common type, so the members compared with EXPECT_EQ stay
    // outside it. A new member of ViewSummary is checked only once it is added by hand.
    for (auto f : {&ViewSummary::entradas, &ViewSummary::saidas, &ViewSummary::recebido,
                   &ViewSummary::pago, &ViewSummary::aReceber, &ViewSummary::aPagar,
                   &ViewSummary::lucro, &ViewSummary::saldoInicial, &ViewSummary::saldoFinal,
                   &ViewSummary::provisao})
      EXPECT_TRUE(bits(x.*f, y.*f));
    EXPECT_EQ(x.arr, y.arr);
    EXPECT_EQ(x.pendentes, y.pendentes);
    EXPECT_EQ(x.semConta, y.semConta);
    EXPECT_EQ(a.pending_entries(m, true), b.pending_entries(m, true));
    EXPECT_EQ(a.month_entries(m), b.month_entries(m));
    EXPECT_EQ(a.month_settlements(m), b.month_settlements(m));
    const auto ia = a.card_invoices(m), ib = b.card_invoices(m);
    // Fatal, since the loop indexes both lists by the size of the first; a mismatch also ends the
    // comparison of later months.
    ASSERT_EQ(ia.size(), ib.size());
    for (std::size_t i = 0; i < ia.size(); ++i) EXPECT_TRUE(bits(ia[i], ib[i]));
    const auto da = a.card_dues(m), db = b.card_dues(m);
    ASSERT_EQ(da.size(), db.size());
    for (std::size_t i = 0; i < da.size(); ++i)
      EXPECT_TRUE(bits(da[i].total, db[i].total) && da[i].month_purchases == db[i].month_purchases);
    const auto ma = a.account_months(m), mb = b.account_months(m);
    ASSERT_EQ(ma.size(), mb.size());
    for (std::size_t i = 0; i < ma.size(); ++i)
      EXPECT_TRUE(bits(ma[i].entradas, mb[i].entradas) && bits(ma[i].saidas, mb[i].saidas) &&
                  bits(ma[i].balance, mb[i].balance));
  }
  const int id = a.entries().column("id");
  // Entry numbers from the first view are valid in the second because same_table has matched the
  // row counts.
  for (LedgerView::Index e = 0; e < a.entries().size(); ++e) {
    EXPECT_TRUE(bits(a.remaining(e), b.remaining(e)));
    EXPECT_TRUE(bits(a.remaining(e, "2026-09-15"), b.remaining(e, "2026-09-15")));
    EXPECT_EQ(a.entry_settlements(e, false), b.entry_settlements(e, false));
    const Field f = a.entries().at(e, id);
    // Lookup by id takes text, so a row whose id is not text skips it.
    if (f.is_text()) {
      EXPECT_EQ(a.find_entry(f.text), b.find_entry(f.text));
    }
  }
  const int acc = a.accounts().column("id");
  for (std::size_t i = 0; i < a.accounts().size(); ++i) {
    const Field f = a.accounts().at(i, acc);
    if (!f.is_text()) continue;
    EXPECT_EQ(a.find_account(f.text), b.find_account(f.text));
    EXPECT_TRUE(bits(a.account_balance(f.text, "2026-10-31"), b.account_balance(f.text, "2026-10-31")));
  }
}

}  // namespace valtemo::test
