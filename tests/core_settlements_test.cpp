/*
 * Checks the settlements of an entry: recording one, the open amount left after it, and reversing
 * it. The fixture gives each case an account and a pending entry of 100, and cases either go
 * through settle() and reverse_settlement() or write records directly to reach states those calls
 * refuse. Results are read back from the tables, since a settlement also changes the entry's
 * status and may add a month row. The refusal and failure cases compare a snapshot taken before
 * with one taken after, to show that nothing was written.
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

class Settlements : public test::Ledger {
 protected:
  // The account comes first because the entry is linked to its id. The entry is an expense of
  // 2026-09, not yet paid.
  Settlements() {
    conta = account("Banco", 0.0);
    id = entry("2026-09", "2026-09-10", "saida", 100.0, "Pendente", conta);
  }
  // Reads the row again on each call, so a status changed by settle() or a direct UPDATE is seen;
  // a Row kept from earlier would still hold the old values.
  Row e() { return entry_row(id); }
  std::string status() { return e().get("status").as_text(); }
  // Relies on all() giving the rows in the order they were inserted, and needs at least one
  // settlement: back() of an empty list is undefined.
  Row last_settlement() { return store.all("baixas").back(); }

  std::string conta, id;
};

TEST_F(Settlements, PartialThenFullSettlement) {
  EXPECT_EQ(store.remaining(e()), 100.0);
  // Returns what is still open, 100 - 40 = 60. The entry stays pending until that reaches zero,
  // and the typed date is stored in its ISO form.
  EXPECT_EQ(store.settle(id, "15/09/2026", conta, 40.0), 60.0);
  Row s = last_settlement();
  EXPECT_EQ(s.get("valor").as_real(), 40.0);
  EXPECT_EQ(s.get("saldoAntes").as_real(), 100.0);
  EXPECT_EQ(s.get("saldoDepois").as_real(), 60.0);
  EXPECT_EQ(s.get("data").as_text(), "2026-09-15");
  EXPECT_EQ(s.get("status").as_text(), "Ativa");
  EXPECT_EQ(s.get("usuario").as_text(), "Usuário");
  EXPECT_EQ(s.get("motivoEstorno").as_text(), "");
  EXPECT_EQ(s.get("lancamentoId").as_text(), id);
  EXPECT_EQ(status(), "Pendente");

  // The amounts are principal, discount, interest and two further charges. The money moved is 60 +
  // 2.5 + 1 + 0.5 = 64, but only principal and discount lower the open amount, so 60 closes the
  // entry.
  EXPECT_EQ(store.settle(id, "2026-09-20", conta, 60.0, 0.0, 2.5, 1.0, 0.5, "  juros  "), 0.0);
  s = last_settlement();
  EXPECT_EQ(s.get("valor").as_real(), 64.0);
  EXPECT_EQ(s.get("juros").as_real(), 2.5);
  EXPECT_EQ(s.get("observacao").as_text(), "juros");
  EXPECT_EQ(s.get("saldoAntes").as_real(), 60.0);
  EXPECT_EQ(s.get("saldoDepois").as_real(), 0.0);
  EXPECT_EQ(status(), "Pago");
  EXPECT_EQ(store.remaining(e()), 0.0);
  EXPECT_EQ(store.entry_settlements(id).size(), 2u);
}

TEST_F(Settlements, AmountsAreRoundedBeforeTheChecks) {
  // Compared as typed, 100.004 would be over the open 100; rounded to 100.00 first, it fits.
  EXPECT_EQ(store.settle(id, "15/09/2026", conta, 100.004), 0.0);
  EXPECT_EQ(last_settlement().get("principal").as_real(), 100.0);
}

TEST_F(Settlements, RoundingIsToTheNearestHundredthOfTheExactDouble) {
  // Each held slightly below its decimal text, so each goes down.
  store.con().exec("UPDATE lancamentos SET valor=1000");
  struct Case {
    double in, out;
  };
  // 2.675, 1.115 and 0.615 are held just below the half, so they go down. 0.125 and 0.375 are held
  // exactly, halfway between two hundredths, and go to the even one: 0.12 and 0.38.
  for (Case c : {Case{0.125, 0.12}, Case{2.675, 2.67}, Case{1.115, 1.11}, Case{0.615, 0.61},
                 Case{0.375, 0.38}}) {
    SCOPED_TRACE(c.in);
    store.settle(id, "15/09/2026", conta, c.in, 0.0, c.in);
    Row s = last_settlement();
    EXPECT_EQ(s.get("principal").as_real(), c.out);
    EXPECT_EQ(s.get("juros").as_real(), c.out);
    // Each amount is rounded by itself and then added: 0.125 twice gives 0.12 + 0.12 = 0.24, not
    // the 0.25 of a sum rounded at the end.
    EXPECT_EQ(s.get("valor").as_real(), c.out + c.out);
  }
}

TEST_F(Settlements, RefusalsInTheirOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  month("2026-08", 1);
  std::string cancelled = entry("2026-09", "2026-09-01", "saida", 50.0, "Cancelado", conta);
  // Marked as paid with no settlement record behind it, which is what the "paid directly" refusal
  // is about.
  std::string paid = entry("2026-09", "2026-09-01", "saida", 50.0, "Pago", conta);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  auto settle = [&](const Value& entry, const Value& when, const Value& acc, const Value& p,
                    const Value& d = 0, const Value& j = 0, const Value& m = 0, const Value& x = 0,
                    std::string_view obs = {}) {
    // The call runs later, in the loop, so the arguments are captured by copy: the references
    // would point to temporaries that are gone by then. obs stays a view, which is enough for the
    // literals passed here.
    return [=, this] { store.settle(entry, when, acc, p, d, j, m, x, obs); };
  };
  // The early cases also break the rules checked after theirs, so the message shows which check
  // comes first: the missing entry has a bad date, an unknown account and a negative amount too.
  // The closed month is that of the payment date, not the entry's. -0.001 is refused although it
  // would round to zero, so the sign is checked before rounding. In "discount over", 60 + 40.01
  // passes 100 only as a sum.
  const Case cases[] = {
      {"missing entry", settle("nada", "xx", "nada", -1), "Lançamento inexistente ou cancelado."},
      {"cancelled entry", settle(cancelled, "xx", "nada", -1),
       "Lançamento inexistente ou cancelado."},
      {"paid directly", settle(paid, "xx", "nada", -1),
       "Este lançamento já foi efetivado. Não registre outra baixa."},
      {"bad date", settle(id, "31/02/2026", "nada", -1),
       "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026)."},
      {"closed month", settle(id, "2026-08-31", "nada", -1),
       "Reabra o mês do pagamento/recebimento para registrar a baixa."},
      {"unknown account", settle(id, "2026-09-01", "nada", -1),
       "Selecione uma conta bancária válida."},
      {"negative", settle(id, "2026-09-01", conta, 10, 0, -0.01),
       "Os valores devem ser positivos ou zero."},
      {"tiny negative", settle(id, "2026-09-01", conta, 10, -0.001),
       "Os valores devem ser positivos ou zero."},
      {"infinite", settle(id, "2026-09-01", conta, inf), "Os valores devem ser positivos ou zero."},
      {"NaN", settle(id, "2026-09-01", conta, 10, 0, 0, nan),
       "Os valores devem ser positivos ou zero."},
      {"NaN text", settle(id, "2026-09-01", conta, 10, 0, 0, 0, "nan"),
       "Os valores devem ser positivos ou zero."},
      {"over the balance", settle(id, "2026-09-01", conta, 100.01),
       "Principal e desconto ultrapassam o saldo pendente."},
      {"discount over", settle(id, "2026-09-01", conta, 60, 40.01),
       "Principal e desconto ultrapassam o saldo pendente."},
      {"nothing", settle(id, "2026-09-01", conta, 0), "Informe um valor ou desconto para a baixa."},
      {"interest alone", settle(id, "2026-09-01", conta, 0, 0, 5),
       "Informe também o valor principal."},
      {"discount, no reason", settle(id, "2026-09-01", conta, 0, 10),
       "Informe o motivo do desconto integral."},
      {"discount, blank reason", settle(id, "2026-09-01", conta, 0, 10, 0, 0, 0, " \t\u00a0 "),
       "Informe o motivo do desconto integral."},
  };
  auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Settlements, UnreadableAmountIsAConversionError) {
  // The discount of -1 would be refused as well, but all amounts are converted before their signs
  // are looked at.
  EXPECT_THROW(store.settle(id, "2026-09-01", conta, "dez", -1), ConversionError);
  EXPECT_TRUE(store.all("baixas").empty());
}

TEST_F(Settlements, DiscountOnlyWithReasonPaysTheEntry) {
  store.con().exec("UPDATE lancamentos SET valor=10");
  // The discount covers the whole 10, so the entry is paid with no money moved. That is allowed
  // only because a reason is given.
  EXPECT_EQ(store.settle(id, "2026-09-01", conta, 0, 10, 0, 0, 0, "acordo"), 0.0);
  EXPECT_EQ(last_settlement().get("valor").as_real(), 0.0);
  EXPECT_EQ(last_settlement().get("desconto").as_real(), 10.0);
  EXPECT_EQ(status(), "Pago");
}

TEST_F(Settlements, EntryPaidThroughSettlementsStillTakesTheChecks) {
  store.settle(id, "2026-09-01", conta, 100);
  EXPECT_EQ(status(), "Pago");
  // An entry paid by settlements is not turned away as paid directly. It goes on to the amount
  // checks with nothing open, where 0.01 is too much and 0 is nothing to record.
  for (auto [p, msg] : {std::pair{0.01, "Principal e desconto ultrapassam o saldo pendente."},
                        std::pair{0.0, "Informe um valor ou desconto para a baixa."}}) {
    try {
      store.settle(id, "2026-09-02", conta, p);
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), msg);
    }
  }
}

TEST_F(Settlements, MonthRowsOfTheSettlementDate) {
  month("2026-09", 1);  // the entry's own month is closed: does not matter
  // The settlement's date decides the month: October is not there yet and gets an open row with a
  // zero balance.
  store.settle(id, "05/10/2026", conta, 10);
  auto m = store.one("meses", "mes", "2026-10");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get("fechado").as_int(), 0);
  EXPECT_EQ(m->get("saldoInicial").as_real(), 0.0);
}

TEST_F(Settlements, CutOffCountsOnlySettlementsUpToIt) {
  store.settle(id, "2026-10-05", conta, 30);
  // The cut-off day itself counts: the 30 paid on 5 October is left out through 30 September and
  // taken off on 5 October.
  EXPECT_EQ(store.remaining(e(), "2026-09-30"), 100.0);
  EXPECT_EQ(store.remaining(e(), "2026-10-05"), 70.0);
  // The check of a settlement dated earlier still sees the later one.
  EXPECT_EQ(store.settle(id, "2026-09-20", conta, 70), 0.0);
  // 100 - 30, with the later settlement counted. Looking only up to 20 September would give 100
  // and let the entry be paid twice over.
  EXPECT_EQ(last_settlement().get("saldoAntes").as_real(), 70.0);
}

TEST_F(Settlements, RemainingRules) {
  std::string paid = entry("2026-09", "2026-09-01", "saida", 50.0, "Pago", conta);
  std::string cancelled = entry("2026-09", "2026-09-01", "saida", 50.0, "Cancelado", conta);
  std::string over = entry("2026-09", "2026-09-01", "entrada", 50.0, "Pendente", conta);
  // Written directly, as settle() refuses a cancelled entry and an amount over the balance.
  settlement(cancelled, "2026-09-02", conta, 10, 10);
  // 40 principal and 20 discount against an amount of 50: the result stops at 0 instead of going
  // to -10.
  settlement(over, "2026-09-02", conta, 40, 40, "Ativa", 20);  // beyond the amount
  std::string paid_reversed = entry("2026-09", "2026-09-01", "saida", 50.0, "Pago", conta);
  settlement(paid_reversed, "2026-09-02", conta, 50, 50, "Estornada");
  EXPECT_EQ(store.remaining(entry_row(paid)), 0.0);
  EXPECT_EQ(store.remaining(entry_row(cancelled)), 0.0);
  EXPECT_EQ(store.remaining(entry_row(over)), 0.0);
  // Paid with a settlement record, none active: the whole amount is open again.
  EXPECT_EQ(store.remaining(entry_row(paid_reversed)), 50.0);
  // By default only active settlements are listed; false brings in the reversed ones.
  EXPECT_EQ(store.entry_settlements(paid_reversed).size(), 0u);
  EXPECT_EQ(store.entry_settlements(paid_reversed, false).size(), 1u);
}

TEST_F(Settlements, ReversalBringsTheAmountBack) {
  store.settle(id, "2026-09-15", conta, 100);
  const std::string sid = last_settlement().get("id").as_text();
  // Returns the amount open after the reversal, here the full 100, and stores the reason without
  // the blanks around it.
  EXPECT_EQ(store.reverse_settlement(sid, "  erro  "), 100.0);
  Row s = *store.one("baixas", "id", sid);
  EXPECT_EQ(s.get("status").as_text(), "Estornada");
  EXPECT_EQ(s.get("motivoEstorno").as_text(), "erro");
  EXPECT_EQ(s.get("usuarioEstorno").as_text(), "Usuário");
  EXPECT_FALSE(s.get("dataEstorno").as_text().empty());
  EXPECT_EQ(status(), "Pendente");
  EXPECT_EQ(store.all("baixas").size(), 1u);  // kept in the history
  try {
    store.reverse_settlement(sid, "de novo");
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Esta baixa não está ativa.");
  }
}

TEST_F(Settlements, ReversingOneOfTwoLeavesTheOther) {
  store.settle(id, "2026-09-15", conta, 60);
  const std::string first = last_settlement().get("id").as_text();
  store.settle(id, "2026-09-16", conta, 40);
  EXPECT_EQ(status(), "Pago");
  EXPECT_EQ(store.reverse_settlement(first, "erro"), 60.0);
  EXPECT_EQ(status(), "Pendente");
  Row other = last_settlement();
  EXPECT_EQ(other.get("status").as_text(), "Ativa");
  // The balances in a record are those of the moment it was made. Reversing the first settlement
  // opens 60 again, yet this one still says 40 before and 0 after.
  EXPECT_EQ(other.get("saldoAntes").as_real(), 40.0);
  EXPECT_EQ(other.get("saldoDepois").as_real(), 0.0);
}

TEST_F(Settlements, ReversalStillCoveredByOthersKeepsPaid) {
  // The entry's amount was lowered after two settlements covered it.
  store.con().exec("UPDATE lancamentos SET valor=60, status='Pago'");
  settlement(id, "2026-09-15", conta, 50, 50);
  // With this one 50 + 20 + 10 = 80 covers the 60. Without it only 50 is left, so 10 opens and the
  // entry goes back to pending.
  std::string b = settlement(id, "2026-09-16", conta, 20, 20, "Ativa", 10);
  EXPECT_EQ(store.reverse_settlement(b, "erro"), 10.0);
  EXPECT_EQ(status(), "Pendente");
  // Now the 50 alone covers the lowered 40, so reversing the extra 5 leaves nothing open and the
  // entry stays paid.
  store.con().exec("UPDATE lancamentos SET valor=40, status='Pago'");
  std::string c = settlement(id, "2026-09-17", conta, 5, 5);
  EXPECT_EQ(store.reverse_settlement(c, "erro"), 0.0);
  EXPECT_EQ(status(), "Pago");
}

TEST_F(Settlements, ReversalRefusalsInTheirOrder) {
  month("2026-08", 1);
  // The record is written directly, so it can lie in a month that is already closed.
  std::string in_closed = settlement(id, "2026-08-20", conta, 10, 10);
  std::string orphan = settlement("sumiu", "2026-09-20", conta, 10, 10);
  std::string reversed = settlement(id, "2026-09-20", conta, 10, 10, "Estornada");
  struct Case {
    const char* name;
    Value sid;
    const char* reason;
    const char* message;
  };
  // The reason is checked before the settlement is looked up: the first two cases use the same
  // unknown id and differ only in the reason. Then come the active status, the month of the
  // settlement and last the entry.
  const Case cases[] = {
      {"blank reason first", Value("nada"), "  ", "Informe o motivo do estorno."},
      {"missing settlement", Value("nada"), "x", "Esta baixa não está ativa."},
      {"already reversed", Value(reversed), "x", "Esta baixa não está ativa."},
      {"closed month", Value(in_closed), "x", "Reabra o mês da baixa antes de estorná-la."},
      {"entry gone", Value(orphan), "x", "Lançamento vinculado não encontrado."},
  };
  auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      store.reverse_settlement(c.sid, c.reason);
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Settlements, ReversingASettlementOfACancelledEntryKeepsItCancelled) {
  std::string sid = settlement(id, "2026-09-20", conta, 40, 40);
  store.con().exec("UPDATE lancamentos SET status='Cancelado'");
  // A cancelled entry has nothing open, so 0 comes back although 40 was reversed, and the status
  // is not set to pending.
  EXPECT_EQ(store.reverse_settlement(sid, "erro"), 0.0);
  EXPECT_EQ(status(), "Cancelado");
  EXPECT_EQ(store.one("baixas", "id", sid)->get("status").as_text(), "Estornada");
}

TEST_F(Settlements, FailedWriteLeavesNothing) {
  // A trigger stands in for a failure in the middle of the transaction.
  store.con().exec(
      "CREATE TRIGGER falha BEFORE UPDATE ON lancamentos BEGIN SELECT RAISE(ABORT,'falha'); END");
  auto before = snapshot();
  // Even a part payment updates the entry's row, which sets off the trigger. The settlement and
  // the new month must go back with it, so all the writes have to share one transaction.
  EXPECT_THROW(store.settle(id, "05/11/2026", conta, 10), SQLite::Exception);
  EXPECT_EQ(snapshot(), before);  // no settlement and no month row for 2026-11

  store.con().exec("DROP TRIGGER falha");
  // Made while no trigger is there, so that a stored settlement exists to reverse; the trigger
  // then comes back to stop the reversal.
  store.settle(id, "2026-09-15", conta, 10);
  const std::string sid = last_settlement().get("id").as_text();
  store.con().exec(
      "CREATE TRIGGER falha BEFORE UPDATE ON lancamentos BEGIN SELECT RAISE(ABORT,'falha'); END");
  before = snapshot();
  EXPECT_THROW(store.reverse_settlement(sid, "erro"), SQLite::Exception);
  EXPECT_EQ(snapshot(), before);  // the settlement is still active
}

// Each settlement amount stops at a trillion reais: an entry of 1e12 settled with interest
// of 1e308 would otherwise store an infinite amount moved.
TEST_F(Settlements, AmountsBeyondATrillionAreRefused) {
  store.con().exec("UPDATE lancamentos SET valor=1e12");
  auto before = snapshot();
  // One cent over the limit, a difference a double can still hold at this size.
  const double big = 1e12 + 0.01;
  // One amount breaks the limit in each row. The principal and discount rows are over the entry's
  // balance too, yet they get the limit's message, so the limit is checked first.
  const Value amounts[][5] = {
      {big, 0, 0, 0, 0}, {10, 0, 1e308, 0, 0}, {10, 0, 0, big, 0}, {10, 0, 0, 0, big},
      {10, big, 0, 0, 0},
  };
  for (const auto& a : amounts) {
    try {
      store.settle(id, "2026-09-15", conta, a[0], a[1], a[2], a[3], a[4], "motivo");
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "O valor máximo é R$ 1.000.000.000.000,00.");
    }
  }
  EXPECT_EQ(snapshot(), before);
  // The limit holds for each amount and not for their sum: three charges of exactly 1e12 are
  // taken, and with the principal they move 4e12 - 1. Only the principal counts against the entry,
  // which leaves 1 open.
  EXPECT_EQ(store.settle(id, "2026-09-15", conta, 1e12 - 1, 0, 1e12, 1e12, 1e12), 1.0);
  EXPECT_EQ(last_settlement().get("valor").as_real(), 4e12 - 1);
}

}  // namespace
}  // namespace valtemo
