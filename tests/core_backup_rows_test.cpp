// Restores of many rows: the rows are read and completed ahead of the inserts, so a fault the
// reading meets late and one the database meets early are both in flight at once. The one
// that comes first in the file's order is refused, and nothing changes.
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/backup_document.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/store.h"
#include "core/store_backup.h"
#include "test_support.h"

namespace valtemo {
namespace {

using nlohmann::ordered_json;

constexpr int ROWS = 3000;  // several batches of the reading ahead in every large table

// Six digits with leading zeros make the text order of the ids their number order: "cat000012"
// sorts before "cat000100", where "cat12" would sort after "cat100".
std::string numbered(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06d", prefix, n);
  return buf;
}

// Members go in with the tables in a fixed order, which ordered_json keeps. Entry i and the row i
// of "baixas" that names it carry the same amount. The entries have no "vencimento", so a restore
// has something to complete.
ordered_json large_data() {
  ordered_json d = ordered_json::object();
  d["categorias"] = ordered_json::array();
  d["cartoes"] = ordered_json::array();
  d["contas"] = ordered_json::array();
  // array() keeps the outer braces a list of one row; the inner pairs, each starting with a
  // string, become an object.
  d["meses"] = ordered_json::array({{{"mes", "2026-09"}, {"saldoInicial", 0.5}, {"fechado", 0}}});
  d["lancamentos"] = ordered_json::array();
  d["ajustes_contas"] = ordered_json::array();
  d["baixas"] = ordered_json::array();
  for (int i = 1; i <= ROWS; ++i) {
    d["categorias"].push_back({{"id", numbered("cat", i)}, {"nome", "Casa"}, {"tipo", "saida"}});
    // Multiples of 1.25 this small are exact in a double, so the amounts can be compared with ==
    // after the round trip; "fixo" alternates 1, 0, 1.
    d["lancamentos"].push_back({{"id", numbered("lan", i)},
                                {"mes", "2026-09"},
                                {"data", "2026-09-01"},
                                {"tipo", "saida"},
                                {"categoria", "Casa"},
                                {"descricao", "Conta nº " + std::to_string(i)},
                                {"valor", 1.25 * i},
                                {"status", "Pago"},
                                {"fixo", i % 2}});
    d["baixas"].push_back({{"id", numbered("bx", i)},
                           {"lancamentoId", numbered("lan", i)},
                           {"data", "2026-09-02"},
                           {"contaId", "a1"},
                           {"principal", 1.25 * i},
                           {"valor", 1.25 * i},
                           {"criadoEm", "2026-09-02T10:00:00"}});
  }
  return d;
}

// Every table's rows as the ledger holds them.
std::string rows_of(Store& s) { return backup_document(s)["dados"].dump(); }

// An empty result means nothing was thrown. SQLite::Exception derives from std::exception, so its
// handler has to come first; its message is left out, so the cases do not depend on the database's
// wording.
std::string refusal(const std::function<void()>& restore) {
  try {
    restore();
  } catch (const UserError& e) {
    return std::string("UserError: ") + e.what();
  } catch (const SQLite::Exception&) {
    return "SQLite::Exception";
  } catch (const std::exception& e) {
    return std::string("outra: ") + e.what();
  }
  return "";
}

TEST(BackupRows, ALargeBackupIsTakenWholeInItsOrder) {
  test::TempDir dir;
  Store store(dir / "valtemo.sqlite3");
  const ordered_json d = large_data();
  store.restore_text(backup_to_json_text(d));
  const ordered_json got = backup_document(store)["dados"];
  for (const char* t : {"categorias", "lancamentos", "baixas"}) {
    SCOPED_TRACE(t);
    // ASSERT rather than EXPECT: the loop below indexes both const lists by the same i, and
    // reading past the end of a const list is undefined.
    ASSERT_EQ(got[t].size(), d[t].size());
    for (std::size_t i = 0; i < d[t].size(); ++i)
      ASSERT_EQ(got[t][i]["id"], d[t][i]["id"]) << i;
  }
  // Index 2999 is the row "lan003000", with 1.25 * 3000 = 3750.
  EXPECT_EQ(got["lancamentos"][ROWS - 1]["valor"], 1.25 * ROWS);
  EXPECT_EQ(got["lancamentos"][ROWS - 1]["vencimento"], "2026-09-01");  // filled in
  // The same text once more, over what it wrote: the same rows.
  const std::string once = rows_of(store);
  store.restore_text(store.backup_text());
  EXPECT_EQ(rows_of(store), once);
}

TEST(BackupRows, TheFirstFaultInTheFilesOrderIsRefusedWhereverTheReadingHasGot) {
  const std::string NOT_A_MAP = "UserError: Backup incompatível: o registro ";
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> spoil;
    std::string expected;
  };
  // Positions count from 1, as the messages do. The fault lies at row `at`, where the id of row 1
  // is met for the second time; row 1 itself must still be a map.
  auto repeat_id = [](const char* table, int at) {
    return [=](ordered_json& d) { d[table][at - 1]["id"] = d[table][0]["id"]; };
  };
  auto not_a_map = [](const char* table, int at) {
    return [=](ordered_json& d) { d[table][at - 1] = 7; };
  };
  auto bad_flag = [](int at) {
    return [=](ordered_json& d) { d["lancamentos"][at - 1]["fixo"] = "x"; };
  };
  // The functions are captured by value because the result outlives this call. The order of a and
  // b is only that of the spoiling; which fault comes first is decided by the rows they touch.
  auto both = [](std::function<void(ordered_json&)> a, std::function<void(ordered_json&)> b) {
    return [=](ordered_json& d) {
      a(d);
      b(d);
    };
  };
  // Order is by table, then by row: row 3000 of "categorias" comes before row 1 of "lancamentos",
  // and row 1500 of "lancamentos" before row 2 of "baixas". The expected text shows which of two
  // faults won.
  const std::vector<Case> cases = {
      {"repeated key early, row no map late",
       both(repeat_id("categorias", 2), not_a_map("categorias", ROWS - 100)),
       "UserError: Backup incompatível."},
      {"repeated key just before a row no map",
       both(repeat_id("categorias", 699), not_a_map("categorias", 700)),
       "UserError: Backup incompatível."},
      {"row no map before a repeated key",
       both(not_a_map("categorias", 700), repeat_id("categorias", 2000)),
       NOT_A_MAP + "700 de \"categorias\" não é um objeto."},
      {"repeated key early, bad flag late",
       both(repeat_id("lancamentos", 10), bad_flag(ROWS - 1)), "UserError: Backup incompatível."},
      {"bad flag before a repeated key of a later table",
       both(bad_flag(1500), repeat_id("baixas", 2)),
       "UserError: Backup incompatível: \"fixo\" não é um número inteiro no registro 1500 de "
       "\"lancamentos\"."},
      {"the very last row", not_a_map("baixas", ROWS),
       NOT_A_MAP + std::to_string(ROWS) + " de \"baixas\" não é um objeto."},
      {"a column the database refuses, before a bad flag",
       both([](ordered_json& d) { d["categorias"][ROWS - 1].erase("nome"); }, bad_flag(1)),
       "SQLite::Exception"},
  };

  test::TempDir dir;
  Store store(dir / "valtemo.sqlite3");
  // The store starts full, so a refused restore that had already deleted or replaced rows would
  // show in the comparison with `before`.
  store.restore_text(backup_to_json_text(large_data()));
  const std::string before = rows_of(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Spoiling changes the data in place, so each case starts from a fresh copy.
    ordered_json d = large_data();
    c.spoil(d);
    const std::string text = backup_to_json_text(d);
    EXPECT_EQ(refusal([&] { store.restore_text(text); }), c.expected);
    EXPECT_EQ(rows_of(store), before);
    // The same data given as a document must be refused with the same words as the text.
    EXPECT_EQ(refusal([&] { restore_document(store, d); }), c.expected);
    EXPECT_EQ(rows_of(store), before);
    // Autocommit is off while a transaction is open, so this shows that neither refusal left one
    // behind for the next case to run into.
    EXPECT_TRUE(sqlite3_get_autocommit(store.con().getHandle()));
  }
}

}  // namespace
}  // namespace valtemo
