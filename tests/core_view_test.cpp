#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/month_days.h"
#include "core/schema.h"
#include "core/store.h"
#include "ledger_oracle.h"
#include "random_ledger.h"
#include "view_compare.h"

namespace valtemo {
namespace {

using test::same;

// Bit equality, so -0.0 against 0.0 or a last-digit difference shows.

// The store's rows cut to the columns the view keeps of their table.
Rows project(const Rows& rows, const ViewTable& t) {
  // Row order is kept, so the == comparisons made on the result check order as well as content.
  Rows out;
  for (const Row& r : rows) {
    Row p;
    for (const std::string& c : t.columns()) p.set(c, r.get(c));
    out.push_back(std::move(p));
  }
  return out;
}

class ViewVsRules : public test::RandomLedger {
 protected:
  ViewVsRules() {
    // Tables as an older program made them, without NOT NULL, so that rows restored from
    // old backups can hold nulls where the current schema refuses them.
    for (const char* name : {"lancamentos", "baixas", "ajustes_contas"}) {
      const Table& t = require_table(name);
      std::string sql = "CREATE TABLE " + std::string(t.name) + " (";
      for (const Column& c : t.columns) {
        if (&c != t.columns.data()) sql += ", ";
        sql += std::string(c.name) +
               (c.type == ColumnType::Text ? " TEXT" : c.type == ColumnType::Real ? " REAL" : " INTEGER");
        if (c.name == "id") sql += " PRIMARY KEY";
      }
      store.con().exec("DROP TABLE " + std::string(t.name));
      store.con().exec(sql + ")");
    }
    store.con().exec("DELETE FROM cartoes");
    for (const char* id : {"cartao", "c1"})
      store.con().exec(std::string("INSERT INTO cartoes (id, nome) VALUES ('") + id + "', 'n')");
    store.con().exec("INSERT INTO cartoes (id, nome) VALUES (NULL, 'sem id')");
  }

  // Entry "e-blob" of 2026-09 (an expense of 100 due on the 2nd) with its id stored as a
  // blob, and a settlement "b-blob" of it on the 6th whose lancamentoId is stored so.
  void blob_entry(const std::string& conta) {
    blob_row("lancamentos", {{"id", "e-blob"}, {"mes", "2026-09"}, {"data", "2026-09-02"},
                             {"vencimento", "2026-09-02"}, {"tipo", "saida"}, {"categoria", "C"},
                             {"descricao", "d"}, {"valor", 100.0}, {"status", "Pendente"},
                             {"contaId", conta}, {"cartaoId", ""}},
             {"id"});
  }
  void blob_settlement(const std::string& conta, double amount) {
    blob_row("baixas", {{"id", "b-blob"}, {"lancamentoId", "e-blob"}, {"data", "2026-09-06"},
                        {"contaId", conta}, {"principal", amount}, {"desconto", 0.0},
                        {"valor", amount}, {"criadoEm", "t"}, {"status", "Ativa"}},
             {"lancamentoId"});
  }

  void rebuild(unsigned seed, bool odd_rows) {
    for (const char* t : {"contas", "lancamentos", "baixas", "ajustes_contas"})
      store.con().exec(std::string("DELETE FROM ") + t);
    ids.clear();
    store.transaction([&] { build_random_ledger(seed, odd_rows); });  // one commit, not hundreds
  }

  static std::vector<std::string> test_months() {
    std::vector<std::string> months = {"2024-12"};
    for (int y = 2025; y <= 2026; ++y)
      for (int m = 1; m <= 12; ++m) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
        months.push_back(buf);
      }
    months.push_back("2027-01");
    return months;
  }

  // The view's summary with its rows cut to the view's columns, and the Store's whole.
  void expect_summaries(const LedgerView& v, const test::Oracle& o, const std::string& m) {
    Summary want = o.summary(m);
    test::expect_same_summary(store.summary(m), want);
    want.arr = project(want.arr, v.entries());
    want.pendentes = project(want.pendentes, v.entries());
    test::expect_same_summary(v.summary_rows(m), want);
  }

  void expect_page_figures(const LedgerView& v, const test::Oracle& o, const std::string& m) {
    const Rows cards = store.all("cartoes");
    const auto invoices = v.card_invoices(m);
    const auto dues = v.card_dues(m);
    const auto want_invoices = o.card_invoices(cards, m);
    const auto want_dues = o.card_dues(cards, m);
    ASSERT_EQ(invoices.size(), cards.size());
    ASSERT_EQ(dues.size(), cards.size());
    for (std::size_t c = 0; c < cards.size(); ++c) {
      EXPECT_TRUE(same(invoices[c], want_invoices[c])) << "card " << c << ": " << invoices[c] << " vs " << want_invoices[c];
      EXPECT_TRUE(same(dues[c].total, want_dues[c].first)) << "card " << c << ": " << dues[c].total << " vs " << want_dues[c].first;
      EXPECT_EQ(dues[c].month_purchases, want_dues[c].second) << "card " << c;
    }
    const auto tiles = v.account_months(m);
    const auto want = o.account_months(m);
    ASSERT_EQ(tiles.size(), want.size());
    for (std::size_t a = 0; a < want.size(); ++a) {
      EXPECT_TRUE(same(tiles[a].entradas, want[a].entradas)) << "account " << a;
      EXPECT_TRUE(same(tiles[a].saidas, want[a].saidas)) << "account " << a;
      EXPECT_TRUE(same(tiles[a].balance, want[a].balance)) << "account " << a;
    }
  }

  // Every answer of the view, and of the Store's reads, against the rules read the plain
  // way, to the bit.
  void expect_rules() {
    const auto view = store.view();
    const LedgerView& v = *view;
    const test::Oracle o(store);

    EXPECT_EQ(v.months(), o.months());
    EXPECT_EQ(store.months(), o.months());
    {
      std::map<std::string, std::int64_t> counts;
      for (const Row& e : o.entries())
        if (e.get("mes").is_text()) ++counts[e.get("mes").as_text()];
      EXPECT_EQ(v.entry_counts(), counts);
    }

    const std::vector<std::string> months = test_months();
    const auto opening = store.opening_balances(months);
    const auto view_opening = v.opening_balances(months);
    ASSERT_EQ(view_opening.size(), months.size());
    ASSERT_EQ(opening.size(), months.size());
    for (const std::string& m : months) {
      SCOPED_TRACE(m);
      const double want = o.opening_balance(m);
      EXPECT_TRUE(same(view_opening.at(m), want)) << view_opening.at(m) << " vs " << want;
      EXPECT_TRUE(same(opening.at(m), want));
      expect_summaries(v, o, m);
      for (bool prior : {false, true}) {
        const Rows open = o.pending_entries(m, prior);
        EXPECT_TRUE(store.pending_entries(m, prior) == open) << prior;
        EXPECT_TRUE(v.entries().rows(v.pending_entries(m, prior)) == project(open, v.entries())) << prior;
      }
      EXPECT_TRUE(v.entries().rows(v.month_entries(m)) == project(o.month_entries(m), v.entries()));
      Rows dated;
      for (const Row& b : o.settlements())
        if (test::Oracle::between(b.get("data"), m + "-01", m + "-31")) dated.push_back(b);
      EXPECT_TRUE(v.settlements().rows(v.month_settlements(m)) == project(dated, v.settlements()));
      expect_page_figures(v, o, m);
    }

    // Every entry at several cut-offs, including dates that are no stored date; through
    // the view's position and through the row as a caller holds it.
    const Rows& entries = o.entries();
    ASSERT_EQ(v.entries().size(), entries.size());
    const Rows kept = project(entries, v.entries());
    for (const std::string through : {"", "2025-06-30", "2025-09-15", "2026-02-28", "2026-1", "9"}) {
      SCOPED_TRACE(through);
      const LedgerView::Cutoff cut = v.cutoff(through);
      for (LedgerView::Index i = 0; i < entries.size(); ++i) {
        const Row& e = entries[i];
        ASSERT_TRUE(v.entries().row(i) == kept[i]);
        const double want = o.remaining(e, through);
        EXPECT_TRUE(same(v.remaining(i, cut), want)) << i << ": " << v.remaining(i, cut) << " vs " << want;
        EXPECT_TRUE(same(store.remaining(e, through), want)) << i << ": " << store.remaining(e, through) << " vs " << want;
        const auto eff = test::Oracle::is(e.get("status"), "Cancelado") ? LedgerView::Effective::Cancelado
                         : want > 0                                      ? LedgerView::Effective::Pendente
                                                                         : LedgerView::Effective::Pago;
        EXPECT_EQ(v.effective_status(i, cut), eff) << i;
      }
    }
    // A caller's changed copy of a row, and a row no entry has, keep their own status and
    // amount with the settlements of their id.
    for (std::size_t i = 0; i < entries.size(); i += 5) {
      Row e = entries[i];
      e.set("status", i % 2 ? "Pago" : "Pendente");
      e.set("valor", 1000.0 / static_cast<double>(i + 3));
      if (i % 3 == 0) e.set("id", "apagado");
      EXPECT_TRUE(same(v.remaining_of(e, "2025-09-15"), o.remaining(e, "2025-09-15"))) << i;
      EXPECT_TRUE(same(store.remaining(e), o.remaining(e))) << i;
    }
    for (LedgerView::Index i = 0; i < entries.size(); ++i)
      for (bool active : {true, false})
        EXPECT_TRUE(v.settlements().rows(v.entry_settlements(i, active)) ==
                    project(o.entry_settlements(entries[i].get("id"), active), v.settlements()))
            << i;
    for (const std::string& id : ids) {
      const Row* row = o.entry(Value(id));
      const LedgerView::Index i = v.find_entry(id);
      ASSERT_EQ(row != nullptr, i != LedgerView::NONE) << id;
      if (row) {
        EXPECT_TRUE(v.entries().row(i) == project({*row}, v.entries())[0]);
      }
    }

    const Rows& settlements = o.settlements();
    for (std::size_t i = 0; i < settlements.size(); i += 7) {
      const Value& id = settlements[i].get("id");
      if (!id.is_text()) continue;
      const LedgerView::Index found = v.find_settlement(id.as_text());
      ASSERT_NE(found, LedgerView::NONE);
      EXPECT_TRUE(v.settlements().row(found) == project({*o.settlement(id)}, v.settlements())[0]);
    }
    EXPECT_EQ(v.find_settlement("nenhuma"), LedgerView::NONE);

    const Rows& accounts = o.accounts();
    for (const std::string through :
         {"", "2025-03-31", "2025-09-14", "2025-09-15", "2026-12-31", "junho", "2025-07-05"}) {
      SCOPED_TRACE(through);
      const auto all = v.account_balances(through);
      ASSERT_EQ(all.size(), accounts.size());
      for (std::size_t a = 0; a < accounts.size(); ++a) {
        const Value& id = accounts[a].get("id");
        const double want = o.account_balance(id, through);
        EXPECT_TRUE(same(all[a], want)) << a << ": " << all[a] << " vs " << want;
        EXPECT_TRUE(same(store.account_balance(id, through), want)) << a;
        if (id.is_text()) {
          EXPECT_TRUE(same(v.account_balance(id.as_text(), through), want)) << a;
        }
      }
      const double total = o.total_balance(through);
      EXPECT_TRUE(same(v.total_balance(through), total)) << v.total_balance(through) << " vs " << total;
      EXPECT_TRUE(same(store.total_balance(through), total));
    }
    EXPECT_EQ(v.account_balance("ninguem"), 0.0);
  }
};

TEST_F(ViewVsRules, EveryAnswerIsTheRulesDouble) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    rebuild(seed, /*odd_rows=*/seed != 4);
    ASSERT_EQ(store.view()->entries().columns(),
              std::vector<std::string>(std::begin(LedgerView::ENTRY_COLUMNS), std::end(LedgerView::ENTRY_COLUMNS)));
    expect_rules();
  }
}

// Rows at rowids below 1 (a file written by another program) outnumber the largest
// rowid, which sizes the arrays the rows are read into: they grow as the rows come.
TEST_F(ViewVsRules, RowsAtRowidsBelowOneAreAllRead) {
  rebuild(11, true);
  for (const char* t : {"lancamentos", "baixas"}) store.con().exec(std::string("UPDATE ") + t + " SET rowid = -rowid");
  ASSERT_LT(store.con().execAndGet("SELECT max(rowid) FROM lancamentos").getInt64(), 0);
  ASSERT_GT(store.con().execAndGet("SELECT count(*) FROM lancamentos").getInt64(), 64);
  expect_rules();
}

// A full read takes parts of the two large tables on threads and connections of their own
// where those see the same rows as the store's: the view is that of a read on one thread,
// whatever the file holds, and the read falls back to one thread where they would not.
TEST_F(ViewVsRules, AReadOnThreadsIsTheReadOnOneThread) {
  sqlite3* db = store.con().getHandle();
  auto expect_same_reads = [&](bool beside) {
    const auto threads = LedgerView::read(db), one = LedgerView::read(db, nullptr, true);
    EXPECT_EQ(threads->read_beside(), beside);
    EXPECT_FALSE(one->read_beside());
    test::same_view(*threads, *one);
  };
  rebuild(21, /*odd_rows=*/true);
  {
    SCOPED_TRACE("odd rows");
    expect_same_reads(true);
  }
  const std::string conta = account("A", 100.0);
  blob_entry(conta);
  blob_settlement(conta, 10.0);
  store.con().exec("UPDATE lancamentos SET rowid = -rowid WHERE rowid % 3 = 0");
  {
    SCOPED_TRACE("blob ids and rowids below one");
    expect_same_reads(true);
  }
  {
    SCOPED_TRACE("inside a transaction of the store's own");
    store.transaction([&] {
      store.con().exec("DELETE FROM baixas WHERE rowid % 2 = 0");
      expect_same_reads(false);
      EXPECT_EQ(LedgerView::read(db)->settlements().size(),
                static_cast<std::size_t>(store.con().execAndGet("SELECT count(*) FROM baixas").getInt64()));
    });
  }
  {
    SCOPED_TRACE("another connection in the middle of a write");
    SQLite::Database other(store.path(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    other.exec("DELETE FROM baixas");
    expect_same_reads(true);
    EXPECT_GT(LedgerView::read(db)->settlements().size(), 0u);
    other.exec("ROLLBACK");
  }
  {
    SCOPED_TRACE("a file in WAL mode");
    store.con().exec("PRAGMA journal_mode=WAL");
    expect_same_reads(false);
    store.con().exec("PRAGMA journal_mode=DELETE");
    expect_same_reads(true);
  }
  const char* side[] = {"descricao", "fixo", "data", "vencimento", "categoria", "parcelas", "parcelaAtual"};
  for (std::size_t i = 0; i < std::size(side); ++i) {
    store.con().exec(std::string("ALTER TABLE lancamentos DROP COLUMN ") + side[i]);
    SCOPED_TRACE(std::string("without ") + side[i]);
    // With none of the columns read beside, the entries are read on this thread.
    expect_same_reads(i + 1 < std::size(side));
  }
}

// Tables of an older program that lack a column read it as null, in the Store's answers
// as in the pages'.
TEST_F(ViewVsRules, OlderTablesWithoutACardOrADiscountColumn) {
  struct Missing {
    const char* table;
    const char* column;
    const char* type;
  };
  const std::vector<Missing> cases[] = {
      {{"lancamentos", "cartaoId", "TEXT"}},
      {{"baixas", "desconto", "REAL"}},
      {{"lancamentos", "cartaoId", "TEXT"}, {"baixas", "desconto", "REAL"}}};
  unsigned seed = 5;
  for (const auto& missing : cases) {
    SCOPED_TRACE(seed);
    rebuild(seed++, true);
    for (const Missing& m : missing)
      store.con().exec(std::string("ALTER TABLE ") + m.table + " DROP COLUMN " + m.column);
    expect_rules();
    // Back to the current shape for the next ledger.
    for (const Missing& m : missing)
      store.con().exec(std::string("ALTER TABLE ") + m.table + " ADD COLUMN " + m.column + " " + m.type);
  }
}

// An entry whose id is stored as a blob is the entry of its text: its settlements count
// in its pending balance, the month's totals and the balances, whoever asks.
TEST_F(ViewVsRules, AnIdStoredAsABlobNamesItsRows) {
  const std::string conta = account("A", 100.0);
  blob_entry(conta);
  settlement("e-blob", "2026-09-05", conta, 40.0, 40.0);
  blob_settlement(conta, 10.0);
  const Row e = *store.all("lancamentos").begin();
  ASSERT_EQ(e.get("id"), Value("e-blob"));
  const auto v = store.view();
  EXPECT_EQ(store.remaining(e), 50.0);
  EXPECT_EQ(v->remaining(v->find_entry("e-blob")), 50.0);
  const Summary s = store.summary("2026-09");
  EXPECT_EQ(s.aPagar, 50.0);
  EXPECT_EQ(s.pago, 50.0);
  EXPECT_EQ(store.account_balance(conta), 50.0);
  EXPECT_EQ(v->summary("2026-09").aPagar, 50.0);
  expect_rules();
}

// The Store's writes find such an entry by its text too, and the checks inside their
// transaction count its settlements as the view does.
TEST_F(ViewVsRules, AnEntryWhoseIdIsABlobIsSettledEditedAndDeletedByItsText) {
  const std::string conta = account("A", 100.0);
  blob_entry(conta);
  blob_settlement(conta, 40.0);
  ASSERT_TRUE(store.one("lancamentos", "id", Value("e-blob")));
  EXPECT_EQ(store.entry_settlements(Value("e-blob"), false).size(), 1u);
  // 60 remain: the blob's settlement counts in the check as on the page.
  EXPECT_THROW(store.settle(Value("e-blob"), Value("2026-09-10"), Value(conta), Value(70.0)), UserError);
  store.settle(Value("e-blob"), Value("2026-09-10"), Value(conta), Value(60.0));
  const auto v = store.view();
  EXPECT_EQ(v->remaining(v->find_entry("e-blob")), 0.0);
  EXPECT_EQ(store.one("lancamentos", "id", Value("e-blob"))->get("status"), Value("Pago"));
  store.update("lancamentos", "id", Value("e-blob"), Row{{"descricao", "nova"}});
  EXPECT_EQ(store.one("lancamentos", "id", Value("e-blob"))->get("descricao"), Value("nova"));
  expect_rules();
  store.remove("lancamentos", "id", Value("e-blob"));
  EXPECT_FALSE(store.one("lancamentos", "id", Value("e-blob")));
}

// With the view current, an entry's settlements are read by the rowids it links to the
// id; they are the rows the pass over the table picks: for ids stored as blobs, ids of
// entries gone whose settlements stay, ids that are no text and ids nothing names.
TEST_F(ViewVsRules, AnEntrysSettlementsThroughTheViewAreThoseOfThePass) {
  rebuild(5, true);
  const std::string conta = account("A", 100.0);
  blob_entry(conta);
  blob_settlement(conta, 10.0);
  settlement("e-blob", "2026-09-07", conta, 5.0, 5.0, "Estornada");
  std::vector<Value> ids = {Value("e-blob"), Value("nenhum"), Value(7)};
  for (const Row& r : store.all("lancamentos")) ids.push_back(r.get("id"));
  for (const Row& r : store.all("baixas")) ids.push_back(r.get("lancamentoId"));
  auto each = [&] {
    std::vector<Rows> out;
    for (const Value& id : ids)
      for (const bool active : {false, true}) out.push_back(store.entry_settlements(id, active));
    return out;
  };
  ASSERT_TRUE(store.view());
  const std::vector<Rows> through_view = each();
  store.forget_view();
  const std::vector<Rows> by_pass = each();
  ASSERT_EQ(through_view.size(), by_pass.size());
  std::size_t found = 0;
  for (std::size_t i = 0; i < by_pass.size(); ++i) {
    EXPECT_EQ(through_view[i], by_pass[i]) << "id " << i / 2 << (i % 2 ? " (active)" : "");
    found += by_pass[i].size();
  }
  EXPECT_GT(found, 20u);
}

TEST_F(ViewVsRules, MalformedMonthKeysFailAsTheStoreFails) {
  const auto v = store.view();
  EXPECT_THROW(v->summary("2026-13"), FormatError);
  EXPECT_THROW(v->summary("abcd-01"), ConversionError);
  EXPECT_THROW(v->pending_entries("2026-x"), ConversionError);
  EXPECT_THROW(v->opening_balances({"2026-01", "2026"}), ConversionError);
  EXPECT_TRUE(v->opening_balances({}).empty());
  EXPECT_TRUE(v->month_entries("2031-01").empty());
}

TEST_F(ViewVsRules, AnOlderTableWithoutSomeColumnsIsStillRead) {
  store.con().exec("DROP TABLE lancamentos");
  store.con().exec("CREATE TABLE lancamentos (id TEXT PRIMARY KEY, mes TEXT, data TEXT, tipo TEXT, "
                   "valor REAL, status TEXT, contaId TEXT, cartaoId TEXT)");
  const std::string conta = account("A", 10.0);
  store.con().exec("INSERT INTO lancamentos VALUES ('e1', '2026-09', '2026-09-02', 'entrada', 5, "
                   "'Pago', '" + conta + "', '')");
  store.con().exec("ALTER TABLE cartoes DROP COLUMN cor");
  const auto v = store.view();
  EXPECT_EQ(v->entries().column("parcelas"), -1);
  EXPECT_TRUE(v->entries().at(0, "descricao").is_null());
  EXPECT_EQ(v->cards().column("cor"), -1);
  EXPECT_TRUE(v->cards().at(0, "cor").is_null());
  EXPECT_THROW(v->cards().column("corr"), std::invalid_argument);
  expect_rules();
  EXPECT_EQ(store.account_balance(conta), 15.0);
}

// A name the view does not keep of a table is a mistake in the program, not an empty
// column: it throws, in release builds too.
TEST_F(ViewVsRules, AColumnTheViewDoesNotKeepThrows) {
  entry("2026-09", "2026-09-10", "saida", 5.0, "Pendente");
  const auto v = store.view();
  struct Case {
    const ViewTable& table;
    const char* name;
  };
  const Case unknown[] = {{v->entries(), "observacao"}, {v->entries(), "grupoParcelamento"},
                          {v->entries(), "valr"},       {v->settlements(), "juros"},
                          {v->settlements(), "motivoEstorno"}, {v->accounts(), "limite"},
                          {v->cards(), "dataSaldo"},    {v->month_rows(), "id"},
                          {v->entries(), ""}};
  for (const Case& c : unknown) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.table.column(c.name), std::invalid_argument);
    EXPECT_THROW(c.table.at(0, c.name), std::invalid_argument);
  }
  // Every column the view keeps is found, of the two large tables and of the others.
  for (std::string_view name : LedgerView::ENTRY_COLUMNS) EXPECT_GE(v->entries().column(name), 0) << name;
  for (std::string_view name : LedgerView::SETTLEMENT_COLUMNS) EXPECT_GE(v->settlements().column(name), 0) << name;
  for (const Column& c : require_table("cartoes").columns) EXPECT_GE(v->cards().column(c.name), 0) << c.name;
  for (const Column& c : require_table("contas").columns) EXPECT_GE(v->accounts().column(c.name), 0) << c.name;
}

// ---------------------------------------------------------------------------------------
// Freshness: a view is served again only while nothing could have changed it.

class ViewFreshness : public test::Ledger {
 protected:
  ViewFreshness() { conta = account("Banco", 100.0); }
  std::string conta;
};

TEST_F(ViewFreshness, AnUnchangedStoreHandsBackTheSameView) {
  const auto a = store.view();
  // Shared pointers compare by address. Holding a throughout means that no later view could be
  // built at the same address and pass for it.
  EXPECT_EQ(store.view(), a);
  // Reads, a refused write and an empty transaction change nothing.
  store.all("lancamentos");
  store.summary("2026-09");
  EXPECT_THROW(store.settle("nenhum", "10/09/2026", conta, 1.0), UserError);
  store.transaction([] {});
  EXPECT_EQ(store.view(), a);
  // Another connection that only reads changes nothing either.
  SQLite::Database other(store.path().string(), SQLite::OPEN_READWRITE);
  SQLite::Statement q(other, "SELECT COUNT(*) FROM lancamentos");
  // The step makes the other connection really read the table; preparing the statement alone would
  // not.
  q.executeStep();
  EXPECT_EQ(store.view(), a);
}

TEST_F(ViewFreshness, EveryKindOfChangeMakesTheNextViewNew) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The cases run in this order on one store, each from the state the last one left. The
  // settlement needs an entry and conta, so the deletion of conta comes later, and the remade
  // table, which ends up empty, comes last.
  const Case cases[] = {
      {"a write through the store",
       [this] { entry("2026-09", "2026-09-10", "saida", 5.0, "Pendente"); }},
      {"a settlement",
       [this] {
         const std::string id = store.view()->entries().at(0, "id").value().as_text();
         store.settle(id, "11/09/2026", conta, 1.0);
       }},
      {"a write by a second connection",
       [this] {
         // The update commits by itself and the connection closes with the scope. The store's own
         // connection changes no row here, so its change count alone could not reveal the write.
         SQLite::Database other(store.path().string(), SQLite::OPEN_READWRITE);
         other.exec("UPDATE lancamentos SET valor = valor + 1");
       }},
      {"a restore", [this] { store.restore_text(store.backup_text()); }},
      {"a reopen", [this] { store.open(store.path()); }},
      {"a deletion", [this] { store.remove("contas", "id", conta); }},
      {"a table made anew on the store's connection",
       [this] {
         // SQLite does not count the rows lost by DROP TABLE as changes, so a count of changed
         // rows would miss this case.
         store.con().exec("DROP TABLE lancamentos");
         store.con().exec(std::string(require_table("lancamentos").create_sql));
       }},
  };
  // Gives the settlement case its row 0 and makes the first "before" view a non-empty one.
  entry("2026-09", "2026-09-10", "saida", 5.0, "Pendente");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = store.view();
    // rows() takes a list of indices, so the lambda, called at once, supplies 0 to size - 1.
    const Rows rows_before = before->entries().rows([&] {
      std::vector<std::uint32_t> all(before->entries().size());
      for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
      return all;
    }());
    c.change();
    const auto after = store.view();
    EXPECT_NE(after, before);
    // The new view is kept in its turn: only the first request after a change builds one.
    EXPECT_EQ(store.view(), after);
    // The new view holds what the store now reads; the old one still holds what it read.
    EXPECT_EQ(after->entries().size(), store.all("lancamentos").size());
    EXPECT_EQ(after->accounts().size(), store.all("contas").size());
    EXPECT_TRUE(same(after->total_balance(), store.total_balance()));
    EXPECT_EQ(before->entries().size(), rows_before.size());
  }
}

TEST_F(ViewFreshness, AViewReadInsideATransactionIsNeverKept) {
  const auto outside = store.view();
  std::shared_ptr<const LedgerView> inside;
  EXPECT_THROW(store.transaction([&] {
                 entry("2026-09", "2026-09-10", "saida", 5.0, "Pendente");
                 // Read on the connection that holds the transaction, so it includes the
                 // uncommitted row.
                 inside = store.view();
                 EXPECT_EQ(inside->entries().size(), 1u);
                 // Even with no write in between, a second request inside the transaction builds
                 // another view.
                 EXPECT_NE(store.view(), inside);
                 // Leaving by an exception rolls the transaction back, and the exception travels
                 // on to EXPECT_THROW.
                 throw std::runtime_error("desfeito");
               }),
               std::runtime_error);
  // The rolled-back row is in no view served afterwards.
  const auto after = store.view();
  EXPECT_NE(after, inside);
  EXPECT_EQ(after->entries().size(), 0u);
  EXPECT_EQ(store.view(), after);
}

// The Store's reads inside a transaction see what it wrote so far, and nothing of it once
// it is rolled back.
TEST_F(ViewFreshness, ReadsInsideATransactionSeeItsOwnRows) {
  const std::string open = entry("2026-09", "2026-09-10", "saida", 30.0, "Pendente", conta);
  store.view();
  EXPECT_THROW(store.transaction([&] {
                 entry("2026-11", "2026-11-02", "entrada", 50.0, "Pago", conta);
                 settlement(open, "2026-09-12", conta, 10.0, 10.0);
                 EXPECT_TRUE(same(store.account_balance(conta), 140.0));
                 EXPECT_TRUE(same(store.total_balance("2026-09-30"), 90.0));
                 EXPECT_TRUE(same(store.remaining(entry_row(open)), 20.0));
                 EXPECT_EQ(store.months(), (std::vector<std::string>{"2026-09", "2026-11"}));
                 EXPECT_EQ(store.pending_entries("2026-09").size(), 1u);
                 EXPECT_TRUE(same(store.summary("2026-11").recebido, 50.0));
                 throw std::runtime_error("desfeito");
               }),
               std::runtime_error);
  EXPECT_TRUE(same(store.account_balance(conta), 100.0));
  EXPECT_TRUE(same(store.remaining(entry_row(open)), 30.0));
  EXPECT_EQ(store.months(), std::vector<std::string>{"2026-09"});
  EXPECT_TRUE(same(store.summary("2026-11").recebido, 0.0));
}

// Ids of every length up to past the 16 bytes an index keeps in its own slot, some alike
// but for their last byte or a trailing NUL, found by both indexes; enough accounts that
// the account index grows and places its keys anew.
TEST_F(ViewFreshness, IdsOfEveryLengthAreFoundAndNoOtherIs) {
  // Removes the fixture's account, so that account i and entry i are both ids[i] and one expected
  // index serves both lookups.
  store.con().exec("DELETE FROM contas");
  std::vector<std::string> ids;
  for (std::size_t n = 1; n <= 20; ++n) {
    std::string id(n, 'k');
    // Steps of 7 through 26 letters repeat nothing within 20 bytes. For n = 3 the three ids are
    // "aho", "ahZ" and "ahZ" with a NUL; in all, 60 ids and the empty one.
    for (std::size_t i = 0; i < n; ++i) id[i] = static_cast<char>('a' + (i * 7) % 26);
    ids.push_back(id);
    id.back() = 'Z';
    ids.push_back(id);
    ids.push_back(id + std::string(1, '\0'));
  }
  ids.push_back("");
  SQLite::Statement account(store.con(), "INSERT INTO contas (id, nome) VALUES (?, 'c')");
  SQLite::Statement entry_row(store.con(),
                              "INSERT INTO lancamentos (id, mes, data, vencimento, tipo, categoria, "
                              "descricao, valor, status) VALUES (?, '2026-09', '2026-09-01', "
                              "'2026-09-01', 'saida', 'c', 'd', 1, 'Pendente')");
  for (const std::string& id : ids) {
    for (SQLite::Statement* st : {&account, &entry_row}) {
      st->bind(1, id);  // as text, its full length
      st->exec();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      st->reset();
    }
  }
  const auto v = store.view();
  for (std::uint32_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(ids[i]));
    EXPECT_EQ(v->find_account(ids[i]), i);
    EXPECT_EQ(v->find_entry(ids[i]), i);
  }
  for (const std::string& absent : {std::string("a"), std::string("ahovcjqx"), std::string(17, 'k'),
                                    std::string("ahovcjqxelsz"), std::string(1, '\0')}) {
    SCOPED_TRACE(::testing::PrintToString(absent));
    // Texts the pattern did produce, such as "a" and "ahovcjqx", are passed over. Seventeen k's
    // and a lone NUL remain, the latter differing from the stored empty id only in length.
    if (std::find(ids.begin(), ids.end(), absent) != ids.end()) continue;
    EXPECT_EQ(v->find_account(absent), LedgerView::NONE);
    EXPECT_EQ(v->find_entry(absent), LedgerView::NONE);
  }
}

TEST_F(ViewFreshness, AViewOutlivesItsStoreAndItsConnection) {
  entry("2026-09", "2026-09-10", "entrada", 7.5, "Pendente", conta);
  std::shared_ptr<const LedgerView> v;
  {
    // This store has its own connection, and both are gone at the closing brace while v lives on.
    Store other(store.path());
    v = other.view();
  }
  store.open(store.path());
  ASSERT_EQ(v->entries().size(), 1u);
  EXPECT_EQ(v->summary("2026-09").aReceber, 7.5);
  // Text pointers from SQLite die with their statement, so this read needs the view to own its
  // text.
  EXPECT_EQ(v->entries().at(0, "descricao").text, "d");
}

}  // namespace
}  // namespace valtemo
