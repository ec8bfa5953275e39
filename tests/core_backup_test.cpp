/*
 * Exercises the backup of a ledger and its restore, both as a JSON document and as text, and then
 * the JSON writer and reader beneath them. The Backup tests compare snapshot(), a dump of every
 * table with the stored type of each value, before and after an operation, so a lost row, a
 * changed type or a half-done restore shows. The document route (backup_document,
 * restore_document) is the yardstick for the text routes: texts must match byte for byte, and
 * restore_cases() feeds both routes the same input through outcome(). Its cases grow out of
 * SMALL_DATA, partly by way of incompatible_documents(). Statement traces and autocommit checks
 * show that each operation runs in a transaction and leaves none open.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "core/backup_files.h"
#include "core/backup_format.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/store.h"
#include "core/store_backup.h"
#include "core/values.h"
#include "test_support.h"

namespace valtemo {
namespace {

using nlohmann::ordered_json;
using test::TempDir;

// The order matters: it is the expected order of the tables in a document and of the SELECTs of a
// backup. With baixas last, a fault in its rows strikes once the six other tables are written.
constexpr const char* TABLE_ORDER[] = {"categorias",  "cartoes",        "contas", "meses",
                                       "lancamentos", "ajustes_contas", "baixas"};

// Every row of every table with each value's stored class, independent of the JSON code.
std::string snapshot(Store& s) {
  std::string out;
  // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm) on the chained form.
  for (const char* t : TABLE_ORDER) {
    out += t;
    out += ":\n";
    for (const Row& r : s.all(t)) {
      // Columns are printed in the order the row holds them, so a change of column order alters
      // the snapshot too.
      for (const auto& [k, v] : r) {
        out += ' ';
        out += k;
        out += '=';
        if (v.is_null()) {
          out += "null";
        } else if (v.is_int()) {
          // The letter keeps the stored types apart: integer 1 prints as i1 and real 1.0 as r1,
          // which would both read 1 without it.
          out += 'i';
          out += std::to_string(v.as_int());
        } else if (v.is_real()) {
          // to_chars without a format gives the shortest text that reads back as the same double,
          // at most 24 characters, so two different reals never print alike and the buffer has
          // room to spare.
          char buf[64];
          out += 'r';
          out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_real()).ptr);
        } else {
          // The quotes tell the text null, printed as t'null', from a real null. mask_new_ids
          // relies on this exact form to find ids.
          out += "t'";
          out += v.as_text();
          out += '\'';
        }
      }
      out += "\n";
    }
  }
  return out;
}

// Accepts exactly 16 lowercase hex digits stored as text. Null, integers, uppercase digits and
// shorter ids such as "c1" are turned down.
bool is_record_id(const Value& v) {
  if (!v.is_text() || v.as_text().size() != 16) return false;
  return v.as_text().find_first_not_of("0123456789abcdef") == std::string::npos;
}

// nlohmann refuses to dump text that is not UTF-8.
bool valid_utf8(const std::string& s) {
  // dump() is called only for its exception: with its default settings it throws type_error at the
  // first invalid byte, and the text it returns is discarded.
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// ordered_json keeps keys in the order written, which the tests on column and table order need. A
// malformed literal throws here, not in the code under test.
ordered_json doc(const char* text) { return ordered_json::parse(text); }

// A data part with one row in each table, written by hand as an older version would.
constexpr const char* SMALL_DATA = R"({
  "categorias": [{"id": "c1", "nome": "Salário", "icone": "💰", "tipo": "entrada"}],
  "cartoes": [{"id": "k1", "nome": "Visa", "limite": 5000, "vencimento": 10, "cor": "#0066cc"}],
  "contas": [{"id": "a1", "nome": "Banco", "saldoInicial": 10.5, "dataSaldo": ""}],
  "meses": [{"mes": "2026-09", "saldoInicial": 1000.0, "fechado": 0}],
  "lancamentos": [{"id": "l1", "mes": "2026-09", "data": "2026-09-10", "vencimento": "2026-09-10",
                   "tipo": "saida", "categoria": "Salário", "descricao": "x", "valor": 1.0,
                   "status": "Pendente"}],
  "ajustes_contas": [{"id": "j1", "contaId": "a1", "data": "2026-09-01", "valor": -2.5,
                      "descricao": "Conciliação de saldo"}],
  "baixas": [{"id": "b1", "lancamentoId": "l1", "data": "2026-09-11", "contaId": "a1",
              "principal": 1.0, "valor": 1.0, "criadoEm": "2026-09-11T10:00:00"}]
})";

// The statements SQLite runs on the store's connection while f runs.
template <class F>
std::vector<std::string> traced(Store& store, F&& f) {
  std::vector<std::string> statements;
  // The lambda captures nothing, so it converts to the plain function pointer SQLite's C interface
  // takes. The vector travels through the context pointer instead.
  auto trace = [](unsigned, void* ctx, void* stmt, void*) -> int {
    // For this kind of event the third argument is the prepared statement. sqlite3_sql gives its
    // text as prepared, with placeholders left unfilled, so a traced insert does not show its
    // values.
    static_cast<std::vector<std::string>*>(ctx)->push_back(
        sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  };
  sqlite3_trace_v2(store.con().getHandle(), SQLITE_TRACE_STMT, trace, &statements);
  f();
  // The callback holds a pointer to the local vector, so it is taken off before the function
  // returns. Later statements on the connection are then no longer recorded.
  sqlite3_trace_v2(store.con().getHandle(), 0, nullptr, nullptr);
  return statements;
}

// Swaps one table of SMALL_DATA for the given JSON. The key keeps its place and the other six
// tables stay valid, so an outcome can be put down to the table named.
ordered_json with_table(const char* table, const char* json) {
  ordered_json d = doc(SMALL_DATA);
  d[table] = ordered_json::parse(json);
  return d;
}

// Drops the key altogether, which differs from giving it null: a document without baixas is an
// older one, while baixas set to null is refused.
ordered_json without_table(const char* table) {
  ordered_json d = doc(SMALL_DATA);
  d.erase(table);
  return d;
}

// Documents the restore refuses with "Backup incompatível." before anything changes.
std::vector<std::pair<std::string, ordered_json>> incompatible_documents() {
  // Function pointers under short names, so that each case below fits on a line or two.
  const auto with = with_table;
  const auto without = without_table;
  std::vector<std::pair<std::string, ordered_json>> cases = {
      {"lista no topo", doc("[]")},
      {"texto no topo", doc("\"x\"")},
      {"dados lista", doc(R"({"dados": []})")},
      {"dados texto", doc(R"({"dados": "x"})")},
      {"dados null", doc(R"({"dados": null})")},
      {"sem tabelas", doc(R"({"tipo": "VALTEMO_BACKUP_COMPLETO"})")},
      {"baixas null", with("baixas", "null")},
      {"meses número", with("meses", "3")},
      {"categorias objeto", with("categorias", "{}")},
      {"sem lancamentos", without("lancamentos")},
      {"sem categorias", without("categorias")},
      // Rows the program could not start or build its pages with.
      {"mes fora do intervalo", with("meses", R"([{"mes": "2026-13"}])")},
      {"mes zero", with("meses", R"([{"mes": "2026-00", "saldoInicial": 0}])")},
      {"mês sem mes", with("meses", R"([{"saldoInicial": 0}])")},
      {"mes null", with("meses", R"([{"mes": null}])")},
      {"mes número", with("meses", R"([{"mes": 202609}])")},
      {"mes no mapa inválido", with("meses", R"({"09/2026": {}})")},
      {"lançamento mes inválido",
       with("lancamentos", R"([{"id": "l", "mes": "2026-9", "data": "2026-09-01",
                                "tipo": "saida", "categoria": "c", "descricao": "d",
                                "valor": 1, "status": "Pago"}])")},
      {"lançamento sem data nem mes",
       with("lancamentos", R"([{"tipo": "saida", "categoria": "c", "descricao": "d",
                                "valor": 1, "status": "Pago"}])")},
      {"valor texto", with("lancamentos", R"([{"mes": "2026-09", "data": "2026-09-01",
                                "tipo": "saida", "categoria": "c", "descricao": "d",
                                "valor": "R$ 10,00", "status": "Pago"}])")},
      {"saldo texto vazio", with("contas", R"([{"nome": "B", "saldoInicial": ""}])")},
      {"limite texto", with("cartoes", R"([{"nome": "V", "limite": "muito"}])")},
      // Values no column can hold.
      {"nome objeto", with("categorias", R"([{"nome": {"a": 1}, "tipo": "saida"}])")},
      {"icone lista", with("categorias", R"([{"nome": "n", "icone": ["🍔"], "tipo": "saida"}])")},
      {"inteiro sem sinal enorme",
       with("cartoes", R"([{"nome": "V", "vencimento": 18446744073709551615}])")},
      {"ajuste sem colunas", with("ajustes_contas", R"([{"outro": 1}])")},
  };
  // A key given twice in one table: every table has one (the month key or the record id).
  for (const char* table : TABLE_ORDER) {
    // A fresh copy for each table, so that every document holds a single repeated key. SMALL_DATA
    // gives each table a first row to copy.
    ordered_json d = doc(SMALL_DATA);
    ordered_json again = d[table][0];
    // The copied category differs in nome, so the refusal cannot hang on two equal names: the id
    // c1 is what repeats as a key.
    if (std::string_view(table) == "categorias") again["nome"] = "Outro nome";
    d[table].push_back(again);
    cases.emplace_back(std::string(table) + " com chave repetida", d);
  }
  // Joins two features that are handled separately: meses given as a map, which is valid by
  // itself, and a repeated entry id, which must still be refused beside it.
  ordered_json months_map = doc(SMALL_DATA);
  months_map["meses"] = doc(R"({"2026-09": {"saldoInicial": 1}})");
  months_map["meses"]["2026-10"] = ordered_json::object();
  months_map["lancamentos"].push_back(months_map["lancamentos"][0]);
  cases.emplace_back("lançamento repetido com meses em mapa", months_map);

  // A NaN reaches no column: SQLite would store it as null. Amounts of either kind (NOT NULL
  // or not), other columns, and amounts given as text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN comes as a number, with its sign bit set, and as text with blanks or mixed case. The last
  // two rows show that an amount given as text is judged by the number it reads as.
  const std::tuple<const char*, const char*, ordered_json> nans[] = {
      {"lancamentos", "valor", nan},        {"baixas", "principal", nan},
      {"baixas", "juros", -nan},            {"ajustes_contas", "valor", nan},
      {"meses", "saldoInicial", nan},       {"contas", "saldoInicial", nan},
      {"cartoes", "limite", nan},           {"cartoes", "vencimento", nan},
      {"categorias", "nome", nan},          {"baixas", "criadoEm", nan},
      {"contas", "saldoInicial", " nan "},  {"lancamentos", "valor", "-NaN"},
  };
  for (const auto& [table, column, value] : nans) {
    ordered_json d = doc(SMALL_DATA);
    // Overwrites the value where the key exists and adds the key where it does not: SMALL_DATA's
    // row of baixas has no juros until this line.
    d[table][0][column] = value;
    cases.emplace_back(std::string(column) + " NaN em " + table, d);
  }
  return cases;
}

// gtest builds a new fixture for each test, so every test starts from its own directory and a
// freshly created store, and nothing one test writes reaches another.
class Backup : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir on purpose: members are built in order and destroyed in reverse, so the
  // directory exists before the file is opened and the database is closed before dir goes.
  Store store{dir / "valtemo.sqlite3"};

  // A ledger with every table filled and every kind of value, nulls and emoji included.
  void fill() {
    // The ids written by hand in fill() have 16 characters but include letters beyond f, such as
    // t, l or x. is_record_id therefore rejects them, and mask_new_ids leaves them visible.
    store.insert(
        "categorias",
        {{"id", "cat0000000000001"}, {"nome", "Alimentação"}, {"icone", "🍔"}, {"tipo", "saida"}});
    // 0.1 has no exact binary form, so it comes back equal only if the text carries enough digits
    // to restore the very same double.
    store.insert("meses", {{"mes", "2026-10"}, {"saldoInicial", 0.1}, {"fechado", 1}});
    // The description holds quotes, a line break and a non-ASCII character, so it passes through
    // both escaped and plain text. contaId is null here, which a restore must not turn into an
    // empty string.
    store.insert("lancamentos", {{"id", "lan0000000000001"},
                                 {"mes", "2026-10"},
                                 {"data", "2026-10-05"},
                                 {"vencimento", "2026-10-06"},
                                 {"tipo", "saida"},
                                 {"categoria", "Alimentação"},
                                 {"descricao", "Mercado \"do bairro\"\n2ª linha"},
                                 {"valor", 1234.5},
                                 {"status", "Pago"},
                                 {"contaId", nullptr},
                                 {"parcelas", 3},
                                 {"parcelaAtual", 2},
                                 {"fixo", 1}});
    // A row with a null id, which must come back as null and not receive a made-up one. The
    // amount, -1e-7, is small enough to be written with an exponent.
    store.insert("ajustes_contas", {{"id", nullptr},
                                    {"contaId", "x"},
                                    {"data", "2026-10-01"},
                                    {"valor", -1e-7},
                                    {"descricao", "Conciliação"}});
    // 1e20 is a whole number beyond the range of a 64-bit integer. It must stay a real on its way
    // through the text, where it stands as 1e+20.
    store.insert("baixas", {{"id", "bx00000000000001"},
                            {"lancamentoId", "lan0000000000001"},
                            {"data", "2026-10-07"},
                            {"contaId", "x"},
                            {"principal", 1234.5},
                            {"valor", 1e20},
                            {"criadoEm", "2026-10-07T09:00:00.5"},
                            {"saldoAntes", 1234.5}});
  }

  // A database file whose categorias columns stand in an order of their own.
  std::filesystem::path reordered_categories_file() {
    // A file name of its own keeps this database apart from the fixture's store, which is open on
    // valtemo.sqlite3 in the same directory.
    const auto path = dir / "outra.sqlite3";
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The table is there before a Store opens the file, and the connection closes on return. The
    // Store then works with these columns as they stand: tipo, id, icone, nome.
    db.exec(
        "CREATE TABLE categorias (tipo TEXT NOT NULL, id TEXT PRIMARY KEY, icone TEXT "
        "DEFAULT '', nome TEXT NOT NULL)");
    return path;
  }

  // Requires three things at once: the restore throws UserError, its message matches exactly, and
  // the store is the same as before. Any other exception is reported as a failure and does not end
  // the test.
  void expect_refused(const ordered_json& raw, const std::string& message) {
    const std::string before = snapshot(store);
    try {
      restore_document(store, raw);
      ADD_FAILURE() << "restored: " << raw.dump();
    } catch (const UserError& e) {
      // what() gives a char pointer, but the other side is a std::string, so the contents are
      // compared and not the addresses.
      EXPECT_EQ(e.what(), message) << raw.dump();
    } catch (const std::exception& e) {
      // This handler stands after the one for UserError. Handlers are tried in order, so a broader
      // one placed first could take the refusals that are expected.
      ADD_FAILURE() << "refused with another error: " << e.what();
    }
    EXPECT_EQ(snapshot(store), before) << raw.dump();
  }
};

TEST_F(Backup, DocumentHasItsKeysTablesColumnsAndValueTypes) {
  fill();
  ordered_json d = backup_document(store);

  std::vector<std::string> keys;
  // items() runs in the document's own order, so the comparison below checks the order of the keys
  // as well as their names.
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tipo", "versao", "geradoEm", "dados"}));
  EXPECT_EQ(d["tipo"], "VALTEMO_BACKUP_COMPLETO");
  EXPECT_TRUE(d["versao"].is_number_integer());
  EXPECT_EQ(d["versao"], 2);
  EXPECT_TRUE(d["geradoEm"].is_string());
  // The first seven characters of the timestamp are the year and month, as in 2026-10, the form
  // current_month_key() returns. Comparing the month alone leaves the day and time free.
  EXPECT_EQ(d["geradoEm"].get<std::string>().substr(0, 7), current_month_key());

  std::vector<std::string> tables;
  for (const auto& [k, v] : d["dados"].items()) tables.push_back(k);
  EXPECT_EQ(tables, std::vector<std::string>(std::begin(TABLE_ORDER), std::end(TABLE_ORDER)));

  // The seeded cash account: its whole balance stays a real, dataSaldo is the last column.
  const ordered_json& conta = d["dados"]["contas"][0];
  std::vector<std::string> cols;
  for (const auto& [k, v] : conta.items()) cols.push_back(k);
  EXPECT_EQ(cols, (std::vector<std::string>{"id", "nome", "saldoInicial", "dataSaldo"}));
  // 1000.0 has no fraction, so a writer that chose the type by value would make it an integer. The
  // JSON type is checked first, because reading it as a double would hide that.
  EXPECT_TRUE(conta["saldoInicial"].is_number_float());
  EXPECT_EQ(conta["saldoInicial"].get<double>(), 1000.0);

  const ordered_json& lan = d["dados"]["lancamentos"][0];
  EXPECT_TRUE(lan["contaId"].is_null());
  EXPECT_TRUE(lan["parcelas"].is_number_integer());
  EXPECT_TRUE(lan["valor"].is_number_float());
  EXPECT_TRUE(d["dados"]["ajustes_contas"][0]["id"].is_null());
  // A new store already holds the default categories, and fill() adds one more.
  EXPECT_EQ(d["dados"]["categorias"].size(), DEFAULT_CATS.size() + 1);
}

TEST_F(Backup, TheSevenReadsRunInOneTransaction) {
  const std::vector<std::string> statements = traced(store, [&] { backup_document(store); });

  // Nine statements: BEGIN, one SELECT for each of the seven tables, and COMMIT. A tenth would
  // mean a read more than the backup needs.
  ASSERT_EQ(statements.size(), 9u);
  // A read transaction: a backup keeps no other instance from reading or writing.
  EXPECT_EQ(statements.front(), "BEGIN");
  // Statement 0 is BEGIN, so statement i reads table i - 1: statement 1 reads categorias and
  // statement 7 reads baixas.
  for (std::size_t i = 1; i < 8; ++i)
    EXPECT_EQ(statements[i], "SELECT * FROM " + std::string(TABLE_ORDER[i - 1]));
  EXPECT_EQ(statements.back(), "COMMIT");
  // Autocommit is on only when no transaction is open, so a nonzero result shows that the backup
  // closed the one it began.
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
}

TEST_F(Backup, ColumnsFollowTheFilesOwnOrder) {
  Store other(reordered_categories_file());
  ordered_json d = backup_document(other);
  std::vector<std::string> cols;
  for (const auto& [k, v] : d["dados"]["categorias"][0].items()) cols.push_back(k);
  EXPECT_EQ(cols, (std::vector<std::string>{"tipo", "id", "icone", "nome"}));

  // Restoring the document into the same file must match values to columns by name. Matching by
  // position in the usual order would put tipo where id belongs.
  const std::string before = snapshot(other);
  restore_document(other, d);
  EXPECT_EQ(snapshot(other), before);
}

TEST_F(Backup, RestoreOfABackupGivesBackEveryRowInOrder) {
  fill();
  const std::string at_backup = snapshot(store);
  ordered_json d = backup_document(store);
  const std::string text = backup_to_json_text(d);

  // The ledger is changed in both directions, one row taken out and one put in, so the restore has
  // to bring a row back as well as remove a row the backup does not know.
  store.remove("categorias", "nome", "Alimentação");
  store.insert("contas", {{"id", "nova"}, {"nome", "Nova"}});
  restore_document(store, d);
  EXPECT_EQ(snapshot(store), at_backup);

  // Through the file text as well, and the text of the restored ledger is the same again.
  store.remove("lancamentos", "id", "lan0000000000001");
  restore_document(store, parse_json_text(text));
  EXPECT_EQ(snapshot(store), at_backup);
  ordered_json again = backup_document(store);
  // Only the time of writing may differ between the two backups. Assigning to an existing key
  // keeps its place, so after this the texts can be compared byte for byte.
  again["geradoEm"] = d["geradoEm"];
  EXPECT_EQ(backup_to_json_text(again), text);
}

TEST_F(Backup, OlderDocumentsAreUpgraded) {
  // A bare data part, months as a map, rows without ids and the newer tables missing.
  ordered_json raw = doc(R"({
    "categorias": [{"nome": "Casa", "tipo": "saida", "campoNovo": [1, 2]}],
    "cartoes": [{"nome": "Visa"}],
    "contas": [{"nome": "Banco", "saldoInicial": " 1e3 "}],
    "meses": {"2026-09": {"saldoInicial": 1000, "fechado": 1}, "2026-10": {}},
    "lancamentos": [{"data": "2026-09-10", "tipo": "saida", "categoria": "Casa",
                     "descricao": "Luz", "valor": "12.5", "status": "Pendente", "parcelas": 1}],
    "extra": "ignorado"
  })");
  const ordered_json copy = raw;
  restore_document(store, raw);
  EXPECT_EQ(raw, copy);  // the caller's document is not altered

  auto cats = store.all("categorias");
  ASSERT_EQ(cats.size(), 1u);
  // The row came without an id, so the restore made one up. Its value cannot be known, hence the
  // check of its form only.
  EXPECT_TRUE(is_record_id(cats[0].get("id")));
  EXPECT_EQ(cats[0].get("icone"), Value(""));
  EXPECT_FALSE(cats[0].contains("campoNovo"));

  auto cards = store.all("cartoes");
  ASSERT_EQ(cards.size(), 1u);
  // The card gave only its name. The due day 10 and the colour are defaults supplied during the
  // restore.
  EXPECT_EQ(cards[0].get("vencimento"), Value(10));
  EXPECT_EQ(cards[0].get("cor"), Value("#006b2b"));

  auto accounts = store.all("contas");
  ASSERT_EQ(accounts.size(), 1u);
  // The amount came as the text " 1e3 ": blanks around a number are dropped and the exponent is
  // read, which gives the real 1000.0.
  EXPECT_EQ(accounts[0].get("saldoInicial"), Value(1000.0));
  EXPECT_EQ(accounts[0].get("dataSaldo"), Value(""));

  auto months = store.all("meses");
  ASSERT_EQ(months.size(), 2u);
  // Each key of the map becomes the mes of a row, and the integer 1000 is stored as the real
  // 1000.0. The empty object of 2026-10 turns into a month with balance 0.0 that is not closed.
  EXPECT_EQ(months[0], (Row{{"mes", "2026-09"}, {"saldoInicial", 1000.0}, {"fechado", 1}}));
  EXPECT_EQ(months[1], (Row{{"mes", "2026-10"}, {"saldoInicial", 0.0}, {"fechado", 0}}));

  auto entries = store.all("lancamentos");
  ASSERT_EQ(entries.size(), 1u);
  const Row& e = entries[0];
  EXPECT_TRUE(is_record_id(e.get("id")));
  // Both missing values come from data: vencimento takes the whole date 2026-09-10, and mes takes
  // its first seven characters, 2026-09.
  EXPECT_EQ(e.get("vencimento"), Value("2026-09-10"));
  EXPECT_EQ(e.get("mes"), Value("2026-09"));
  EXPECT_EQ(e.get("valor"), Value(12.5));
  EXPECT_EQ(e.get("parcelaAtual"), Value(1));
  EXPECT_EQ(e.get("fixo"), Value(0));
  // A text column missing from the entry becomes an empty string here, whereas a null written in
  // the document is kept as null.
  for (const char* k : {"grupoParcelamento", "contaId", "cartaoId", "observacao"})
    EXPECT_EQ(e.get(k), Value("")) << k;

  // Documents without these two tables are accepted, and the tables count as empty.
  EXPECT_TRUE(store.all("ajustes_contas").empty());
  EXPECT_TRUE(store.all("baixas").empty());
}

TEST_F(Backup, WholeDocumentOfAnotherVersionAndEmptyTables) {
  ordered_json raw = ordered_json::object();
  // Neither another tipo nor an unknown versao stops a restore: the tables under dados decide.
  raw["tipo"] = "OUTRO";
  raw["versao"] = 7;
  raw["dados"] = doc(SMALL_DATA);
  restore_document(store, raw);
  EXPECT_EQ(store.all("baixas").size(), 1u);
  EXPECT_EQ(store.all("baixas")[0].get("status"), Value("Ativa"));
  // The document has the integer 5000, and the column gets a real, as amounts do.
  EXPECT_EQ(store.all("cartoes")[0].get("limite"), Value(5000.0));

  // The store holds a row in every table at this point, so the empty lists, and the empty map for
  // meses, must clear what is there and not be passed over as missing.
  restore_document(store, doc(R"({"dados": {"categorias": [], "cartoes": [], "contas": [],
                        "meses": {}, "lancamentos": [], "ajustes_contas": [], "baixas": []}})"));
  for (const char* t : TABLE_ORDER) EXPECT_TRUE(store.all(t).empty()) << t;
}

TEST_F(Backup, KeptValuesAndIntegerFlags) {
  // fixo holds a value as JSON text, so the same table can mix booleans, numbers and quoted
  // strings. stored is the integer expected in the database.
  struct Case {
    const char* fixo;
    long long stored;
  };
  // Numbers are cut towards zero: 1.9 gives 1 and -1.9 gives -1. Text may carry blanks and a sign,
  // so " -2 " gives -2 and "+3" gives 3, and booleans become 1 and 0.
  for (const Case& c :
       {Case{"true", 1}, Case{"false", 0}, Case{"1.0", 1}, Case{"1.9", 1}, Case{"-1.9", -1},
        Case{"\"1\"", 1}, Case{"\" -2 \"", -2}, Case{"\"+3\"", 3}, Case{"0", 0}}) {
    ordered_json data = doc(SMALL_DATA);
    data["lancamentos"][0]["fixo"] = ordered_json::parse(c.fixo);
    data["lancamentos"][0]["contaId"] = nullptr;
    // The same value goes into fechado of the month, so the two integer flags are shown to follow
    // one rule.
    data["meses"][0]["fechado"] = ordered_json::parse(c.fixo);
    restore_document(store, data);
    const Row e = store.all("lancamentos")[0];
    EXPECT_EQ(e.get("fixo"), Value(c.stored)) << c.fixo;
    EXPECT_TRUE(e.get("contaId").is_null());
    EXPECT_EQ(store.all("meses")[0].get("fechado"), Value(c.stored)) << c.fixo;
  }
  // An adjustment without id keeps a null id; two of them are no repeated key.
  ordered_json data = doc(SMALL_DATA);
  data["ajustes_contas"][0].erase("id");
  data["ajustes_contas"].push_back(data["ajustes_contas"][0]);
  restore_document(store, data);
  const Rows adjustments = store.all("ajustes_contas");
  ASSERT_EQ(adjustments.size(), 2u);
  EXPECT_TRUE(adjustments[0].get("id").is_null());
  EXPECT_TRUE(adjustments[1].get("id").is_null());
}

TEST_F(Backup, RefusedShapesChangeNothing) {
  // Rows of the test's own are in place first, so that a restore which cleared a table before
  // refusing would be caught by the snapshots.
  fill();
  for (const auto& [name, raw] : incompatible_documents()) {
    SCOPED_TRACE(name);
    expect_refused(raw, "Backup incompatível.");
  }
}

TEST_F(Backup, FaultyRowsStopWithTheirOwnErrorAndChangeNothing) {
  fill();
  const auto with = with_table;
  // A valid entry without the braces, so that entry() can append one more member. It has neither
  // id nor vencimento, which are filled in when absent.
  const char* ENTRY = R"("mes": "2026-09", "data": "2026-09-01", "tipo": "saida",
                         "categoria": "c", "descricao": "d", "valor": 1, "status": "Pago")";
  // Puts the braces back around ENTRY plus one member: with "fixo": null the table becomes a list
  // of one entry whose last member is that null.
  auto entry = [&](const std::string& more) {
    return with("lancamentos", ("[{" + std::string(ENTRY) + ", " + more + "}]").c_str());
  };
  // These refusals name the faulty place, and records are counted from 1: the 7 stands second in
  // categorias, so the message speaks of record 2.
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {with("meses", R"({"2026-09": 5})"),
       "Backup incompatível: um mês de \"meses\" não traz seus dados como objeto."},
      {with("meses", R"({"2026-09": {"mes": "2026-10"}})"),
       "Backup incompatível: os dados de um mês de \"meses\" repetem a chave \"mes\"."},
      {with("categorias", R"([{"id": "c", "nome": "n", "tipo": "saida"}, 7])"),
       "Backup incompatível: o registro 2 de \"categorias\" não é um objeto."},
      {entry(R"("fixo": null)"),
       "Backup incompatível: \"fixo\" não é um número inteiro no registro 1 de \"lancamentos\"."},
  };
  for (const auto& [raw, message] : cases) expect_refused(raw, message);

  // The text "1.5" is refused although the number 1.9 is cut to 1: a text has to be a whole
  // integer. 1e300 and the text of twenty nines lie beyond a 64-bit integer.
  for (const char* fixo :
       {R"("abc")", R"("1.5")", R"("")", "1e300", R"("99999999999999999999")", "[1]"}) {
    SCOPED_TRACE(fixo);
    const std::string before = snapshot(store);
    EXPECT_THROW(restore_document(store, entry(std::string("\"fixo\": ") + fixo)), UserError);
    EXPECT_EQ(snapshot(store), before);
  }
  ordered_json nan_flag = entry("\"fixo\": 0");
  // The NaN is set in the document after parsing, as nlohmann's parser takes no NaN in text. It
  // has no integer value, so the flag cannot be converted.
  nan_flag["meses"][0]["fechado"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(restore_document(store, nan_flag), UserError);

  // An absent vencimento is filled from data, but one that is present must be text: neither null
  // nor a number is replaced by the date.
  for (const char* due : {R"("vencimento": null)", R"("vencimento": 20260901)"}) {
    SCOPED_TRACE(due);
    const std::string before = snapshot(store);
    try {
      restore_document(store, entry(due));
      ADD_FAILURE();
    } catch (const UserError& e) {
      // Both sides are char pointers here, so the comparison by contents has to be asked for with
      // EXPECT_STREQ.
      EXPECT_STREQ(e.what(),
                   "Backup incompatível: o registro 1 de \"lancamentos\" não traz \"vencimento\" "
                   "como texto.");
    }
    EXPECT_EQ(snapshot(store), before);
  }
}

TEST_F(Backup, DatabaseErrorsMidRestoreRollBackEverything) {
  fill();
  const std::string before = snapshot(store);
  // Every table before baixas is written when its last row fails: all of it is undone. A
  // repeated id is found by the database, but refused as the backup's fault.
  ordered_json dup = doc(SMALL_DATA);
  dup["baixas"].push_back(dup["baixas"][0]);
  expect_refused(dup, "Backup incompatível.");

  ordered_json no_name = doc(SMALL_DATA);
  no_name["categorias"][0].erase("nome");
  // A category without nome is left to the table's own constraint, so the database's exception
  // comes through and not a UserError. The restore must still be undone.
  EXPECT_THROW(restore_document(store, no_name), SQLite::Exception);
  EXPECT_EQ(snapshot(store), before);

  ordered_json nan_amount = doc(SMALL_DATA);
  nan_amount["ajustes_contas"][0]["valor"] = std::numeric_limits<double>::quiet_NaN();
  expect_refused(nan_amount, "Backup incompatível.");

  // The connection is usable afterwards, not left inside a transaction.
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
  // A full restore on the same connection proves that the failures above left it able to begin a
  // new transaction.
  restore_document(store, doc(SMALL_DATA));
  EXPECT_EQ(store.all("categorias").size(), 1u);
}

// ---- The backup's text straight from the rows, and a restore straight from a text ----

// The document's text with the timestamp `text` carries: what backup_text must give.
std::string document_text(Store& s, const std::string& text) {
  // The expected text is built by the document route from the same rows. Two backups may fall in
  // different seconds, so the timestamp is copied from the text under test and everything else has
  // to match by itself.
  ordered_json d = backup_document(s);
  d["geradoEm"] = parse_json_text(text)["geradoEm"];
  return backup_to_json_text(d);
}

TEST_F(Backup, BackupTextIsTheDocumentsTextByteForByte) {
  fill();
  const double inf = std::numeric_limits<double>::infinity();
  // Covers the infinities, negative zero, the smallest and largest doubles, and both sides of the
  // points where the writer changes to an exponent: 1e15 against 1e16, and 1e-4 against the double
  // just below it.
  const double reals[] = {inf,  -inf,      1e-7, -0.0, 5e-324, 1.7976931348623157e308,
                          0.1,  1e15,      1e16, 1e20, -2.5,   9.999999999999999e-05,
                          1e-4, 123456.789};
  int n = 0;
  for (double x : reals) {
    std::string id = "conta" + std::to_string(n++);
    store.insert("contas", {{"id", id}, {"nome", "Conta " + id}, {"saldoInicial", x}});
  }
  // The ends of the 64-bit range show that integers are written digit by digit: passing through a
  // double would round the maximum, 9223372036854775807, up by one.
  store.insert("cartoes", {{"id", "k-min"},
                           {"nome", "Mínimo"},
                           {"limite", nullptr},
                           {"vencimento", std::numeric_limits<std::int64_t>::min()}});
  store.insert("cartoes", {{"id", "k-max"},
                           {"nome", "Máximo"},
                           {"vencimento", std::numeric_limits<std::int64_t>::max()}});
  // The array contains a zero byte between a and b. Its size minus one drops only the final
  // terminator, and a string built from the bare pointer would end at the inner zero.
  constexpr char CONTROLS[] = "\x01\x1f\x7f\b\f\n\r\t\"\\/ a\0b";
  store.insert("categorias", {{"id", "controles"},
                              {"nome", std::string(CONTROLS, sizeof CONTROLS - 1)},
                              {"icone", "🍔💰\u2028"},
                              {"tipo", "saida"}});
  {
    // A blob is written as its bytes, as the row records read it.
    SQLite::Statement blob(
        store.con(), "INSERT INTO categorias (id, nome, icone, tipo) VALUES ('b', 'B', ?, 'x')");
    // Five bytes are bound with an explicit length: a, b, a zero byte and the two bytes of é.
    // SQLite stores them as a blob even though the column is declared as text.
    blob.bind(1, "ab\0\xC3\xA9", 5);
    blob.exec();
  }
  const std::string text = store.backup_text();
  EXPECT_EQ(text, document_text(store, text));
  EXPECT_EQ(parse_json_text(text)["geradoEm"].get<std::string>().substr(0, 7), current_month_key());

  // Every table empty.
  for (const char* t : TABLE_ORDER) store.con().exec(std::string("DELETE FROM ") + t);
  const std::string empty = store.backup_text();
  EXPECT_EQ(empty, document_text(store, empty));
  EXPECT_NE(empty.find("\"baixas\": []"), std::string::npos);
}

TEST_F(Backup, BackupTextFollowsTheFilesOwnColumnsAndRefusesWhatTheDocumentTextRefuses) {
  Store other(reordered_categories_file());
  const std::string text = other.backup_text();
  EXPECT_EQ(text, document_text(other, text));

  // The byte FF occurs nowhere in valid UTF-8. SQLite stores it unchecked, so the fault appears
  // only when the text is written.
  store.insert("categorias", {{"id", "ruim"}, {"nome", std::string("a\xFF")}, {"tipo", "saida"}});
  std::string from_document, from_rows;
  try {
    backup_to_json_text(backup_document(store));
  } catch (const JsonTextError& e) {
    from_document = e.what();
  }
  try {
    store.backup_text();
  } catch (const JsonTextError& e) {
    from_rows = e.what();
  }
  // Without this check the next comparison would also pass if neither route had thrown, since both
  // strings would still be empty.
  EXPECT_FALSE(from_document.empty());
  EXPECT_EQ(from_rows, from_document);
  // The refusal came in the middle of the read, so the transaction begun for it must have been
  // closed on the way out.
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
}

TEST_F(Backup, BackupTextReadsEveryTableInOneTransaction) {
  const std::vector<std::string> statements = traced(store, [&] { store.backup_text(); });

  // At least nine, not exactly nine: this route may run further statements. The SELECTs are looked
  // up one by one, so their order is left open too.
  ASSERT_GE(statements.size(), 9u);
  // A read transaction: a backup keeps no other instance from reading or writing.
  EXPECT_EQ(statements.front(), "BEGIN");
  EXPECT_EQ(statements.back(), "COMMIT");
  for (const char* t : TABLE_ORDER)
    EXPECT_NE(std::find(statements.begin(), statements.end(), "SELECT * FROM " + std::string(t)),
              statements.end())
        << t;
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
}

TEST_F(Backup, RestoreTextOfABackupTextGivesBackEveryRowInOrder) {
  fill();
  const std::string at_backup = snapshot(store);
  const std::string text = store.backup_text();

  store.remove("categorias", "nome", "Alimentação");
  store.insert("contas", {{"id", "nova"}, {"nome", "Nova"}});
  store.restore_text(text);
  EXPECT_EQ(snapshot(store), at_backup);
  const std::string again = store.backup_text();
  EXPECT_EQ(again, document_text(store, again));
  // The timestamps of the two texts may differ, so only the tables are compared.
  EXPECT_EQ(parse_json_text(again)["dados"], parse_json_text(text)["dados"]);
}

TEST_F(Backup, RestoreLeavesTheConnectionsCacheAsItFoundIt) {
  fill();
  // Reads the setting back from the same connection, because cache_size belongs to a connection
  // and not to the file.
  auto cache = [&] { return store.con().execAndGet("PRAGMA cache_size").getInt(); };
  const int before = cache();
  const std::string text = store.backup_text();
  store.restore_text(text);
  EXPECT_EQ(cache(), before);
  // A restore that fails inside its transaction too: a null "fixo" stops it.
  const std::string dup =
      R"({"categorias": [], "cartoes": [], "contas": [], "meses": [],
          "lancamentos": [{"data": "2026-10-01", "fixo": null}]})";
  // What matters here is the cache afterwards, so any exception will do.
  EXPECT_ANY_THROW(store.restore_text(dup));
  EXPECT_EQ(cache(), before);
}

// What a restore did: the error's kind and text (empty when it succeeded) and the database
// afterwards, the record ids it made up masked, as they differ from run to run.
struct Outcome {
  std::string error;
  std::string db;
  bool operator==(const Outcome&) const = default;
};

std::string mask_new_ids(std::string snap, std::string_view input) {
  // Looks at each place where a text value may begin. The search goes on two characters later,
  // after t', which also works when the value was replaced by a shorter mark.
  for (std::size_t at = snap.find("t'"); at != std::string::npos; at = snap.find("t'", at + 2)) {
    // A 16-character id fills offsets 2 to 17, so its closing quote is at offset 18. The size is
    // tested first, since the snapshot may end sooner.
    if (at + 19 > snap.size() || snap[at + 18] != '\'') continue;
    const std::string id = snap.substr(at + 2, 16);
    // Hides only ids the restore can have made up: 16 hex digits, a 4 at index 12 and no
    // occurrence in the input. So t'0123456789ab4def' becomes t'<novo id>', while an id given by
    // the document stays visible and its loss would show.
    if (is_record_id(Value(id)) && id[12] == '4' && input.find(id) == std::string_view::npos)
      snap.replace(at + 2, 16, "<novo id>");
  }
  return snap;
}

// Runs one restore and turns whatever happens into comparable text. The prefix names the kind of
// error, so two routes that fail with the same words but different types still count as different.
template <class F>
Outcome outcome(Store& s, std::string_view input, F&& restore) {
  Outcome o;
  try {
    restore();
  } catch (const UserError& e) {
    o.error = std::string("UserError: ") + e.what();
  } catch (const JsonTextError& e) {
    o.error = std::string("JsonTextError: ") + e.what();
  } catch (const SQLite::Exception& e) {
    o.error = std::string("SQLite::Exception: ") + e.what();
  } catch (const std::exception& e) {
    o.error = std::string("outra: ") + e.what();
  }
  // The snapshot is taken whether or not the restore threw, so a failed one is checked for
  // leftovers as well.
  o.db = mask_new_ids(snapshot(s), input);
  return o;
}

// Documents and texts a restore must refuse or take, from every part of its rules.
std::vector<std::pair<std::string, std::string>> restore_cases() {
  std::vector<std::pair<std::string, std::string>> cases;
  // The document goes through the project's own writer, which spells NaN as a word. nlohmann's
  // dump would write null, and the NaN cases would then test something else.
  auto add = [&](std::string name, const ordered_json& d) {
    cases.emplace_back(std::move(name), backup_to_json_text(d));
  };
  const auto with = with_table;
  const auto without = without_table;
  const char* ENTRY = R"("mes": "2026-09", "data": "2026-09-01", "tipo": "saida",
                         "categoria": "c", "descricao": "d", "valor": 1, "status": "Pago")";
  auto entry = [&](const std::string& more) {
    return with("lancamentos", ("[{" + std::string(ENTRY) + ", " + more + "}]").c_str());
  };

  // Taken as they are.
  add("dados sozinhos", doc(SMALL_DATA));
  ordered_json whole = ordered_json::object();
  whole["tipo"] = "OUTRO";
  whole["versao"] = 7;
  whole["dados"] = doc(SMALL_DATA);
  add("documento inteiro", whole);
  add("tabelas vazias", doc(R"({"dados": {"categorias": [], "cartoes": [], "contas": [],
        "meses": {}, "lancamentos": [], "ajustes_contas": [], "baixas": []}})"));
  add("formato antigo", doc(R"({
    "categorias": [{"nome": "Casa", "tipo": "saida", "campoNovo": [1, {"a": [2]}]}],
    "cartoes": [{"nome": "Visa"}],
    "contas": [{"nome": "Banco", "saldoInicial": " 1e3 "}],
    "meses": {"2026-09": {"saldoInicial": 1000, "fechado": 1}, "2026-10": {}},
    "lancamentos": [{"data": "2026-09-10", "tipo": "saida", "categoria": "Casa",
                     "descricao": "Luz", "valor": "12.5", "status": "Pendente", "parcelas": 1}],
    "extra": "ignorado"})"));
  // The flags of KeptValuesAndIntegerFlags once more, plus a negative zero between blanks, now to
  // see that both routes convert them alike.
  for (const char* flag :
       {"true", "false", "1.0", "1.9", "-1.9", "\"1\"", "\" -2 \"", "\"+3\"", "0", "\"  -0  \""}) {
    ordered_json d = doc(SMALL_DATA);
    d["lancamentos"][0]["fixo"] = ordered_json::parse(flag);
    d["lancamentos"][0]["contaId"] = nullptr;
    d["meses"][0]["fechado"] = ordered_json::parse(flag);
    add(std::string("fixo ") + flag, d);
  }
  ordered_json no_id = doc(SMALL_DATA);
  no_id["ajustes_contas"][0].erase("id");
  add("ajuste sem id", no_id);
  // A negative zero, a very large real and an infinity given as text: values whose sign or size
  // would be lost in a careless conversion.
  add("reais fora do comum", with("contas", R"([{"id": "a", "nome": "A", "saldoInicial": -0.0},
                         {"id": "b", "nome": "B", "saldoInicial": 1e300},
                         {"id": "c", "nome": "C", "saldoInicial": "-inf"}])"));
  // The largest and the smallest 64-bit integer. One more than the largest is tried further down,
  // as a raw text.
  add("inteiros nos limites",
      with("cartoes", R"([{"id": "a", "nome": "A", "vencimento": 9223372036854775807},
                          {"id": "b", "nome": "B", "vencimento": -9223372036854775808}])"));
  {
    // Rows naming their columns in many orders: more sets of columns than statements kept.
    std::vector<std::string> keys = {"\"cor\": \"#000000\"", "\"id\": \"k\"", "\"limite\": 1.5",
                                     "\"nome\": \"Cartão\"", "\"vencimento\": 5"};
    std::string rows = "[";
    for (int i = 0; i < 40; ++i) {
      if (i) rows += ",";
      std::string row = "{";
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k) row += ",";
        // The id is the one member rebuilt for each row, from k0 to k39, because a repeated id
        // would have the whole document refused.
        row += keys[k] == "\"id\": \"k\"" ? "\"id\": \"k" + std::to_string(i) + "\"" : keys[k];
      }
      rows += row + "}";
      std::next_permutation(keys.begin(), keys.end());
      // Rows 0 to 30 have 31 different orders. After this sort, row 31 has the order of row 0
      // again, and rows 32 to 39 those of rows 1 to 8, so orders last used long before come back.
      if (i == 30) std::sort(keys.begin(), keys.end());  // an early order once more
    }
    add("colunas em muitas ordens", with("cartoes", (rows + "]").c_str()));
  }

  // Refused before anything changes.
  for (const auto& [name, d] : incompatible_documents()) add(name, d);
  // And more: shapes taken, and rows refused with their own errors.
  const std::pair<const char*, ordered_json> shapes[] = {
      {"sem ajustes nem baixas", without("baixas")},
      {"mês do mapa sem objeto", with("meses", R"({"2026-09": 5})")},
      {"mês do mapa com mes", with("meses", R"({"2026-09": {"mes": "2026-10"}})")},
      {"registro número", with("categorias", R"([{"id": "c", "nome": "n", "tipo": "saida"}, 7])")},
      {"registro lista", with("categorias", R"([{"id": "c", "nome": "n", "tipo": "saida"}, []])")},
      {"registro texto", with("baixas", R"(["b"])")},
      {"registro null", with("contas", R"([null])")},
      {"fixo null", entry(R"("fixo": null)")},
      {"fixo abc", entry(R"("fixo": "abc")")},
      {"fixo 1.5 texto", entry(R"("fixo": "1.5")")},
      {"fixo vazio", entry(R"("fixo": "")")},
      {"fixo 1e300", entry(R"("fixo": 1e300)")},
      {"fixo enorme", entry(R"("fixo": "99999999999999999999")")},
      {"fixo lista", entry(R"("fixo": [1])")},
      {"vencimento null", entry(R"("vencimento": null)")},
      {"vencimento número", entry(R"("vencimento": 20260901)")},
      {"data null sem vencimento", entry(R"("data": null)")},
  };
  for (const auto& [name, d] : shapes) add(name, d);
  ordered_json nan_flag = entry("\"fixo\": 0");
  nan_flag["meses"][0]["fechado"] = std::numeric_limits<double>::quiet_NaN();
  add("fechado NaN", nan_flag);

  // Errors of the database, and refusals found once earlier tables are written: rolled back.
  ordered_json dup = doc(SMALL_DATA);
  dup["baixas"].push_back(dup["baixas"][0]);
  add("baixa repetida", dup);
  ordered_json no_name = doc(SMALL_DATA);
  no_name["categorias"][0].erase("nome");
  add("categoria sem nome", no_name);
  ordered_json nan_amount = doc(SMALL_DATA);
  nan_amount["ajustes_contas"][0]["valor"] = std::numeric_limits<double>::quiet_NaN();
  add("valor NaN", nan_amount);
  // The row is an object but has no member that matches a column, so there is nothing to insert
  // from it.
  add("categoria só com chaves desconhecidas", with("categorias", R"([{"x": 1}])"));
  // Null keys are no repeats: SQLite keeps each of them.
  ordered_json null_ids = doc(SMALL_DATA);
  null_ids["ajustes_contas"][0].erase("id");
  null_ids["ajustes_contas"].push_back(null_ids["ajustes_contas"][0]);
  add("dois ajustes sem id", null_ids);

  // What only a text can hold: repeated keys, escapes, bad JSON anywhere.
  const std::string small = backup_to_json_text(doc(SMALL_DATA));
  // Cuts the text just before its last brace. A case can then append members, often a key that is
  // already there, and close the object itself.
  const std::string open = small.substr(0, small.rfind('}'));  // the data part, still open
  auto text = [&](const char* name, std::string t) { cases.emplace_back(name, std::move(t)); };
  // The last of two equal keys counts, so the good tables are overridden by a list and the text is
  // refused. The next case has them the other way round.
  text("dados repetidos, o último lista", "{\"dados\": " + small + ", \"dados\": []}");
  text("dados repetidos, o último certo", "{\"dados\": [], \"dados\": " + small + "}");
  text("dados repetidos, o último incompleto",
       "{\"dados\": " + small + ", \"dados\": {\"categorias\": []}}");
  text("tabelas no topo ao lado de dados", "{\"categorias\": 5, \"dados\": " + small + "}");
  // Here dados appears only below the top level. A reader that went by the name alone, whatever
  // the depth, would take the wrong part for the tables.
  text("dados dentro de outra chave", open + ", \"x\": {\"dados\": []}, \"y\": [{\"dados\": 1}]}");
  text("baixas null e depois lista", open + ", \"baixas\": null, \"baixas\": []}");
  text("categorias lista e depois número", open + ", \"categorias\": 5}");
  // The later meses not only replaces the earlier one but has the other shape, so rows already
  // seen in the list must not be mixed with the map's.
  text("meses lista e depois mapa", open + R"(, "meses": {"2026-08": {"saldoInicial": 3}}})");
  // A repeated month keeps its first place and takes its last value: 2026-09 comes before 2026-10,
  // with balance 2 and fechado 1.
  text("mapa de meses com chave repetida",
       open + R"(, "meses": {"2026-09": {"saldoInicial": 1}, "2026-10": {},
                             "2026-09": {"saldoInicial": 2, "fechado": 1}}})");
  // The bad value 5 is overridden by the empty object after it, so complaining at the first sight
  // of it would differ from the document route, which never sees the 5.
  text("mapa de meses, o primeiro valor ruim",
       open + R"(, "meses": {"2026-09": 5, "2026-09": {}}})");
  text("mapa de meses, o último com mes",
       open + R"(, "meses": {"2026-09": {}, "2026-09": {"mes": 1}}})");
  text("chave repetida, a última certa",
       open +
           R"(, "categorias": [{"id": "c1", "nome": {"x": 1}, "nome": "Casa", "tipo": "saida"}]})");
  text("chave repetida, a última ruim",
       open + R"(, "categorias": [{"id": "c1", "nome": "Casa", "tipo": "saida", "nome": [1]}]})");
  // The null would be refused by itself, but the later fixo replaces it. A row can therefore be
  // judged only once all its members are read.
  text("fixo null e depois 1", open + R"(, "lancamentos": [{)" + std::string(ENTRY) +
                                   R"(, "fixo": null, "id": "l", "fixo": 1}]})");
  // The keys decode to id and nome, and the name to Ca"sa\/ with its quote and backslash.
  // Comparing the raw bytes of a key with a column name would miss both columns.
  text("chaves com escapes",
       open + R"(, "categorias": [{"\u0069d": "c\u00e9", "n\u006fme": "Ca\"sa\\\/", "tipo": "saida",
                                   "\ud83c\udf54": "x"}]})");
  text("reais em palavras", open + R"(, "contas": [{"id": "a", "nome": "A", "saldoInicial": NaN},
                              {"id": "b", "nome": "B", "saldoInicial": -Infinity},
                              {"id": "c", "nome": "C", "saldoInicial": 1e400},
                              {"id": "d", "nome": "D", "saldoInicial": -1e-400}]})");
  // The NaN in the case above has the whole document refused, so the other three reals are
  // repeated without it. 1e400 reads as infinity and -1e-400 as a zero.
  text("reais em palavras, sem NaN",
       open + R"(, "contas": [{"id": "b", "nome": "B", "saldoInicial": -Infinity},
                              {"id": "c", "nome": "C", "saldoInicial": 1e400},
                              {"id": "d", "nome": "D", "saldoInicial": -1e-400}]})");
  // Values under unknown keys are not stored, but they must still be read, with the same limit on
  // depth in both routes. This case and the next try 500 and 600 nested lists.
  text("valores aninhados fundos em chave desconhecida",
       open + R"(, "categorias": [{"id": "c", "nome": "n", "tipo": "saida", "extra": )" +
           std::string(500, '[') + std::string(500, ']') + "}]}");
  text("aninhado demais em chave desconhecida",
       open + R"(, "categorias": [{"id": "c", "nome": "n", "tipo": "saida", "extra": )" +
           std::string(600, '[') + std::string(600, ']') + "}]}");
  // The document route parses the whole text before it looks at a row, so the stray x is its
  // error. The text route meets the null fixo first and must still report the bad JSON.
  text("erro de linha antes de JSON inválido",
       open + R"(, "lancamentos": [{)" + std::string(ENTRY) + R"(, "fixo": null}]} x)");
  // The brace after the end makes the text invalid. As above, that error has to win, even though
  // two rows with the same id come earlier.
  text("duplicata no banco antes de JSON inválido",
       open + R"(, "baixas": [{"id": "b"}, {"id": "b"}]})" + "\n}");
  text("vírgula sobrando", open + ",}");
  text("sem o fim", open);
  text("BOM", "\xEF\xBB\xBF" + small);
  text("UTF-8 inválido no fim", small + " \xFF");
  text("texto vazio", "");
  // One more than the largest 64-bit integer. The reader itself refuses it, so this is an error of
  // the text and not of the restore.
  text("inteiro grande demais",
       open + R"(, "cartoes": [{"nome": "V", "vencimento": 9223372036854775808}]})");
  text("lista com dados no topo", "[" + small + "]");
  return cases;
}

TEST_F(Backup, RestoreTextHasTheOutcomeOfTheDocumentRestore) {
  fill();
  const std::string before_text = store.backup_text();
  const std::string before = snapshot(store);
  for (const auto& one_case : restore_cases()) {
    const std::string& text = one_case.second;  // a plain name: lambdas below capture it
    SCOPED_TRACE(one_case.first);
    // Puts the ledger back before each of the two runs, because a case that was accepted replaces
    // it. Both routes thus start from the same rows.
    store.restore_text(before_text);
    // The parsing is inside the lambda, so that an error in the text becomes part of the outcome
    // like any other.
    const Outcome from_document =
        outcome(store, text, [&] { restore_document(store, parse_json_text(text)); });
    store.restore_text(before_text);
    const Outcome from_text = outcome(store, text, [&] { store.restore_text(text); });
    EXPECT_EQ(from_text.error, from_document.error);
    EXPECT_EQ(from_text.db, from_document.db);
    if (!from_text.error.empty()) {
      // After an error the ledger must be as it was. The earlier snapshot goes through the same
      // mask with the same input, as any id of the made-up form was hidden in the outcome too.
      EXPECT_EQ(from_text.db, mask_new_ids(before, text));
    }
    EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
  }
}

TEST_F(Backup, RestoreOfAnOutlinedTextHasRestoreTextsOutcomeWithoutReadingTheTextAgain) {
  fill();
  const std::string before_text = store.backup_text();
  for (const auto& one_case : restore_cases()) {
    const std::string& text = one_case.second;
    SCOPED_TRACE(one_case.first);
    store.restore_text(before_text);
    const Outcome whole = outcome(store, text, [&] { store.restore_text(text); });
    store.restore_text(before_text);
    // Optional because the outline is made inside the lambda, where a text it refuses is recorded
    // as an outcome and leaves this empty.
    std::optional<BackupTextOutline> outline;
    const Outcome outlined = outcome(store, text, [&] {
      outline = outline_backup_text(text);
      restore_outlined_text(store, text, *outline);
    });
    EXPECT_EQ(outlined.error, whole.error);
    EXPECT_EQ(outlined.db, whole.db);
    EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
  }

  // The rows are read from the tables' lists alone: bytes outside them are not read again
  // once the outline is taken (a second reading of the whole text would refuse these).
  store.restore_text(before_text);
  const std::string expected = snapshot(store);
  std::string text = before_text;
  const BackupTextOutline outline = outline_backup_text(text);
  // The searched piece is 13 characters long, counting the quote that opens the value, so the
  // position is that of the first digit of the year.
  const auto at = text.find("\"geradoEm\": \"") + 13;
  // Four bytes replace four bytes, so everything after them stays where the outline found it. Four
  // quotes in a row end the string early and make the text invalid as a whole.
  text.replace(at, 4, "\"\"\"\"");
  EXPECT_THROW(parse_json_text(text), JsonTextError);
  // Adds a row the text does not have. Without a difference, a restore that did nothing would pass
  // the comparison below.
  store.insert("contas", {{"id", "nova"}, {"nome", "Nova"}});
  restore_outlined_text(store, text, outline);
  EXPECT_EQ(snapshot(store), expected);
}

TEST_F(Backup, AStreamedBackupIsTheTextInPiecesReadInOneTransaction) {
  fill();
  // Well past a piece's size, so the text comes in several.
  const std::string long_name(1000, 'n');
  // One transaction around all the inserts spares SQLite a commit, with its write to disk, for
  // each of the 3000 rows.
  store.transaction([&] {
    for (int i = 0; i < 3000; ++i)
      store.insert("categorias", {{"id", "c" + std::to_string(i)},
                                  {"nome", long_name + std::to_string(i)},
                                  {"tipo", "saida"}});
  });
  // Both texts carry the time of writing, so the clock is set to one instant while they are
  // compared.
  ScopedClock clock(Clock::time_point(std::chrono::seconds(1790000000)));
  const std::string text = store.backup_text();
  std::string joined;
  std::size_t pieces = 0, largest = 0;
  bool always_in_transaction = true;
  const std::vector<std::string> statements = traced(store, [&] {
    write_backup_text(store, [&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      joined += piece;
      // Autocommit is off inside a transaction. Once a single piece arrives outside one, the flag
      // stays false to the end.
      always_in_transaction &= !sqlite3_get_autocommit(store.con().getHandle());
    });
  });
  EXPECT_EQ(joined, text);
  // The names alone exceed 3,000,000 bytes and a piece stays under 1,114,112, so two pieces could
  // not hold the text.
  EXPECT_GE(pieces, 3u);
  EXPECT_LT(largest, (std::size_t(1) << 20) + 64 * 1024);
  EXPECT_TRUE(always_in_transaction);
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "BEGIN");
  EXPECT_EQ(statements.back(), "COMMIT");
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));

  // The files written so hold the same bytes; a failed one leaves nothing behind.
  export_backup(dir / "export.json", store);
  EXPECT_EQ(test::read_file(dir / "export.json"), text);
  EXPECT_EQ(test::read_file(write_internal_backup(dir / "backups", store)), text);
  // The directory falta does not exist, so the file cannot be created. The error must be the one
  // for backup files.
  EXPECT_THROW(export_backup(dir / "falta" / "x.json", store), BackupFileError);
  // Counts the entries of the directory: the finished backup is the only one, so no temporary file
  // was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "backups"),
                          std::filesystem::directory_iterator()),
            1);

  // A failure of the receiver ends the read as well.
  int calls = 0;
  EXPECT_THROW(write_backup_text(store,
                                 [&](std::string_view) {
                                   // Throws on the second piece, when the text is under way. The
                                   // count below shows that no further piece was handed over after
                                   // the failure.
                                   if (++calls == 2) throw std::runtime_error("disco cheio");
                                 }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
}

// The tables after the entries are written beside them on a connection of their own, and
// the text is still the one reader's text of what this connection's read sees: with another
// connection in the middle of a write, inside this connection's own transaction, and in WAL
// mode, where that part is written here after the entries.
TEST_F(Backup, AStreamedBackupWrittenInPartsIsTheTextOfOneRead) {
  fill();
  store.transaction([&] {
    // Fills the two tables after the entries with 4000 rows each. The amounts are multiples of
    // 1.25 and -0.5, which a double holds exactly.
    for (int i = 0; i < 4000; ++i) {
      const std::string n = std::to_string(i);
      store.insert("baixas", {{"id", "bx" + n},         {"lancamentoId", "lan0000000000001"},
                              {"data", "2026-10-07"},   {"contaId", "x"},
                              {"principal", 1.25 * i},  {"valor", 1.25 * i},
                              {"observacao", std::string(300, 'o') + n},
                              {"criadoEm", "2026-10-07T10:00:00"}});
      store.insert("ajustes_contas", {{"id", "aj" + n}, {"contaId", "x"}, {"data", "2026-10-01"},
                                      {"valor", -0.5 * i}, {"descricao", "Ajuste 🧾 " + n}});
    }
  });
  ScopedClock clock(Clock::time_point(std::chrono::seconds(1790000000)));
  // Joins the pieces and checks their size on every call, so each situation below is held to the
  // same limit as the plain one.
  auto streamed = [&] {
    std::string joined;
    std::size_t largest = 0;
    write_backup_text(store, [&](std::string_view piece) {
      largest = std::max(largest, piece.size());
      joined += piece;
    });
    EXPECT_LT(largest, (std::size_t(1) << 20) + 64 * 1024);
    return joined;
  };
  const std::string text = store.backup_text();
  // A precondition of the test: the part from ajustes_contas on must exceed 3 MiB, or it could fit
  // in a few pieces and the test would show little.
  ASSERT_GT(text.size() - text.find("\"ajustes_contas\""), std::size_t(3) << 20);
  // Compared with == inside EXPECT_TRUE, because a failing EXPECT_EQ would print both texts, which
  // run to megabytes.
  EXPECT_TRUE(streamed() == text);
  {
    SCOPED_TRACE("another connection in the middle of a write");
    SQLite::Database other((dir / "valtemo.sqlite3").string(), SQLite::OPEN_READWRITE);
    // A negative cache_size counts KiB, so this is 64 MiB. Changes that outgrow the cache would be
    // written to the file early, under a lock that shuts readers out.
    other.exec("PRAGMA cache_size=-65536");  // its changes stay in its cache
    // IMMEDIATE takes the write lock at once. In rollback-journal mode others may go on reading
    // until the writer commits, and they see the rows as they were before it.
    other.exec("BEGIN IMMEDIATE");
    other.exec("DELETE FROM baixas");
    other.exec("INSERT INTO ajustes_contas (id, contaId, data, valor, descricao) "
               "VALUES ('novo', 'x', '2026-10-02', 1, 'Novo')");
    EXPECT_TRUE(streamed() == text);
    other.exec("ROLLBACK");
  }
  {
    SCOPED_TRACE("inside a transaction of this connection");
    // The exception thrown at the end undoes the two changes, so that the later blocks can compare
    // with the first text again.
    EXPECT_THROW(store.transaction([&] {
      store.remove("baixas", "id", "bx7");
      store.insert("ajustes_contas", {{"id", "dentro"}, {"contaId", "x"}, {"data", "2026-10-03"},
                                      {"valor", 2.0}, {"descricao", "Dentro"}});
      const std::string inside = store.backup_text();
      // Shows that the connection's own uncommitted changes are in its text. Otherwise the next
      // line could pass with both texts being the old one.
      EXPECT_NE(inside, text);
      EXPECT_TRUE(streamed() == inside);
      throw std::runtime_error("desfeito");
    }),
                 std::runtime_error);
  }
  {
    SCOPED_TRACE("a file in WAL mode");
    store.con().exec("PRAGMA journal_mode=WAL");
    EXPECT_TRUE(streamed() == text);
    // Leaving WAL mode needs the file free of other connections. The one named other was closed at
    // the end of its block.
    store.con().exec("PRAGMA journal_mode=DELETE");
  }
  EXPECT_TRUE(streamed() == text);
}

// ---- JSON text ----

TEST(JsonText, RealsIntegersAndWords) {
  struct Case {
    ordered_json value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Whole reals keep ".0", which tells them from integers when read back. Exponents begin at 1e16
  // and below 0.0001: 1e15 is written out as 1000000000000000.0, and 9.999999999999999e-05 is not.
  const Case cases[] = {
      {1000.0, "1000.0"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
      {1e-7, "1e-07"},
      {1.5e-5, "1.5e-05"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {9.999999999999999e-05, "9.999999999999999e-05"},
      {0.00010000000000000002, "0.00010000000000000002"},
      {-0.0001, "-0.0001"},
      {123456.789, "123456.789"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {2, "2"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {true, "true"},
      {nullptr, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup_to_json_text(c.value), c.text);
    ordered_json back = parse_json_text(c.text);
    // Comparing the types catches what equal values hide: nlohmann holds the integer 2 and the
    // real 2.0 to be equal.
    EXPECT_EQ(back.type(), c.value.type()) << c.text;
    if (c.value.is_number_float()) {
      double a = c.value.get<double>(), b = back.get<double>();
      // NaN is not equal even to itself and needs its own check. The sign is compared as well,
      // since -0.0 == 0.0 is true.
      if (std::isnan(a))
        EXPECT_TRUE(std::isnan(b));
      else
        EXPECT_TRUE(a == b && std::signbit(a) == std::signbit(b)) << c.text;
    } else {
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
}

TEST(JsonText, TextsAreWrittenAsThemselvesWithOnlyTheRequiredEscapes) {
  // Only quotes, backslashes and characters below 0x20 are escaped. The slash, the character 0x7f,
  // the line separator U+2028 and emoji stand as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"Alimentação 🍔", "\"Alimentação 🍔\""},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {std::string("\x01\n\t\r\b\f\x1f\x7f", 8), R"("\u0001\n\t\r\b\f\u001f)"
                                                 "\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\u2028", "\"\u2028\""},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(backup_to_json_text(value), text);
    EXPECT_EQ(parse_json_text(text), ordered_json(value));
  }
  // These three bytes encode half of a surrogate pair, which UTF-8 does not allow, so the writer
  // refuses them and puts no substitute in their place.
  EXPECT_THROW(backup_to_json_text(std::string("\xED\xA0\xBD")), JsonTextError);
}

// Plain runs of text and of indentation are taken eight bytes at a time: what stops a run
// must be found at every place of such a word.
TEST(JsonText, EveryCharacterThatStopsARunIsFoundWhereverItStands) {
  // The zero byte needs the constructor with a count, as a string made from the literal "\0" would
  // be empty.
  const std::string stops[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "é", "🍔"};
  // Lengths up to 20 cover two full eight-byte words and a rest of four, and the stop is put at
  // every position, before the first letter and after the last included.
  for (std::size_t length = 0; length <= 20; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const std::string& stop : stops) {
        std::string s(length, 'a');
        s.insert(at, stop);
        SCOPED_TRACE(testing::Message() << length << " " << at << " " << static_cast<int>(stop[0]));
        const std::string text = backup_to_json_text(s);
        EXPECT_EQ(text, nlohmann::json(s).dump());  // the same escapes as another writer
        EXPECT_EQ(parse_json_text(text), ordered_json(s));
        // The same lengths serve for runs of blanks before and after the value, with a line break
        // among them.
        EXPECT_EQ(parse_json_text(std::string(at, ' ') + "\n" + text + std::string(length, ' ')),
                  ordered_json(s));

        std::string bad(length, 'a');
        bad.insert(at, "\xFF");
        EXPECT_THROW(backup_to_json_text(bad), JsonTextError);
        try {
          parse_json_text("\"" + bad + "\"");
          ADD_FAILURE();
        } catch (const JsonTextError& e) {
          // The opening quote is column 1 and the letters before the bad byte fill the next
          // columns, so it stands in column at + 2: with three letters before it, column 5.
          EXPECT_NE(std::string(e.what()).find("coluna " + std::to_string(at + 2) + ")"),
                    std::string::npos)
              << e.what();
        }
        std::string raw(length, 'a');
        // A raw tab is valid UTF-8 but must be escaped inside a JSON string, so the message has to
        // name a control character at that same column.
        raw.insert(at, "\t");
        try {
          parse_json_text("\"" + raw + "\"");
          ADD_FAILURE();
        } catch (const JsonTextError& e) {
          EXPECT_NE(std::string(e.what()).find("coluna " + std::to_string(at + 2) +
                                               ": caractere de controle"),
                    std::string::npos)
              << e.what();
        }
      }
}

TEST(JsonText, LayoutOfObjectsAndArrays) {
  ordered_json d = ordered_json::parse(R"({"b": [], "a": {}, "c": [1, {"d": null, "e": 0.5}]})");
  const std::string expected =
      "{\n"
      "  \"b\": [],\n"
      "  \"a\": {},\n"
      "  \"c\": [\n"
      "    1,\n"
      "    {\n"
      "      \"d\": null,\n"
      "      \"e\": 0.5\n"
      "    }\n"
      "  ]\n"
      "}";
  // The expected layout is spelled with plain line breaks, and each is replaced by JSON_NEWLINE,
  // so the test holds whatever that constant is on the platform.
  std::string platform_text;
  for (char c : expected)
    if (c == '\n')
      platform_text += JSON_NEWLINE;
    else
      platform_text += c;
  EXPECT_EQ(backup_to_json_text(d), platform_text);
  EXPECT_EQ(parse_json_text(platform_text), d);
}

TEST(JsonText, ReaderAcceptsWhatFilesHold) {
  // The text mixes both kinds of line break and holds x twice: first as NaN, and at the end as 3.
  ordered_json d = parse_json_text(
      "\r\n{\"x\": NaN, \"y\": -Infinity,\r\n \"s\": \"\\u00e9\\ud83d\\ude00\\/\", \"n\": -0,"
      " \"e\": 1E2, \"big\": 1e400, \"nbig\": -1.5e400, \"tiny\": 1e-400, \"x\": 3}\t ");
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "s", "n", "e", "big", "nbig", "tiny"}));
  EXPECT_EQ(d["x"], 3);
  EXPECT_EQ(d["y"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d["s"], "é😀/");
  // -0 without point or exponent is an integer and so loses its sign, while 1E2 below is a real
  // because of its exponent, although its value is whole.
  EXPECT_TRUE(d["n"].is_number_integer());
  EXPECT_TRUE(d["e"].is_number_float());
  EXPECT_EQ(d["e"].get<double>(), 100.0);
  EXPECT_EQ(d["big"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(d["nbig"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(d["tiny"].get<double>(), 0.0);
  EXPECT_EQ(parse_json_text("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
}

TEST(JsonText, BadTextGivesAClearErrorInValidUtf8) {
  // Each case pairs a text with a part of the message it must cause. Positions count from 1: in
  // {"a": 1,} the brace is the ninth character, hence column 9. The text 01 reads as the number 0
  // followed by more content, so its error is about what comes after the end.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF{}", "marca de ordem de bytes"},
      {"{\"a\": \"\xFF\"}", "não é texto UTF-8 válido (linha 1, coluna 8)"},
      {"{\"a\": \"\xC0\xAF\"}", "UTF-8"},
      {"[\"\xED\xA0\xBD\xED\xB3\x9A\"]", "UTF-8"},  // surrogate halves encoded one by one
      {"[\"\xF4\x90\x80\x80\"]", "UTF-8"},
      {"{\"a\": \"\xE2\x82\"}", "UTF-8"},
      {"", "o texto está vazio"},
      {" \n ", "o texto está vazio"},
      {"{\"a\": 1,}", "linha 1, coluna 9: era esperado o nome"},
      {"[1,]", "era esperado um valor"},
      {"{'a': 1}", "era esperado o nome"},
      {"{\"a\" 1}", "era esperado ':'"},
      {"[1 2]", "era esperado ',' ou ']'"},
      {"{\"é\": 1\n \"b\": 2}", "linha 2, coluna 2: era esperado ',' ou '}'"},
      {"[\"a", "texto sem aspas de fechamento"},
      {"[\"a\tb\"]", "caractere de controle"},
      {"[\"\\x\"]", "escape inválido"},
      {"[\"\\u12\"]", "quatro dígitos"},
      {"[\"\\ud83d\"]", "isolada"},
      {"[\"\\ude00\"]", "isolada"},
      {"[\"\\ud83d\\u0041\"]", "isolada"},
      {"01", "há conteúdo depois do fim"},
      {"{} {}", "há conteúdo depois do fim"},
      {"-", "número sem dígitos"},
      {"+1", "era esperado um valor"},
      {"1.", "depois do ponto"},
      {"1e", "no expoente"},
      {"-NaN", "número sem dígitos"},
      {"nan", "era esperado um valor"},
      {"infinity", "era esperado um valor"},
      {"[1] // nota", "há conteúdo depois do fim"},
      {"9223372036854775808", "fora do intervalo"},
      {"-99999999999999999999", "fora do intervalo"},
      {std::string(100000, '['), "níveis aninhados demais"},
  };
  for (const auto& [text, part] : cases) {
    // Only the first 40 bytes name the case, as the last one is 100,000 brackets long.
    SCOPED_TRACE(text.substr(0, 40));
    try {
      parse_json_text(text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonTextError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(part), std::string::npos) << message;
      // Some of the inputs are not valid UTF-8, but the message must be, so it may not quote their
      // bytes as they came.
      EXPECT_TRUE(valid_utf8(message)) << message;
    }
  }
}

TEST(JsonText, HugeObjectsAndDeepButAllowedNestingRead) {
  std::string many = "{";
  // 200,000 members share 100,000 keys, each given twice. Checking every member against all the
  // earlier keys would take billions of comparisons, so the reader needs a quicker way to find
  // repeats.
  for (int i = 0; i < 200000; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i % 100000) + "\":1";
  many += "}";
  EXPECT_EQ(parse_json_text(many).size(), 100000u);
  std::string deep = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW(parse_json_text(deep));
  // Indentation deeper than the writer's one-step line break and spaces.
  ordered_json nested = 1;
  // Each step wraps the value in one more list, so after 40 steps the 1 stands 40 levels deep. At
  // two spaces a level, its line begins with the 80 spaces looked for below.
  for (int i = 0; i < 40; ++i) nested = ordered_json::array({nested});
  const std::string text = backup_to_json_text(nested);
  EXPECT_NE(text.find(std::string(JSON_NEWLINE) + std::string(80, ' ') + "1"), std::string::npos);
  EXPECT_EQ(parse_json_text(text), nested);
}

}  // namespace
}  // namespace valtemo
