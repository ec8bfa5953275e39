/*
 * Drives store.add_entry against the database of the Ledger fixture. A test takes a valid form
 * from entry_form or builds its own map, changes what it is about, calls add_entry and reads the
 * tables back. An accepted form gives the number of installment rows written to lancamentos, with
 * a row in meses for the month of each. A refused one throws: UserError for a broken rule,
 * ConversionError for an unreadable number, std::invalid_argument for a missing required or
 * unknown key, SQLite::Exception when the database itself fails. The refusal tests then check that
 * the tables are as they were.
 */
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "core/errors.h"
#include "core/store.h"
#include "ledger_fixture.h"

namespace valtemo {
namespace {

using test::Ledger;

using Entries = Ledger;

TEST_F(Entries, SingleInstallmentKeepsDescriptionAndGetsAGroup) {
  Row d = entry_form("5/9/2026");
  EXPECT_EQ(store.add_entry(d), 1);
  auto rows = store.all("lancamentos");
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.get("data").as_text(), "2026-09-05");
  EXPECT_EQ(r.get("vencimento").as_text(), "2026-09-05");
  EXPECT_EQ(r.get("mes").as_text(), "2026-09");
  EXPECT_EQ(r.get("descricao").as_text(), "Conta");
  EXPECT_EQ(r.get("parcelaAtual").as_int(), 1);
  EXPECT_EQ(r.get("parcelas").as_int(), 1);
  // Even a lone installment gets a group of 16 characters, and the group is not a reuse of the
  // row's own id.
  EXPECT_EQ(r.get("grupoParcelamento").as_text().size(), 16u);
  EXPECT_NE(r.get("grupoParcelamento"), r.get("id"));
  EXPECT_EQ(r.get("valor").as_real(), 100.0);
  EXPECT_EQ(r.get("fixo").as_int(), 0);
  // The caller's map is not changed.
  EXPECT_EQ(d.get("data").as_text(), "5/9/2026");
  // The id is made for the stored row only and is not handed back through the map.
  EXPECT_FALSE(d.contains("id"));
  // The month row is made for the installment.
  auto m = store.one("meses", "mes", "2026-09");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get("fechado").as_int(), 0);
  EXPECT_EQ(m->get("saldoInicial").as_real(), 0.0);
}

TEST_F(Entries, InstallmentsCopyTheAmountAndMoveTheDates) {
  month("2026-01", 0, 750.0);  // an existing month row stays as it is
  Row d = entry_form("01/12/2025");
  d.set("vencimento", "10/12/2025");
  d.set("parcelas", 3);
  d.set("fixo", 1);
  EXPECT_EQ(store.add_entry(d), 3);
  auto rows = store.all("lancamentos");
  ASSERT_EQ(rows.size(), 3u);
  // Due date and entry date move separately, one month per installment and across the year's end:
  // 10/12/2025 gives 2025-12-10, 2026-01-10 and 2026-02-10.
  const char* due[] = {"2025-12-10", "2026-01-10", "2026-02-10"};
  const char* date[] = {"2025-12-01", "2026-01-01", "2026-02-01"};
  const char* mes[] = {"2025-12", "2026-01", "2026-02"};
  for (int k = 0; k < 3; ++k) {
    const Row& r = rows[static_cast<std::size_t>(k)];
    EXPECT_EQ(r.get("vencimento").as_text(), due[k]);
    EXPECT_EQ(r.get("data").as_text(), date[k]);
    EXPECT_EQ(r.get("mes").as_text(), mes[k]);
    EXPECT_EQ(r.get("valor").as_real(), 100.0);
    EXPECT_EQ(r.get("parcelas").as_int(), 3);
    EXPECT_EQ(r.get("parcelaAtual").as_int(), k + 1);
    // The suffix such as "(2/3)" appears only when there is more than one installment; the single
    // entry above keeps plain "Conta".
    EXPECT_EQ(r.get("descricao").as_text(), "Conta (" + std::to_string(k + 1) + "/3)");
    EXPECT_EQ(r.get("fixo").as_int(), 1);
    EXPECT_EQ(r.get("grupoParcelamento"), rows[0].get("grupoParcelamento"));
  }
  std::set<std::string> ids;
  for (const Row& r : rows) ids.insert(r.get("id").as_text());
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(store.all("meses").size(), 3u);
  // Three month rows, one of them made beforehand: making the missing ones must not reset the
  // opening balance of 750 to 0.
  EXPECT_EQ(store.one("meses", "mes", "2026-01")->get("saldoInicial").as_real(), 750.0);
}

// Each date counts months from the first one, not from the one before. 31 January becomes 28
// February but is 31 March again; stepping from the clamped date would give 28 March and stay
// there.
TEST_F(Entries, DaysAreClampedFromTheFirstDate) {
  Row d = entry_form("31/01/2026");
  d.set("parcelas", 4);
  store.add_entry(d);
  std::vector<std::string> dates;
  for (const Row& r : store.all("lancamentos")) dates.push_back(r.get("data").as_text());
  EXPECT_EQ(dates,
            (std::vector<std::string>{"2026-01-31", "2026-02-28", "2026-03-31", "2026-04-30"}));
}

// Entered in September and due in October, the entry belongs to October: mes comes from
// vencimento, not from data.
TEST_F(Entries, MonthFollowsTheDueDate) {
  Row d = entry_form("20/09/2026");
  d.set("vencimento", "05/10/2026");
  store.add_entry(d);
  EXPECT_EQ(store.all("lancamentos")[0].get("mes").as_text(), "2026-10");
}

TEST_F(Entries, MapKeysKeepTheirOrderAndNewKeysFollow) {
  // The keys are out of the table's order, the dates are already in year-month-day form, and
  // parcelas and contaId are left out to show their defaults.
  Row d{{"valor", 10.0},        {"descricao", "x"},     {"tipo", "entrada"},
        {"status", "Pendente"}, {"data", "2026-09-01"}, {"vencimento", "2026-09-01"},
        {"categoria", "c"}};
  store.add_entry(d);
  // Read back in the table's order; the statement named the map's keys, so check
  // the values reached their own columns.
  const Row r = store.all("lancamentos")[0];
  EXPECT_EQ(r.get("descricao").as_text(), "x");
  EXPECT_EQ(r.get("tipo").as_text(), "entrada");
  EXPECT_EQ(r.get("parcelas").as_int(), 1);  // default
  EXPECT_EQ(r.get("contaId").as_text(), "");
}

// The checks run in a fixed order: dates, then amount and count, then the account of a paid entry,
// then type and status. Forms with two faults pin that order, since only the first fault is
// reported.
TEST_F(Entries, RefusalsInTheirOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string bad_date = "Data inválida. Use DD/MM/AAAA (ex.: 25/09/2026).";
  const std::string range = "Informe valor positivo e de 1 a 240 parcelas.";
  const std::string no_account = "Selecione uma conta para um lançamento efetivado.";
  const std::string kind = "Tipo ou status inválido.";
  struct Case {
    const char* name;
    std::function<void(Row&)> change;
    std::string message;
  };
  // "nan" and the 23-digit count are readable as numbers, so they fail the range check with its
  // message and not as conversion errors.
  const Case cases[] = {
      {"bad date", [](Row& d) { d.set("data", "31/02/2026"); }, bad_date},
      {"bad due date", [](Row& d) { d.set("vencimento", "xx"); }, bad_date},
      {"date before amount",
       [](Row& d) {
         d.set("data", "x");
         d.set("valor", 0.0);
       },
       bad_date},
      {"zero amount", [](Row& d) { d.set("valor", 0.0); }, range},
      {"negative amount", [](Row& d) { d.set("valor", -5.0); }, range},
      {"infinite amount", [=](Row& d) { d.set("valor", inf); }, range},
      {"NaN amount", [=](Row& d) { d.set("valor", nan); }, range},
      {"NaN text", [](Row& d) { d.set("valor", "nan"); }, range},
      {"zero installments", [](Row& d) { d.set("parcelas", 0); }, range},
      {"241 installments", [](Row& d) { d.set("parcelas", 241); }, range},
      {"negative installments", [](Row& d) { d.set("parcelas", -3); }, range},
      {"huge count text", [](Row& d) { d.set("parcelas", "99999999999999999999999"); }, range},
      {"range before account",
       [](Row& d) {
         // Both the amount and the missing account are wrong here; the range message must win.
         d.set("valor", 0.0);
         d.set("status", "Pago");
       },
       range},
      {"paid without account or card", [](Row& d) { d.set("status", "Pago"); }, no_account},
      {"paid, no account, bad type",
       [](Row& d) {
         d.set("status", "Pago");
         d.set("tipo", "x");
       },
       no_account},
      {"bad type", [](Row& d) { d.set("tipo", "Saida"); }, kind},
      {"bad status", [](Row& d) { d.set("status", "pago"); }, kind},
      {"missing type", [](Row& d) { d.erase("tipo"); }, kind},
      {"missing status", [](Row& d) { d.erase("status"); }, kind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh form for each case, so one change does not leak into the next.
    Row d = entry_form();
    c.change(d);
    try {
      store.add_entry(d);
      // Not a fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(store.all("lancamentos").empty());
  // A refusal must come before the month rows are made, not only before the entries.
  EXPECT_TRUE(store.all("meses").empty());
}

TEST_F(Entries, AcceptedEdges) {
  struct Case {
    const char* name;
    std::function<void(Row&)> change;
    int written;
  };
  const Case cases[] = {
      {"240 installments", [](Row& d) { d.set("parcelas", 240); }, 240},
      {"count as text", [](Row& d) { d.set("parcelas", " 2 "); }, 2},
      {"count as whole real", [](Row& d) { d.set("parcelas", 3.0); }, 3},
      {"missing count", [](Row& d) { d.erase("parcelas"); }, 1},
      {"amount as text", [](Row& d) { d.set("valor", "12.5"); }, 1},
      {"paid on a card alone",
       [](Row& d) {
         // A paid entry needs an account or a card; either one is enough.
         d.set("status", "Pago");
         d.set("cartaoId", "c1");
       },
       1},
      {"paid on an account",
       [](Row& d) {
         d.set("status", "Pago");
         d.set("contaId", "a1");
       },
       1},
      {"cancelled without account", [](Row& d) { d.set("status", "Cancelado"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the entries are cleared. Month rows made by earlier cases stay, so later cases may find
    // their months already there.
    store.con().exec("DELETE FROM lancamentos");
    Row d = entry_form();
    c.change(d);
    EXPECT_EQ(store.add_entry(d), c.written);
    EXPECT_EQ(store.all("lancamentos").size(), static_cast<std::size_t>(c.written));
  }
}

TEST_F(Entries, AmountTextIsStoredAsTheNumberRead) {
  Row d = entry_form();
  d.set("valor", "12.5");
  store.add_entry(d);
  EXPECT_EQ(store.all("lancamentos")[0].get("valor"), Value(12.5));
}

TEST_F(Entries, UnreadableNumbersAreConversionErrors) {
  // The first pair spells out its type, and the braced ones after it take theirs from it. A
  // decimal comma is not read, a count with a fraction is refused as text and as a real, and a
  // null amount is a conversion error, unlike an absent one.
  for (const auto& [key, value] : {std::pair<const char*, Value>{"valor", "doze"},
                                   {"valor", "12,50"},
                                   {"parcelas", "dois"},
                                   {"parcelas", "1.5"},
                                   {"parcelas", 2.5},
                                   {"valor", Value()}}) {
    SCOPED_TRACE(key);
    Row d = entry_form();
    d.set(key, value);
    d.set("status", "xx");  // the conversion comes before every other check
    EXPECT_THROW(store.add_entry(d), ConversionError);
  }
  EXPECT_TRUE(store.all("lancamentos").empty());
}

// Only these four keys are refused by name. A missing parcelas means 1, and a missing tipo or
// status gets the UserError for an invalid one.
TEST_F(Entries, MissingRequiredKeysNameTheKey) {
  for (const char* key : {"data", "vencimento", "valor", "descricao"}) {
    SCOPED_TRACE(key);
    Row d = entry_form();
    d.erase(key);
    try {
      store.add_entry(d);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(store.all("lancamentos").empty());
}

TEST_F(Entries, ClosedMonthIsNamedAndNothingIsWritten) {
  month("2026-10", 0);
  month("2026-11", 1);
  month("2026-12", 1);
  // Five installments run from 09/2026 to 01/2027 and meet two closed months; the message names
  // the earlier one, 11/2026.
  Row d = entry_form("10/09/2026");
  d.set("parcelas", 5);
  auto before = snapshot();
  try {
    store.add_entry(d);
    ADD_FAILURE() << "accepted";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Há parcela destinada a um mês fechado: 11/2026");
  }
  // The open months before the closed one get no entry either, and no month row is made for
  // 09/2026 or 01/2027.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Entries, UnknownKeyIsRefusedBeforeAnyWrite) {
  Row d = entry_form();
  d.set("parcelas", 3);
  // The map's keys become column names in the statement, so an unknown one must be refused before
  // it becomes part of the SQL.
  d.set("nota; DROP TABLE meses", "x");
  auto before = snapshot();
  EXPECT_THROW(store.add_entry(d), std::invalid_argument);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Entries, DatabaseFailureRollsBackEveryInstallment) {
  // An entry that was there before, to show that the rollback undoes the failed call and nothing
  // earlier.
  entry("2026-08", "2026-08-01", "saida", 5.0, "Pendente");
  Row d = entry_form();
  d.erase("categoria");  // NOT NULL in the schema
  d.set("parcelas", 4);
  auto before = snapshot();
  EXPECT_THROW(store.add_entry(d), SQLite::Exception);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(store.all("lancamentos").size(), 1u);
}

// A typed amount stops at a trillion reais, so no sum over the ledger can overflow.
TEST_F(Entries, AmountsBeyondATrillionAreRefused) {
  // The limit is inclusive: exactly 1e12 is accepted.
  EXPECT_EQ(store.add_entry(entry_form("10/09/2026", 1e12)), 1);
  auto before = snapshot();
  // Near 1e12 doubles lie about 0.0001 apart, so one cent more is a different number and can be
  // told from the limit.
  for (const Value& v : {Value(1e12 + 0.01), Value(1e308), Value("1000000000000.01")}) {
    SCOPED_TRACE(v.is_text() ? v.as_text() : std::to_string(v.number_or()));
    Row d = entry_form();
    d.set("valor", v);
    // 240 is the highest count accepted, so the amount alone causes the refusal.
    d.set("parcelas", 240);
    try {
      store.add_entry(d);
      ADD_FAILURE() << "accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "O valor máximo é R$ 1.000.000.000.000,00.");
    }
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace valtemo
