// Deleting a month with its entries, and the record editor's save of an account.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "ledger_fixture.h"

namespace valtemo {
namespace {

class Registers : public test::Ledger {};

TEST_F(Registers, RemoveMonthTakesItsEntriesAndItsRecordTogether) {
  month("2026-08", 0);
  month("2026-09", 1);
  const std::string a = entry("2026-08", "2026-08-05", "saida", 10, "Pendente");
  const std::string b = entry("2026-09", "2026-09-05", "saida", 10, "Cancelado");
  const std::string c = entry("2026-09", "2026-09-06", "entrada", 10, "Pago");
  const std::string acc = account("A");
  settlement(b, "2026-09-05", acc, 10, 10);

  // A failure of the second deletion leaves the first undone.
  store.con().exec(
      "CREATE TRIGGER keep BEFORE DELETE ON meses BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(store.remove_month("2026-09"), SQLite::Exception);
  EXPECT_TRUE(store.one("lancamentos", "id", b));
  EXPECT_TRUE(store.one("lancamentos", "id", c));
  EXPECT_TRUE(store.one("meses", "mes", "2026-09"));
  store.con().exec("DROP TRIGGER keep");

  // A closed month goes too; its settlements stay; other months are untouched.
  store.remove_month("2026-09");
  EXPECT_FALSE(store.one("meses", "mes", "2026-09"));
  EXPECT_FALSE(store.one("lancamentos", "id", b));
  EXPECT_FALSE(store.one("lancamentos", "id", c));
  EXPECT_TRUE(store.one("lancamentos", "id", a));
  EXPECT_EQ(store.all("baixas").size(), 1u);

  // The last known month stays, whether known by its record or by entries only.
  try {
    store.remove_month("2026-08");
    ADD_FAILURE() << "the last month was deleted";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Mantenha pelo menos um mês cadastrado.");
  }
  EXPECT_TRUE(store.one("lancamentos", "id", a));
  EXPECT_TRUE(store.one("meses", "mes", "2026-08"));
  entry("2026-10", "2026-10-01", "saida", 1, "Pendente");
  store.remove_month("2026-08");
  EXPECT_TRUE(store.all("meses").empty());
  EXPECT_THROW(store.remove_month("2026-10"), UserError);
}

TEST_F(Registers, SaveAccountBooksOnlyAChangedBalance) {
  const std::string id = account("A", 100, "2026-09-01");
  store.insert("ajustes_contas", {{"id", uid()}, {"contaId", id}, {"data", "2026-12-01"},
                                  {"valor", 30.0}, {"descricao", "later"}});
  auto booked = [&] { return store.all("ajustes_contas", "contaId=?", {Value(id)}).size(); };
  const Row d{{"nome", "B"}, {"saldoInicial", 100.0}};

  // The balance the field showed (later movements included), to the cent: nothing booked.
  for (double typed : {130.0, 130.004, 129.996}) {
    EXPECT_EQ(store.save_account(id, d, typed, 130.0, "2026-09-20", "Ajuste manual de saldo"), 0.0);
    EXPECT_EQ(booked(), 1u);
  }
  EXPECT_EQ(store.one("contas", "id", id)->get("nome").as_text(), "B");

  // Changed: measured through today, dated today.
  EXPECT_EQ(store.save_account(id, d, 250.0, 130.0, "2026-09-20", "Ajuste manual de saldo"), 150.0);
  EXPECT_EQ(booked(), 2u);
  EXPECT_EQ(store.account_balance(id, "2026-09-20"), 250.0);

  // A balance date after today: dated on it, so that it counts.
  const std::string later = account("L", 100, "2027-01-01");
  EXPECT_EQ(store.save_account(later, d, 80.0, 100.0, "2026-09-20", "x"), -20.0);
  Rows adj = store.all("ajustes_contas", "contaId=?", {Value(later)});
  ASSERT_EQ(adj.size(), 1u);
  EXPECT_EQ(adj[0].get("data").as_text(), "2027-01-01");
  EXPECT_EQ(store.account_balance(later), 80.0);

  // Refused: nothing written.
  const auto before = store.all("contas");
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      store.save_account(id, {{"nome", "Z"}}, bad, 0.0, "2026-09-20", "x");
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), INVALID_NUMBER);
    }
  }
  EXPECT_THROW(store.save_account(Value("nenhuma"), d, 1.0, 0.0, "2026-09-20", "x"), UserError);
  EXPECT_EQ(store.all("contas"), before);
  EXPECT_EQ(booked(), 2u);

  // The row update failing takes the adjustment back with it.
  store.con().exec(
      "CREATE TRIGGER keep BEFORE UPDATE ON contas BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(store.save_account(id, d, 999.0, 0.0, "2026-09-20", "x"), SQLite::Exception);
  EXPECT_EQ(booked(), 2u);
}

}  // namespace
}  // namespace valtemo
