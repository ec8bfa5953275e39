/*
 * Exercises Store from the outside: the schema and default rows of a new file, reads and writes
 * through the generic operations, reopening, an older file, transactions and unusual file names.
 * The defaults seeded on opening, 15 categories, 4 cards, 2 accounts and the current month, are
 * the baseline that later row counts start from. In the Store tests the TempDir is declared before
 * the Store, so the connection closes before the directory object ends. The helpers read the live
 * schema through the Store's own connection, and the check for record ids serves both seeded rows
 * and uid().
 */
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/constants.h"
#include "core/errors.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/values.h"
#include "test_support.h"

namespace valtemo {
namespace {

using test::TempDir;

// Column 1 of table_info is the name; column 0 is its position. An unknown table gives no rows and
// so an empty list, not an error.
std::vector<std::string> column_names(Store& s, const std::string& table) {
  std::vector<std::string> out;
  SQLite::Statement st(s.con(), "PRAGMA table_info(" + table + ")");
  while (st.executeStep()) out.push_back(st.getColumn(1).getString());
  return out;
}

// Ordering by rowid gives the order of creation, so the comparison also fixes the sequence in
// which tables are made. Indexes that SQLite adds for keys have another type and stay out.
std::vector<std::string> table_names(Store& s) {
  std::vector<std::string> out;
  SQLite::Statement st(s.con(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

// Accepts 16 lowercase hex digits with '4' at index 12, the place of the version in a UUID written
// without hyphens. The length test comes first, so s[12] is always in range.
bool is_record_id(const Value& v) {
  if (!v.is_text() || v.as_text().size() != 16) return false;
  const std::string& s = v.as_text();
  return s[12] == '4' && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST(Store, FreshDatabaseHasSchemaAndDefaults) {
  TempDir dir;
  Store s(dir / "novo.sqlite3");

  EXPECT_EQ(table_names(s), (std::vector<std::string>{"meses", "categorias", "cartoes", "contas",
                                                     "ajustes_contas", "baixas", "lancamentos"}));
  // The live columns are compared with the schema table that the code itself works from, order
  // included, so the two cannot drift apart unnoticed.
  for (const Table& t : tables()) {
    std::vector<std::string> expected;
    for (const Column& c : t.columns) expected.emplace_back(c.name);
    EXPECT_EQ(column_names(s, std::string(t.name)), expected) << t.name;
  }

  auto cats = s.all("categorias");
  // ASSERT, not EXPECT: the loop indexes DEFAULT_CATS by the position in cats, and different sizes
  // could read past its end.
  ASSERT_EQ(cats.size(), DEFAULT_CATS.size());
  for (std::size_t i = 0; i < cats.size(); ++i) {
    EXPECT_EQ(cats[i].get("nome").as_text(), DEFAULT_CATS[i].nome);
    EXPECT_EQ(cats[i].get("icone").as_text(), DEFAULT_CATS[i].icone);
    EXPECT_EQ(cats[i].get("tipo").as_text(), DEFAULT_CATS[i].tipo);
  }
  auto cards = s.all("cartoes");
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[2].get("nome").as_text(), "Itaú");
  // The stored class is part of what is promised: a limit comes back real even for a whole number
  // like 1000, a due day comes back as an integer.
  EXPECT_TRUE(cards[2].get("limite").is_real());
  EXPECT_EQ(cards[2].get("limite").as_real(), 1000.0);
  EXPECT_TRUE(cards[2].get("vencimento").is_int());
  EXPECT_EQ(cards[2].get("vencimento").as_int(), 15);

  auto accounts = s.all("contas");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].get("nome").as_text(), "Carteira / Caixa");
  EXPECT_EQ(accounts[0].get("saldoInicial"), Value(1000.0));
  EXPECT_EQ(accounts[1].get("nome").as_text(), "Banco Principal");
  EXPECT_EQ(accounts[1].get("saldoInicial"), Value(0.0));
  for (const auto& a : accounts) EXPECT_EQ(a.get("dataSaldo"), Value(""));

  auto months = s.all("meses");
  ASSERT_EQ(months.size(), 1u);
  EXPECT_EQ(months[0].get("mes").as_text(), current_month_key());
  // Equals the sum of the two accounts' opening balances above, 1000.0 + 0.0.
  EXPECT_EQ(months[0].get("saldoInicial"), Value(1000.0));
  EXPECT_EQ(months[0].get("fechado"), Value(0));

  std::set<std::string> ids;
  for (const char* t : {"categorias", "cartoes", "contas"})
    for (const auto& r : s.all(t)) {
      EXPECT_TRUE(is_record_id(r.get("id"))) << r.get("id").text_or();
      ids.insert(r.get("id").as_text());
    }
  // 15 categories + 4 cards + 2 accounts = 21. The set drops duplicates, so an id used twice, even
  // across tables, lowers the count. Months are left out because their key is mes.
  EXPECT_EQ(ids.size(), 21u);
}

TEST(Store, RowRecordKeepsColumnOrderAndStoredClass) {
  TempDir dir;
  Store s(dir / "db.sqlite3");
  // Leaves out some columns to get their defaults, passes valor as an integer and contaId as an
  // explicit null. The description mixes an emoji with brackets, braces and a dollar sign, which
  // must come back as plain data.
  s.insert("lancamentos", {{"id", "a1"},
                           {"mes", "2026-09"},
                           {"data", "2026-09-01"},
                           {"vencimento", "2026-09-10"},
                           {"tipo", "saida"},
                           {"categoria", "Luz"},
                           {"descricao", "Conta 📚 {x} [exec y] $z"},
                           {"valor", 120},
                           {"status", "Pendente"},
                           {"contaId", nullptr}});
  auto r = s.one("lancamentos", "id", "a1");
  ASSERT_TRUE(r);
  // A row lists its columns in schema order, whatever the order or number of fields given to
  // insert().
  std::vector<std::string> order;
  for (const auto& [k, v] : *r) order.push_back(k);
  std::vector<std::string> expected;
  for (const Column& c : require_table("lancamentos").columns) expected.emplace_back(c.name);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(r->get("valor"), Value(120.0));  // an integer in a REAL column reads back real
  EXPECT_EQ(r->get("parcelas"), Value(1));   // defaults of INTEGER columns stay integers
  // An explicit null is stored as null, while cartaoId, left out of the insert, gets its default
  // "". Code that reads rows meets both forms of "none".
  EXPECT_TRUE(r->get("contaId").is_null());
  EXPECT_EQ(r->get("cartaoId"), Value(""));
  EXPECT_EQ(r->get("descricao").as_text(), "Conta 📚 {x} [exec y] $z");
}

TEST(Store, GenericOperations) {
  TempDir dir;
  Store s(dir / "db.sqlite3");
  EXPECT_FALSE(s.one("categorias", "nome", "inexistente"));
  EXPECT_EQ(s.all("categorias", "tipo=?", {"entrada"}).size(), 4u);

  // Changes every row that matches, here the four with tipo "entrada", not just the first.
  s.update("categorias", "tipo", "entrada", {{"icone", "x"}});
  for (const auto& r : s.all("categorias", "tipo=?", {"entrada"}))
    EXPECT_EQ(r.get("icone"), Value("x"));
  // A condition that matches no row is not an error; nothing changes. The same holds for remove()
  // below.
  s.update("categorias", "tipo", "nenhum", {{"icone", "y"}});
  EXPECT_TRUE(s.all("categorias", "icone=?", {"y"}).empty());

  auto first = s.all("categorias")[0];
  // The names are valid, so this gets as far as the database and fails on the primary key, hence
  // SQLite::Exception and not std::invalid_argument.
  EXPECT_THROW(s.insert("categorias", {{"id", first.get("id")}, {"nome", "Dup"}, {"tipo", "saida"}}),
               SQLite::Exception);
  EXPECT_EQ(s.all("categorias").size(), 15u);

  s.remove("categorias", "id", "nao-existe");
  EXPECT_EQ(s.all("categorias").size(), 15u);
  s.remove("categorias", "id", first.get("id"));
  EXPECT_EQ(s.all("categorias").size(), 14u);
}

// Rows of different columns in one call, each as insert() would write it, in order; a
// name outside the schema is refused before its statement, like insert()'s.
TEST(Store, InsertAllWritesEachRowInOrder) {
  TempDir dir;
  Store s(dir / "db.sqlite3");
  s.insert_all("categorias", {});
  // The rows change shape on purpose: b has the columns of a, c swaps two and adds icone, d
  // returns to the first shape. Values bound by the layout of an earlier row would land in the
  // wrong columns.
  const Rows rows = {Row{{"id", "a"}, {"nome", "A"}, {"tipo", "saida"}},
                     Row{{"id", "b"}, {"nome", "B"}, {"tipo", "saida"}},
                     Row{{"id", "c"}, {"tipo", "entrada"}, {"nome", "C"}, {"icone", "x"}},
                     Row{{"id", "d"}, {"nome", "D"}, {"tipo", "saida"}}};
  s.insert_all("categorias", rows);
  for (const Row& r : rows) {
    const auto got = s.one("categorias", "id", r.get("id"));
    ASSERT_TRUE(got);
    for (const auto& [k, v] : r) EXPECT_EQ(got->get(k), v) << k;
  }
  EXPECT_EQ(s.one("categorias", "id", "a")->get("icone"), Value(""));
  const Rows all = s.all("categorias");
  ASSERT_GE(all.size(), 4u);
  // 15 seeded rows and 4 new ones make 19, so the new ones sit at indices 15 to 18, in the order
  // they were given.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(all[all.size() - 4 + i].get("id"), rows[i].get("id"));
  EXPECT_THROW(s.insert_all("categorias", {Row{{"id", "e"}, {"nome", "E"}, {"tipo", "saida"}},
                                           Row{{"id", "f"}, {"x) --", 1}}}),
               std::invalid_argument);
  // A row without columns is refused too, as there is nothing to insert.
  EXPECT_THROW(s.insert_all("categorias", {Row{}}), std::invalid_argument);
}

TEST(Store, UnknownNamesAreRefusedBeforeAnySql) {
  TempDir dir;
  Store s(dir / "db.sqlite3");
  // Table and column names cannot be bound as parameters and so end up in the SQL text itself.
  // Checking them against the schema is what keeps text like this out of a statement.
  const std::string evil = "categorias; DROP TABLE contas; --";
  EXPECT_THROW(s.all(evil), std::invalid_argument);
  EXPECT_THROW(s.one("categorias", "nome = nome OR 1", 1), std::invalid_argument);
  EXPECT_THROW(s.insert("categorias", {{"id", "z"}, {"nome", "n"}, {"tipo", "saida"}, {"x) --", 1}}),
               std::invalid_argument);
  EXPECT_THROW(s.update("categorias", "id", "z", {{"nome=1,tipo", "t"}}), std::invalid_argument);
  // sqlite_master does exist in the database, so this shows that the schema list decides and not
  // the presence of the table.
  EXPECT_THROW(s.remove("sqlite_master", "name", "contas"), std::invalid_argument);
  // Without fields there would be nothing to put after SET, so the call is refused.
  EXPECT_THROW(s.update("categorias", "id", "z", {}), std::invalid_argument);
  EXPECT_EQ(s.all("categorias").size(), 15u);
  EXPECT_EQ(s.all("contas").size(), 2u);
}

TEST(Store, ReopeningChangesNothingAndEmptiedTablesAreSeededAgain) {
  TempDir dir;
  auto path = dir / "db.sqlite3";
  std::vector<std::string> ids;
  {
    Store s(path);
    for (const auto& r : s.all("contas")) ids.push_back(r.get("id").as_text());
    // Both accounts and the month go, while the categories stay: seeding is decided table by
    // table, not for the file as a whole.
    s.remove("contas", "nome", "Carteira / Caixa");
    s.remove("contas", "nome", "Banco Principal");
    s.remove("meses", "mes", current_month_key());
    s.insert("lancamentos", {{"id", "e1"}, {"mes", "2020-01"}, {"data", "2020-01-01"},
                             {"vencimento", "2020-01-01"}, {"tipo", "saida"},
                             {"categoria", "Luz"}, {"descricao", "d"}, {"valor", 1.0},
                             {"status", "Pendente"}});
  }
  Store s(path);
  auto accounts = s.all("contas");
  ASSERT_EQ(accounts.size(), 2u);
  // The accounts are new rows with new ids, not the deleted ones brought back.
  for (const auto& a : accounts)
    EXPECT_EQ(std::count(ids.begin(), ids.end(), a.get("id").as_text()), 0);
  // meses empty while lancamentos has rows: the current month is still seeded.
  ASSERT_EQ(s.all("meses").size(), 1u);
  EXPECT_EQ(s.all("categorias").size(), 15u);

  auto before = s.all("categorias");
  // Opens the file it already has open. Whole rows are compared, ids included, so a table emptied
  // and seeded again would not pass.
  s.open(path);
  EXPECT_EQ(s.all("categorias"), before);
  EXPECT_EQ(s.all("contas"), accounts);
}

TEST(Store, OlderContasGainsDataSaldo) {
  TempDir dir;
  auto path = dir / "antigo.sqlite3";
  {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE contas (id TEXT PRIMARY KEY, nome TEXT NOT NULL, saldoInicial REAL DEFAULT 0)");
    db.exec("INSERT INTO contas VALUES ('c1', 'Antiga', 50)");
    // The row keeps cartoes from being seeded, which would need the limit and due day columns that
    // this table lacks.
    db.exec("CREATE TABLE cartoes (id TEXT PRIMARY KEY, nome TEXT NOT NULL)");
    db.exec("INSERT INTO cartoes VALUES ('k1', 'Velho')");
  }
  Store s(path);
  EXPECT_EQ(column_names(s, "contas"),
            (std::vector<std::string>{"id", "nome", "saldoInicial", "dataSaldo"}));
  auto accounts = s.all("contas");
  ASSERT_EQ(accounts.size(), 1u);  // not empty, so not seeded
  EXPECT_EQ(accounts[0].get("dataSaldo"), Value(""));
  EXPECT_EQ(accounts[0].get("saldoInicial"), Value(50.0));
  // Another table with other columns stays as it was.
  EXPECT_EQ(column_names(s, "cartoes"), (std::vector<std::string>{"id", "nome"}));
}

TEST(Store, TransactionCommitsOrRollsBack) {
  TempDir dir;
  Store s(dir / "db.sqlite3");
  // The callback inserts and then throws: the row must be gone and the same exception must reach
  // the caller. The statement is local, so it is finalised before control returns to
  // transaction(), which then rolls back.
  EXPECT_THROW(s.transaction([&] {
    SQLite::Statement ins(s.con(), "INSERT INTO meses (mes, saldoInicial, fechado) VALUES (?, 0, 0)");
    ins.bind(1, "2030-01");
    ins.exec();
    throw UserError("falhou");
  }),
               UserError);
  EXPECT_FALSE(s.one("meses", "mes", "2030-01"));

  // The callback's result is passed through, so a caller can compute a value and commit in one
  // step.
  int n = s.transaction([&] {
    s.con().exec("INSERT INTO meses (mes, saldoInicial, fechado) VALUES ('2030-02', 0, 0)");
    return 7;
  });
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(s.one("meses", "mes", "2030-02"));
}

TEST(Store, RelativePathIsNotReadAsUri) {
  TempDir dir;
  // The working directory belongs to the whole process. It is put back once the Store is closed
  // and before the temporary directory goes, so later tests do not run in a deleted folder.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // Read as a URI, this name would ask for a VFS called "nope" and fail to open. It must be
    // taken as an ordinary file name, resolved against the current directory.
    Store s("file:x.sqlite3?vfs=nope");
    EXPECT_EQ(s.path(), dir.path() / "file:x.sqlite3?vfs=nope");
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir / "file:x.sqlite3?vfs=nope"));
}

TEST(Uid, SixteenHexDigitsOfAVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = uid();
    EXPECT_TRUE(is_record_id(Value(id))) << id;
    seen.insert(id);
  }
  // The fixed '4' leaves 15 random hex digits, 60 bits, so a repeat among 1000 ids is practically
  // ruled out and would point to a broken generator.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace valtemo
