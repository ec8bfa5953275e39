/*
 * Checks how the store lists, suggests, creates and ensures months, and which fixed entries it
 * copies into a month. A month is known through a row in meses or through the mes of an entry, so
 * the cases write either kind directly and then read months() and suggested_month(). The Months
 * fixture opens a store per case and takes out the current month's row. The CopyFixed case builds
 * its own store for each state of the view and compares the whole list of entries that results.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/store.h"
#include "core/values.h"
#include "test_support.h"

namespace valtemo {
namespace {

// Goes straight through insert and adds no row to meses itself, so a case can make a month known
// by its entries alone. mes is not checked here: "2026-9" goes in as it is, with the date
// "2026-9-01".
void add_raw_entry(Store& s, const std::string& id, const std::string& mes) {
  s.insert("lancamentos", {{"id", id}, {"mes", mes}, {"data", mes + "-01"},
                           {"vencimento", mes + "-01"}, {"tipo", "saida"}, {"categoria", "Luz"},
                           {"descricao", "d"}, {"valor", 1.0}, {"status", "Pendente"}});
}

class Months : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<Store>(dir / "db.sqlite3");
    // The expected lists name exact months; a row for the month of the run would add a key to them
    // and give suggested_month() something to count from.
    store->remove("meses", "mes", current_month_key());
  }
  // Declared before store, so it is destroyed after it: the store lets go of the database file
  // first.
  test::TempDir dir;
  std::unique_ptr<Store> store;
};

TEST_F(Months, KnownMonthsAreRowsAndEntriesOnceEachInOrder) {
  // 2026-10 comes from a row and an entry, 2026-09 from two entries, and the later row goes in
  // first, so both the sorting and the removal of duplicates are needed to pass.
  store->insert("meses", {{"mes", "2026-10"}});
  store->insert("meses", {{"mes", "2026-08"}});
  add_raw_entry(*store, "a", "2026-09");
  add_raw_entry(*store, "b", "2026-10");
  add_raw_entry(*store, "c", "2026-09");
  EXPECT_EQ(store->months(), (std::vector<std::string>{"2026-08", "2026-09", "2026-10"}));
  EXPECT_EQ(store->suggested_month(), "2026-11");
}

TEST_F(Months, MalformedKeysAreIgnored) {
  // A month 13, a word, an integer and a one-digit month are no keys. Were 2026-13 let through, it
  // would sort after 2025-12 and the suggestion would start from it.
  store->insert("meses", {{"mes", "2026-13"}});
  store->insert("meses", {{"mes", "lixo"}});
  store->insert("meses", {{"mes", 202609}});
  add_raw_entry(*store, "a", "2026-9");
  add_raw_entry(*store, "b", "2025-12");
  EXPECT_EQ(store->months(), (std::vector<std::string>{"2025-12"}));
  // The month after a December falls in the next year.
  EXPECT_EQ(store->suggested_month(), "2026-01");
}

TEST_F(Months, SuggestedMonthNeedsAKnownMonth) {
  EXPECT_ANY_THROW(store->suggested_month());
}

TEST_F(Months, CreateMonth) {
  EXPECT_EQ(store->create_month("09/2026", 1500), "2026-09");
  auto row = store->one("meses", "mes", "2026-09");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get("saldoInicial"), Value(1500.0));
  EXPECT_EQ(row->get("fechado"), Value(0));

  // The key form is taken as well, with blanks around it, and the balance may be text with a
  // decimal point.
  EXPECT_EQ(store->create_month(" 2026-10 ", "1500.75"), "2026-10");
  EXPECT_EQ(store->one("meses", "mes", "2026-10")->get("saldoInicial"), Value(1500.75));

  // A month known only through its entries gets its row.
  add_raw_entry(*store, "a", "2026-11");
  EXPECT_EQ(store->create_month("11/2026"), "2026-11");
  EXPECT_EQ(store->one("meses", "mes", "2026-11")->get("saldoInicial"), Value(0.0));
}

TEST_F(Months, CreateMonthRefusalsInOrderWriteNothing) {
  store->create_month("09/2026", 10);
  const std::string invalid = "Mês inválido. Use MM/AAAA (ex.: 09/2026).";
  const std::string dup = "09/2026 já está cadastrado. Escolha outro mês ou clique em Abrir.";
  struct Case {
    const char* month;
    Value balance;
    const char* message;  // nullptr: a conversion error
  };
  // The month's form is checked first, then whether it exists, then the balance: "9/2026" and
  // "09/2026" both come with "abc" and still get the message about the month. An empty balance is
  // a conversion error, not zero.
  const Case cases[] = {
      {"9/2026", Value("abc"), invalid.c_str()},
      {"09-2026", Value(0), invalid.c_str()},
      {"09/2026", Value("abc"), dup.c_str()},
      {"2026-09", Value(99), dup.c_str()},
      {"10/2026", Value("1.500,00"), nullptr},
      {"10/2026", Value(), nullptr},
  };
  for (const Case& c : cases) {
    try {
      store->create_month(c.month, c.balance);
      ADD_FAILURE() << c.month << " was accepted";
    } catch (const UserError& e) {
      ASSERT_NE(c.message, nullptr) << c.month << ": " << e.what();
      EXPECT_EQ(e.what(), std::string(c.message));
    } catch (const ConversionError& e) {
      EXPECT_EQ(c.message, nullptr) << c.month << ": " << e.what();
    }
  }
  // These texts do convert to numbers, so they pass the conversion and are refused afterwards as
  // not finite, with a UserError.
  for (const char* bad : {"inf", "nan", "-Infinity"}) {
    try {
      store->create_month("10/2026", bad);
      ADD_FAILURE() << bad;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), INVALID_NUMBER);
    }
  }
  // The refused 10/2026 left no row, and the refused 99 did not replace the balance of 10.
  EXPECT_EQ(store->months(), (std::vector<std::string>{"2026-09"}));
  EXPECT_EQ(store->one("meses", "mes", "2026-09")->get("saldoInicial"), Value(10.0));
}

TEST_F(Months, EnsureMonth) {
  store->create_month("09/2026", 10);
  store->update("meses", "mes", "2026-09", {{"fechado", 1}});
  // An existing month is left as it is, closed flag and balance included; only a missing one gets
  // a new row, open and with a zero balance.
  store->ensure_month("2026-09");
  auto row = store->one("meses", "mes", "2026-09");
  EXPECT_EQ(row->get("fechado"), Value(1));
  EXPECT_EQ(row->get("saldoInicial"), Value(10.0));
  store->ensure_month("2027-01");
  row = store->one("meses", "mes", "2027-01");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get("saldoInicial"), Value(0.0));
  EXPECT_EQ(row->get("fechado"), Value(0));
}


// The copy of fixed entries picks its rows from the kept view when that is current: it
// copies exactly what the plain "mes=?" passes pick, in their order, whether the view was
// read before, is out of date through another connection, or holds a month stored as a blob.
TEST(CopyFixed, SameCopiesWithTheViewAsWithoutIt) {
  enum Path { NoView, CurrentView, OtherConnectionWrote };
  auto copies = [](Path path) {
    test::TempDir dir;
    Store s(dir / "db.sqlite3");
    auto entry = [&](const std::string& id, const Value& mes, const std::string& desc, int fixo,
                     const std::string& group = "") {
      s.insert("lancamentos", {{"id", id}, {"mes", mes}, {"data", "2026-08-03"},
                               {"vencimento", "2026-08-10"}, {"tipo", "saida"},
                               {"categoria", "Luz"}, {"descricao", desc}, {"valor", 5.0},
                               {"status", "Pago"}, {"fixo", fixo}, {"grupoParcelamento", group}});
    };
    entry("z", "2026-08", "last id first", 1);
    entry("a", "2026-09", "already here", 0);
    entry("b", "2026-08", "not fixed", 0);
    entry("c", "2026-08", "already here", 1);  // its twin is in 2026-09 with this due date
    entry("d", "2026-08", "grouped", 1, "g1");
    entry("e", "2026-09", "grouped (2/2)", 0, "g1");
    entry("f", "2026-08", "rent", 1);
    // The due date that c's 2026-08-10 becomes one month on. With the same description, it makes a
    // the twin that keeps c from being copied.
    s.update("lancamentos", "id", "a", {{"vencimento", "2026-09-10"}});
    // A month stored as a blob is no text: "mes=?" does not pick it.
    SQLite::Statement blob(s.con(), "UPDATE lancamentos SET mes=CAST(mes AS BLOB) WHERE id=?");
    blob.bind(1, "f");
    blob.exec();
    entry("g", "2026-08", "fixed later", 1);
    if (path != NoView) s.view();
    // Changes the picks behind the kept view's back: b becomes fixed and g leaves 2026-08. The
    // count stays 2, so only the descriptions can show a stale view.
    if (path == OtherConnectionWrote) {
      SQLite::Database other(dir / "db.sqlite3", SQLite::OPEN_READWRITE);
      other.exec("UPDATE lancamentos SET fixo=1 WHERE id='b'");
      other.exec("UPDATE lancamentos SET mes='2026-07' WHERE id='g'");
    }
    const std::optional<int> n = s.copy_fixed("2026-09");
    // The count goes first in the list; -1 stands for no result.
    std::vector<std::string> out{std::to_string(n.value_or(-1))};
    for (const Row& r : s.all("lancamentos", "mes=?", {Value("2026-09")}))
      out.push_back(r.get("descricao").text_or() + "|" + r.get("vencimento").text_or());
    // The view follows the copies like a full read.
    const auto v = s.view();
    // v was taken after the copies; dropping the kept view makes the next view() read the tables
    // again for the comparison.
    s.forget_view();
    EXPECT_EQ(v->month_entries("2026-09"), s.view()->month_entries("2026-09"));
    return out;
  };
  // Already in 2026-09 are a and e; then come the copies of z and g, in the order they were
  // inserted and not by id. c has its twin, d's group g1 already has e there, and f's month is a
  // blob.
  const std::vector<std::string> same{"2", "already here|2026-09-10", "grouped (2/2)|2026-08-10",
                                      "last id first|2026-09-10", "fixed later|2026-09-10"};
  EXPECT_EQ(copies(NoView), same);
  EXPECT_EQ(copies(CurrentView), same);
  EXPECT_EQ(copies(OtherConnectionWrote),
            (std::vector<std::string>{"2", "already here|2026-09-10", "grouped (2/2)|2026-08-10",
                                      "last id first|2026-09-10", "not fixed|2026-09-10"}));
}

}  // namespace
}  // namespace valtemo
