/*
 * Checks the figures a Store derives for a month: totals, amounts paid and received, open entries,
 * and balances before and after. The first tests build tiny ledgers around one account with 1000.0
 * and compare with sums worked out by hand. The last one fills the store with random ledgers and
 * holds each answer against a separate reference calculation, bit for bit. Throughout, an entry's
 * total belongs to its mes, a settlement to the month of its date, and balances follow dates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/errors.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/values.h"
#include "ledger_fixture.h"
#include "ledger_oracle.h"
#include "random_ledger.h"

namespace valtemo {
namespace {

using test::same;

// Bit equality, so -0.0 against 0.0 or a last-digit difference shows.
void expect_same(const Summary& got, const Summary& want, const std::string& m) {
  SCOPED_TRACE(m);
  test::expect_same_summary(got, want);
}

// ---------------------------------------------------------------------------------------

class SummaryTest : public test::Ledger {
 protected:
  // The account has no start date, so its 1000.0 is part of the opening balance of whichever month
  // a test asks for.
  SummaryTest() { conta = account("Banco", 1000.0); }
  std::string conta;
};

TEST_F(SummaryTest, EmptyMonthStillShowsEarlierOpenItems) {
  entry("2026-08", "2026-08-10", "saida", 40.0, "Pendente", conta);
  entry("2026-08", "2026-08-10", "entrada", 15.0, "Pendente", conta);
  Summary s = store.summary("2026-09");
  EXPECT_EQ(s.entradas, 0.0);
  EXPECT_EQ(s.saidas, 0.0);
  EXPECT_EQ(s.recebido, 0.0);
  EXPECT_EQ(s.pago, 0.0);
  EXPECT_EQ(s.lucro, 0.0);
  EXPECT_EQ(s.semConta, 0);
  // arr holds the month's own entries, while pendentes also takes in what is still open from
  // earlier months.
  EXPECT_TRUE(s.arr.empty());
  EXPECT_EQ(s.pendentes.size(), 2u);
  EXPECT_EQ(s.aPagar, 40.0);
  EXPECT_EQ(s.aReceber, 15.0);
  EXPECT_EQ(s.saldoInicial, 1000.0);
  EXPECT_EQ(s.saldoFinal, 1000.0);
  // The final balance plus what is to be received, less what is to be paid: 1000 + 15 - 40 = 975.
  EXPECT_EQ(s.provisao, 975.0);
}

TEST_F(SummaryTest, SettlementCountsInTheMonthOfItsDate) {
  std::string sep = entry("2026-09", "2026-09-10", "saida", 100.0, "Pendente", conta);
  // The date is day/month/year, so 5 October. September keeps the expense of 100 in saidas and
  // still shows it as open; October has it as paid and ends at 1000 - 100 = 900.
  store.settle(sep, "05/10/2026", conta, 100.0);
  Summary s9 = store.summary("2026-09");
  ASSERT_EQ(s9.pendentes.size(), 1u);
  EXPECT_EQ(s9.pendentes[0].get("id").as_text(), sep);
  EXPECT_EQ(s9.aPagar, 100.0);
  EXPECT_EQ(s9.pago, 0.0);
  EXPECT_EQ(s9.saidas, 100.0);
  EXPECT_EQ(s9.saldoFinal, 1000.0);
  Summary s10 = store.summary("2026-10");
  EXPECT_EQ(s10.pago, 100.0);
  EXPECT_TRUE(s10.pendentes.empty());
  EXPECT_EQ(s10.saldoInicial, 1000.0);
  EXPECT_EQ(s10.saldoFinal, 900.0);
}

TEST_F(SummaryTest, LastDayCountsNextFirstDayDoesNot) {
  std::string a = entry("2026-09", "2026-09-10", "entrada", 10.0, "Pendente", conta);
  std::string b = entry("2026-09", "2026-09-10", "entrada", 20.0, "Pendente", conta);
  // The two dates lie on either side of the month's end: 30 September belongs to September, 1
  // October to the next month.
  settlement(a, "2026-09-30", conta, 10, 10);
  settlement(b, "2026-10-01", conta, 20, 20);
  EXPECT_EQ(store.summary("2026-09").recebido, 10.0);
  EXPECT_EQ(store.summary("2026-10").recebido, 20.0);
}

TEST_F(SummaryTest, LeapFebruaryEndsOnThe29th) {
  std::string a = entry("2024-02", "2024-02-10", "entrada", 10.0, "Pendente", conta);
  // Settles 4 of 10 on the leap day, so 6 stays open and the balance is 1004. If February ended on
  // the 28th, nothing would count as received.
  settlement(a, "2024-02-29", conta, 4, 4);
  Summary s = store.summary("2024-02");
  EXPECT_EQ(s.recebido, 4.0);
  EXPECT_EQ(s.aReceber, 6.0);
  EXPECT_EQ(s.saldoFinal, 1004.0);
}

TEST_F(SummaryTest, OlderEntrySettledLaterStaysOpenWhileSomethingRemains) {
  std::string aug = entry("2026-08", "2026-08-10", "entrada", 50.0, "Pendente", conta);
  settlement(aug, "2026-10-05", conta, 30, 30);
  Summary s10 = store.summary("2026-10");
  EXPECT_EQ(s10.recebido, 30.0);
  ASSERT_EQ(s10.pendentes.size(), 1u);
  EXPECT_EQ(s10.aReceber, 20.0);
  settlement(aug, "2026-10-20", conta, 20, 20);
  EXPECT_TRUE(store.summary("2026-10").pendentes.empty());
  // Both settlements are dated October, so September, looked at afterwards, still shows the full
  // 50 as open. Later payments do not rewrite an earlier month.
  EXPECT_EQ(store.summary("2026-09").aReceber, 50.0);
}

TEST_F(SummaryTest, PaidDirectlyCountsInItsOwnMonthWhateverItsDate) {
  // Paid without any settlement, and with a mes that differs from the month of its date. The
  // received amount goes by mes.
  entry("2026-09", "2026-07-01", "entrada", 80.0, "Pago", conta);
  Summary s = store.summary("2026-09");
  EXPECT_EQ(s.recebido, 80.0);
  EXPECT_EQ(s.entradas, 80.0);
  EXPECT_TRUE(s.pendentes.empty());
  // The balance follows the entry's own date, so July holds it already.
  EXPECT_EQ(s.saldoInicial, 1080.0);
}

TEST_F(SummaryTest, ReversedAndCancelledCountNowhere) {
  std::string a = entry("2026-09", "2026-09-10", "saida", 10.0, "Pendente", conta);
  // A reversed settlement counts as if it had not been made: nothing is paid and the entry is open
  // again with its full 10.
  settlement(a, "2026-09-12", conta, 10, 10, "Estornada");
  entry("2026-09", "2026-09-10", "saida", 99.0, "Cancelado");
  entry("2026-09", "2026-09-10", "entrada", 98.0, "Cancelado", conta);
  Summary s = store.summary("2026-09");
  EXPECT_EQ(s.pago, 0.0);
  EXPECT_EQ(s.saidas, 10.0);
  EXPECT_EQ(s.entradas, 0.0);
  EXPECT_EQ(s.arr.size(), 1u);
  EXPECT_EQ(s.pendentes.size(), 1u);
  EXPECT_EQ(s.semConta, 0);
  EXPECT_EQ(s.aPagar, 10.0);
}

TEST_F(SummaryTest, OpeningBalanceOfAccountsStartingInTheMonth) {
  // An account that starts on the 1st is already in the opening balance, 1000 + 300 = 1300. One
  // that starts on the 15th joins only the final one, 1350, which is also October's opening.
  account("Nova", 300.0, "2026-09-01");
  account("Meio", 50.0, "2026-09-15");
  Summary s9 = store.summary("2026-09");
  EXPECT_EQ(s9.saldoInicial, 1300.0);
  EXPECT_EQ(s9.saldoFinal, 1350.0);
  EXPECT_EQ(store.summary("2026-10").saldoInicial, 1350.0);
  EXPECT_EQ(store.summary("2026-08").saldoInicial, 1000.0);
  auto ob = store.opening_balances({"2026-08", "2026-09", "2026-10"});
  EXPECT_EQ(ob, (std::map<std::string, double>{
                    {"2026-08", 1000.0}, {"2026-09", 1300.0}, {"2026-10", 1350.0}}));
  EXPECT_TRUE(store.opening_balances({}).empty());
}

TEST_F(SummaryTest, PriorOnlyLeavesTheMonthOut) {
  std::string aug = entry("2026-08", "2026-08-10", "saida", 5.0, "Pendente");
  entry("2026-09", "2026-09-10", "saida", 7.0, "Pendente");
  entry("2026-10", "2026-10-10", "saida", 9.0, "Pendente");
  // The true asks only for months before the given one. By default the month itself is included,
  // which makes August and September; October stays out either way.
  auto prior = store.pending_entries("2026-09", true);
  ASSERT_EQ(prior.size(), 1u);
  EXPECT_EQ(prior[0].get("id").as_text(), aug);
  EXPECT_EQ(store.pending_entries("2026-09").size(), 2u);
  // Full rows, as the generic reads give them.
  EXPECT_EQ(prior[0], entry_row(aug));
}

TEST_F(SummaryTest, PaidWithoutAccountOrCardCountsInSemConta) {
  std::string a = entry("2026-09", "2026-09-10", "saida", 10.0, "Pendente", "", "");
  store.settle(a, "2026-09-11", conta, 10.0);  // now "Pago" through a settlement
  entry("2026-09", "2026-09-10", "saida", 10.0, "Pago", Value(), Value());
  entry("2026-09", "2026-09-10", "saida", 10.0, "Pago", "", "cartao");
  Summary s = store.summary("2026-09");
  // The entry's own fields decide: the first still has no account although its settlement names
  // one, and the second has nulls in place of empty text. The third has a card and is not counted.
  EXPECT_EQ(s.semConta, 2);
  EXPECT_EQ(s.pago, 30.0);
}

TEST_F(SummaryTest, PlainSumsAndRoundedSums) {
  entry("2026-09", "2026-09-10", "entrada", 0.1, "Pago", conta);
  entry("2026-09", "2026-09-10", "entrada", 0.2, "Pago", conta);
  Summary s = store.summary("2026-09");
  // Totals are plain sums, so 0.1 + 0.2 stays slightly above 0.3, while recebido is rounded to
  // exactly 0.3. Rounding the totals, or leaving recebido unrounded, would fail here.
  EXPECT_EQ(s.entradas, 0.1 + 0.2);
  EXPECT_GT(s.entradas, 0.3);
  EXPECT_EQ(s.recebido, 0.3);
  EXPECT_EQ(s.lucro, 0.1 + 0.2);
}

TEST_F(SummaryTest, MalformedMonthKeysFail) {
  // A numeric month outside 1 to 12 is a FormatError; a part that is not a number is a
  // ConversionError.
  EXPECT_THROW(store.summary("2026-13"), FormatError);
  EXPECT_THROW(store.summary("2026-00"), FormatError);
  EXPECT_THROW(store.summary("abcd-01"), ConversionError);
  EXPECT_THROW(store.pending_entries("2026-x"), ConversionError);
  // One bad key fails the whole call, even after a good one.
  EXPECT_THROW(store.opening_balances({"2026-01", "2026"}), ConversionError);
}

TEST_F(SummaryTest, DayBeforeJanuaryIsTheLastOfDecember) {
  // The opening balance runs up to the day before the month, which for January means stepping back
  // a year: 1000 + 7 = 1007.
  entry("2025-12", "2025-12-31", "entrada", 7.0, "Pago", conta);
  EXPECT_EQ(store.summary("2026-01").saldoInicial, 1007.0);
}

// ---------------------------------------------------------------------------------------
// Randomised ledgers: the one-pass answers against the reference.

class FastVsReference : public test::RandomLedger {};

TEST_F(FastVsReference, RandomLedgersGiveTheSameDoubles) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    // The fixture is reused for all seeds, so its rows are cleared first, and the remembered ids
    // with them; otherwise the next ledger could refer to rows that no longer exist.
    for (const char* t : {"contas", "lancamentos", "baixas", "ajustes_contas"})
      store.con().exec(std::string("DELETE FROM ") + t);
    ids.clear();
    store.transaction([&] { build_random_ledger(seed); });  // one commit, not hundreds
    // Built only after the ledger is committed, so it and the store answer from the same rows.
    const test::Oracle ref(store);

    // Every month the rows fall in, and one on each side.
    std::vector<std::string> months = {"2024-12"};
    for (int y = 2025; y <= 2026; ++y)
      for (int m = 1; m <= 12; ++m) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
        months.push_back(buf);
      }
    months.push_back("2027-01");
    auto opening = store.opening_balances(months);
    for (const std::string& m : months) {
      // Adding doubles in another order can change the last digit, so equal bits demand more than
      // equal amounts.
      expect_same(store.summary(m), ref.summary(m), m);
      EXPECT_TRUE(same(opening.at(m), ref.opening_balance(m))) << m;
      EXPECT_TRUE(store.pending_entries(m, true) == ref.pending_entries(m, true)) << m;
    }
    // Each account and the overall total are checked at several cut-off dates, among them two
    // neighbouring days, where an error of one day in the limit would show.
    for (const Row& c : store.all("contas"))
      for (const std::string through :
           {"", "2025-03-31", "2025-09-14", "2025-09-15", "2026-12-31"}) {
        SCOPED_TRACE(through);
        EXPECT_TRUE(same(store.account_balance(c.get("id"), through),
                         ref.account_balance(c.get("id"), through)));
        EXPECT_TRUE(same(store.total_balance(through), ref.total_balance(through)));
      }
  }
}

}  // namespace
}  // namespace valtemo
