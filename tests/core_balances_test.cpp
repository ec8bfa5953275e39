/*
 * Checks how the store derives an account's balance from opening amounts, entries, settlements and
 * adjustments, and how adjusting and transferring write to the ledger. The tests share a fixture
 * that seeds a fresh ledger through helpers and the store itself, then ask for balances at chosen
 * dates. The expected figures build on that seed's 1375.00, so a change to the seed shifts nearly
 * all of them. Refusal tests compare a snapshot taken before the calls with one taken after, to
 * prove that a failed call leaves no trace. Balances are compared as exact doubles, which works
 * because results come back rounded to the cent.
 */
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/errors.h"
#include "core/store.h"
#include "ledger_fixture.h"

namespace valtemo {
namespace {

// The account of the worked example: opening 1000.00 from 2026-09-01, an income paid
// directly, a card purchase paid (which moves nothing), a settled expense and an adjustment.
class Balances : public test::Ledger {
 protected:
  Balances() {
    conta = account("Banco", 1000.0, "2026-09-01");
    entry("2026-09", "2026-09-05", "entrada", 500.0, "Pago", conta);
    entry("2026-09", "2026-09-06", "saida", 200.0, "Pago", conta, "cartao1");
    expense = entry("2026-09", "2026-09-10", "saida", 100.0, "Pendente", conta);
    // The account loses 105.00 here, the 100.00 plus the last argument's 5.00, so the seed ends at
    // 1000 + 500 - 105 - 20 = 1375.00.
    store.settle(expense, "2026-09-10", conta, 100.0, 0.0, 5.0);
    adjustment(conta, "2026-09-15", -20.0);
  }
  std::string conta, expense;
};

TEST_F(Balances, WorkedExample) {
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1375.0);
  // On the 8th only the opening and the income count: 1000 + 500. The card purchase of the 6th is
  // already paid, yet takes nothing off.
  EXPECT_EQ(store.account_balance(conta, "2026-09-08"), 1500.0);
  // The day before the opening date even the opening amount is left out. An unknown account also
  // gives 0.0 instead of an error.
  EXPECT_EQ(store.account_balance(conta, "2026-08-31"), 0.0);
  EXPECT_EQ(store.account_balance(conta), 1375.0);
  EXPECT_EQ(store.account_balance("nenhuma", "2026-09-30"), 0.0);
}

TEST_F(Balances, CardPurchaseMovesTheAccountOnlyWhenSettled) {
  std::string card = entry("2026-09", "2026-09-07", "saida", 80.0, "Pendente", "", "cartao1");
  // The settlement's date decides, not the entry's: the purchase is from September, but the 80.00
  // leaves in October, so the September balance stays at 1375.00.
  store.settle(card, "2026-10-05", conta, 80.0);
  EXPECT_EQ(store.account_balance(conta, "2026-10-31"), 1295.0);
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1375.0);
}

TEST_F(Balances, ReversalAddsTheMoneyBack) {
  const std::string sid = store.entry_settlements(expense)[0].get("id").as_text();
  store.reverse_settlement(sid, "erro");
  // The whole 105.00 returns, not just the 100.00 of the entry: 1375 + 105 = 1480. On the 10th the
  // adjustment of -20.00 is still ahead, hence 1500.
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1480.0);
  EXPECT_EQ(store.account_balance(conta, "2026-09-10"), 1500.0);
}

TEST_F(Balances, PaidThroughSettlementsCountsOnlyThem) {
  // The settled expense is "Pago" now, yet its own 100.00 never counted: only the 105.00.
  EXPECT_EQ(entry_row(expense).get("status").as_text(), "Pago");
  // A paid entry with a reversed settlement only counts nowhere either.
  std::string e = entry("2026-09", "2026-09-02", "entrada", 70.0, "Pago", conta);
  // The mere presence of a settlement, even a reversed one, stops the entry's own amount from
  // counting; otherwise the balance would be 1445.00.
  settlement(e, "2026-09-02", conta, 70, 70, "Estornada");
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1375.0);
}

TEST_F(Balances, SettlementMovesOnlyItsOwnAccount) {
  std::string outra = account("Outra", 0.0);
  std::string e = entry("2026-09", "2026-09-02", "entrada", 70.0, "Pendente", conta);
  // The entry names one account and the settlement another. The money follows the settlement, so
  // the 70.00 shows in the second account and in the total, 1375 + 70.
  store.settle(e, "2026-09-03", outra, 70.0);
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1375.0);
  EXPECT_EQ(store.account_balance(outra, "2026-09-30"), 70.0);
  EXPECT_EQ(store.total_balance("2026-09-30"), 1445.0);
}

TEST_F(Balances, SettlementOfADeletedEntryCountsNowhere) {
  store.remove("lancamentos", "id", expense);
  // Removing the entry takes its settlement's 105.00 out of the sum, giving the same 1480.00 as a
  // reversal.
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1480.0);
}

TEST_F(Balances, EmptyReferenceAndNoCutOff) {
  // With no start date given, the opening 10.00 counts at any reference date, even in 1989.
  std::string caixa = account("Caixa", 10.0);
  entry("1990-01", "1990-01-01", "entrada", 1.0, "Pago", caixa);
  entry("2099-01", "2099-01-01", "saida", 2.0, "Pago", caixa);
  // Amounts of 1, 2, 4 and 8 make each wrongly counted entry show up as a different balance. Only
  // the paid ones count: 10 + 1 - 2 = 9.
  entry("2099-01", "2099-01-01", "saida", 4.0, "Pendente", caixa);
  entry("2099-01", "2099-01-01", "saida", 8.0, "Cancelado", caixa);
  EXPECT_EQ(store.account_balance(caixa, "1989-12-31"), 10.0);
  EXPECT_EQ(store.account_balance(caixa, "2026-01-01"), 11.0);
  EXPECT_EQ(store.account_balance(caixa), 9.0);
  // An empty date means no cut-off, just like leaving the argument out, so the 2099 expense is
  // included.
  EXPECT_EQ(store.account_balance(caixa, ""), 9.0);
}

TEST_F(Balances, TotalIncludesAccountsNotStartedYet) {
  account("Futura", 500.0, "2026-12-01");
  // An account enters the total from its start date on, that day included: its 500.00 is absent in
  // September and present on 2026-12-01.
  EXPECT_EQ(store.total_balance("2026-09-30"), 1375.0);
  EXPECT_EQ(store.total_balance("2026-12-01"), 1875.0);
  store.con().exec("DELETE FROM contas");
  EXPECT_EQ(store.total_balance(), 0.0);
}

TEST_F(Balances, BalancesAreRoundedToTheCent) {
  std::string c = account("Centavos", 0.1);
  adjustment(c, "2026-01-01", 0.2);
  adjustment(c, "2026-01-01", 0.001);
  // The raw sum is about 0.301, and even 0.1 + 0.2 alone is not exactly 0.3 in binary, so this
  // equality holds only if the result is rounded.
  EXPECT_EQ(store.account_balance(c), 0.3);
}

TEST_F(Balances, AdjustBooksTheDifference) {
  auto before = snapshot();
  EXPECT_EQ(store.adjust_account(conta, 1375.0, "30/09/2026"), 0.0);
  // A difference of 0.004 is under half a cent and rounds to zero, so no row is written, as the
  // snapshot confirms.
  EXPECT_EQ(store.adjust_account(conta, "1375.004", "30/09/2026"), 0.0);
  EXPECT_EQ(snapshot(), before);

  EXPECT_EQ(store.adjust_account(conta, "1500.00", "30/09/2026", "Ajuste manual de saldo"), 125.0);
  // Relies on the newest adjustment coming last. The row holds the difference, 1500 - 1375 = 125,
  // not the target balance, and the typed date is stored in year-month-day form.
  Row a = store.all("ajustes_contas").back();
  EXPECT_EQ(a.get("contaId").as_text(), conta);
  EXPECT_EQ(a.get("data").as_text(), "2026-09-30");
  EXPECT_EQ(a.get("valor").as_real(), 125.0);
  EXPECT_EQ(a.get("descricao").as_text(), "Ajuste manual de saldo");
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1500.0);
  // Works from the balance the previous adjustment left: 1400 - 1500 = -100. Without a description
  // a default one is stored.
  EXPECT_EQ(store.adjust_account(conta, 1400, "2026-09-30"), -100.0);
  EXPECT_EQ(store.all("ajustes_contas").back().get("descricao").as_text(), "Conciliação de saldo");
}

TEST_F(Balances, AdjustRefusals) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Value account, balance, when;
    const char* message;
  };
  // Cases with two faults pin the order of the checks: the date is refused before the unknown
  // account, and the unknown account before the balance "abc" is read as a number.
  const Case cases[] = {
      {"date first", Value("nenhuma"), Value(1.0), Value("31/02/2026"),
       "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"unknown account", Value("nenhuma"), Value("abc"), Value("2026-09-30"),
       "Conta não encontrada."},
      {"infinite", Value(conta), Value(inf), Value("2026-09-30"), INVALID_NUMBER},
      {"NaN", Value(conta), Value(nan), Value("2026-09-30"), INVALID_NUMBER},
      {"NaN text", Value(conta), Value("nan"), Value("2026-09-30"), INVALID_NUMBER},
  };
  auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      store.adjust_account(c.account, c.balance, c.when);
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Text that is no number raises a different error type from "nan", which does convert and is
  // then refused as a value.
  EXPECT_THROW(store.adjust_account(conta, "mil", "2026-09-30"), ConversionError);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Balances, TransferWritesAPair) {
  std::string outra = account("Outra", 0.0);
  store.transfer(conta, outra, 300.5, "30/09/2026");
  Rows adj = store.all("ajustes_contas");
  // The seed's own adjustment is row 0, so the transfer's rows are 1 for the origin and 2 for the
  // destination.
  ASSERT_EQ(adj.size(), 3u);
  EXPECT_EQ(adj[1].get("contaId").as_text(), conta);
  EXPECT_EQ(adj[1].get("valor").as_real(), -300.5);
  EXPECT_EQ(adj[2].get("contaId").as_text(), outra);
  EXPECT_EQ(adj[2].get("valor").as_real(), 300.5);
  EXPECT_EQ(adj[1].get("descricao"), adj[2].get("descricao"));
  EXPECT_EQ(adj[1].get("descricao").as_text().rfind("Transferência ", 0), 0u);
  EXPECT_EQ(adj[1].get("descricao").as_text().size(), std::string("Transferência ").size() + 16);
  EXPECT_EQ(adj[1].get("data").as_text(), "2026-09-30");
  EXPECT_EQ(store.account_balance(conta, "2026-09-30"), 1074.5);
  EXPECT_EQ(store.account_balance(outra, "2026-09-30"), 300.5);
}

TEST_F(Balances, TransferRefusals) {
  std::string outra = account("Outra", 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* pair = "Selecione duas contas diferentes e um valor positivo.";
  struct Case {
    const char* name;
    Value from, to, value, when;
    const char* message;
  };
  // NaN is refused as not being a positive value, while infinity passes that check and is stopped
  // by the balance. 1375.01 is one cent more than the account holds.
  const Case cases[] = {
      {"bad date", Value(conta), Value(outra), Value(1.0), Value("32/01/2026"),
       "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"same account", Value(conta), Value(conta), Value(1.0), Value("2026-09-30"), pair},
      {"unknown origin", Value("x"), Value(outra), Value(1.0), Value("2026-09-30"), pair},
      {"unknown destination", Value(conta), Value("x"), Value(1.0), Value("2026-09-30"), pair},
      {"zero", Value(conta), Value(outra), Value(0.0), Value("2026-09-30"), pair},
      {"NaN", Value(conta), Value(outra), Value(nan), Value("2026-09-30"), pair},
      {"over the balance", Value(conta), Value(outra), Value(1375.01), Value("2026-09-30"),
       "Saldo insuficiente na conta de origem."},
      {"infinite", Value(conta), Value(outra), Value(inf), Value("2026-09-30"),
       "Saldo insuficiente na conta de origem."},
  };
  auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      store.transfer(c.from, c.to, c.value, c.when);
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(store.transfer(conta, outra, "dez", "2026-09-30"), ConversionError);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Balances, FailedTransferWritesNeitherRow) {
  std::string outra = account("Outra", 0.0);
  // The destination's row fails after the origin's was written.
  store.con().exec(
      "CREATE TRIGGER falha BEFORE INSERT ON ajustes_contas WHEN NEW.valor > 0 "
      "BEGIN SELECT RAISE(ABORT,'falha'); END");
  // Taken after the trigger and the second account exist, so equality later means the origin's row
  // of -10.00 was rolled back with the failed one.
  auto before = snapshot();
  EXPECT_THROW(store.transfer(conta, outra, 10.0, "2026-09-30"), SQLite::Exception);
  EXPECT_EQ(snapshot(), before);
}

// A typed balance or transfer stops at a trillion reais either way; a balance a backup
// brought beyond it is kept, and can still be brought back within it.
TEST_F(Balances, AmountsBeyondATrillionAreRefused) {
  const std::string rica = account("Rica", 5e12);
  auto before = snapshot();
  const char* too_large = "O valor máximo é R$ 1.000.000.000.000,00.";
  // The limit is tested one cent beyond on both sides. The transfer starts from an account holding
  // 5e12, so it cannot be refused for lack of funds and must hit the limit.
  const std::function<void()> calls[] = {
      [&] { store.adjust_account(conta, 1e12 + 0.01, "2026-09-30"); },
      [&] { store.adjust_account(conta, -1e12 - 0.01, "2026-09-30"); },
      [&] { store.adjust_account(conta, "1e300", "2026-09-30"); },
      [&] { store.save_account(rica, {{"nome", "Rica"}}, 4e12, 5e12, "2026-09-30", "x"); },
      [&] { store.transfer(rica, conta, 2e12, "2026-09-30"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), too_large);
    }
  }
  EXPECT_EQ(snapshot(), before);
  // Untouched, the stored balance stays; typed within the limit, it is adjusted to.
  EXPECT_EQ(store.save_account(rica, {{"nome", "Rica 2"}}, 5e12, 5e12, "2026-09-30", "x"), 0.0);
  // The limit binds the typed balance, not the difference booked: going from 5e12 to -1e12 writes
  // -6e12. The next line shows that exactly 1e12 is still accepted.
  EXPECT_EQ(store.adjust_account(rica, -1e12, "2026-09-30"), -6e12);
  EXPECT_EQ(store.adjust_account(conta, 1e12, "2026-09-30"), 1e12 - 1375.0);

  // A balance that no longer is a number cannot be adjusted: nothing is booked.
  const std::string infinita = account("Infinita", 1e308);
  // Each amount fits in a double, but their sum, 2e308, exceeds the largest one (about 1.8e308)
  // and becomes infinite, leaving no difference to book even for a target of zero.
  adjustment(infinita, "2026-09-01", 1e308);
  before = snapshot();
  try {
    store.adjust_account(infinita, 0.0, "2026-09-30");
    ADD_FAILURE() << "accepted";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(),
                 "O saldo atual desta conta é grande demais para ser calculado, e o ajuste não "
                 "foi registrado.");
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace valtemo
