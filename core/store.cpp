#include "core/store.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/ledger_sql.h"
#include "core/schema.h"
#include "core/sql.h"
#include "core/values.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace valtemo {

namespace fs = std::filesystem;

std::string uid() {
  auto bytes = platform::random_uuid_v4();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0xF]);
  }
  return out;
}

Store::Store(const fs::path& path, std::chrono::milliseconds busy_timeout)
    : busy_timeout_(busy_timeout) {
  // A full read, a restore and a backup run parts on threads of their own, whose large
  // blocks this thread frees: with a heap of their own each, every later restore would
  // peak higher than the first.
  platform::share_one_heap();
  open(path);
}

namespace {

// Tables, the dataSaldo column of an older contas.
void prepare(SQLite::Database& db) {
  std::string script;
  for (const Table& t : tables()) {
    script += t.create_sql;
    script += ";\n";
  }
  db.exec(script);

  bool has_data_saldo = false;
  SQLite::Statement info(db, "PRAGMA table_info(contas)");
  while (info.executeStep())
    if (info.getColumn(1).getString() == "dataSaldo") has_data_saldo = true;
  if (!has_data_saldo) db.exec("ALTER TABLE contas ADD COLUMN dataSaldo TEXT DEFAULT ''");
}

bool empty_table(SQLite::Database& db, std::string_view t) {
  SQLite::Statement st(db, "SELECT 1 FROM " + std::string(require_table(t).name) + " LIMIT 1");
  return !st.executeStep();
}

void insert_row(SQLite::Database& db, std::string_view t,
                std::initializer_list<std::pair<std::string_view, Value>> cells) {
  std::vector<std::string_view> cols;
  for (const auto& c : cells) cols.push_back(c.first);
  ledger::Query q(db.getHandle(), ledger::insert_sql(t, cols));
  int i = 1;
  for (const auto& c : cells) q.bind(i++, c.second);
  q.run();
}

// Default rows into the seeded tables that are empty at this moment.
void seed(SQLite::Database& db) {
  if (empty_table(db, "categorias"))
    for (const auto& c : DEFAULT_CATS)
      insert_row(db, "categorias",
                 {{"id", uid()}, {"nome", c.nome}, {"icone", c.icone}, {"tipo", c.tipo}});
  if (empty_table(db, "cartoes"))
    for (const auto& c : DEFAULT_CARDS)
      insert_row(db, "cartoes",
                 {{"id", uid()},
                  {"nome", c.nome},
                  {"limite", c.limite},
                  {"vencimento", c.vencimento},
                  {"cor", c.cor}});
  if (empty_table(db, "contas")) {
    insert_row(db, "contas", {{"id", uid()}, {"nome", "Carteira / Caixa"}, {"saldoInicial", 1000}});
    insert_row(db, "contas", {{"id", uid()}, {"nome", "Banco Principal"}, {"saldoInicial", 0}});
  }
  if (empty_table(db, "meses"))
    insert_row(db, "meses",
               {{"mes", current_month_key()}, {"saldoInicial", 1000}, {"fechado", 0}});
}

}  // namespace

void Store::prepare_and_seed(SQLite::Database& db) {
  prepare(db);
  seed(db);
}

void Store::open(const fs::path& path) {
  // An absolute path never starts with "file:", so it is never read as a URI.
  fs::path abs = fs::absolute(path);
  try {
    // Only the thread that opens the store uses its connection, so its calls take no lock
    // of the connection: a read of the whole ledger makes a million of them.
    auto db = std::make_unique<SQLite::Database>(
        abs, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
        static_cast<int>(busy_timeout_.count()));
    // One write transaction for the whole preparation: two instances starting on an empty
    // file seed it once, a failure half-way leaves no partial list behind, and a file that
    // cannot be written is found here and not at the first save.
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    // SQLite opens a file it may not write read-only without a word; BEGIN IMMEDIATE
    // succeeds there, and nothing is written when nothing needs seeding.
    if (sqlite3_db_readonly(db->getHandle(), "main") == 1)
      throw SQLite::Exception(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
    prepare_and_seed(*db);
    tx.commit();
    // The view's statement belongs to the connection about to be replaced.
    view_cache_.reset();
    ++generation_;
    con_ = std::move(db);
    path_ = std::move(abs);
  } catch (const SQLite::Exception& e) {
    throw DataFileError(abs, e);
  }
}

Store::Scope::Scope(Store& s, bool write)
    : db_(*s.con_), nested_(sqlite3_get_autocommit(db_.getHandle()) == 0) {
  db_.exec(nested_ ? "SAVEPOINT valtemo_op" : write ? "BEGIN IMMEDIATE" : "BEGIN");
}

void Store::Scope::commit() {
  db_.exec(nested_ ? "RELEASE valtemo_op" : "COMMIT");
  done_ = true;
}

Store::Scope::~Scope() {
  if (done_) return;
  // Never throws: it runs while an error leaves the scope. An error SQLite already rolled
  // back for (a full disk, say) leaves nothing to roll back here.
  try {
    if (nested_) {
      db_.exec("ROLLBACK TO valtemo_op");
      db_.exec("RELEASE valtemo_op");
    } else {
      db_.exec("ROLLBACK");
    }
  } catch (...) {
  }
}

Rows Store::all(std::string_view t, std::string_view where, std::span<const Value> args) {
  std::string sql = "SELECT * FROM " + std::string(require_table(t).name);
  if (!where.empty()) {
    sql += " WHERE ";
    sql += where;
  }
  SQLite::Statement st(*con_, sql);
  bind_all(st, args);
  return read_rows(st);
}

Rows Store::rows_at(std::string_view t, const std::string& where, std::span<const Value> args,
                   std::span<const std::int64_t> rowids) {
  if (rowids.empty()) return {};
  const std::size_t batch = std::min<std::size_t>(rowids.size(), 256);
  std::string sql = "SELECT * FROM " + std::string(require_table(t).name) + " WHERE (" + where +
                    ") AND rowid IN (";
  for (std::size_t k = 0; k < batch; ++k) sql += (k ? ",?" : "?") + std::to_string(args.size() + 1 + k);
  sql += ") ORDER BY rowid";
  SQLite::Statement st(*con_, sql);
  bind_all(st, args);
  Rows rows;
  for (std::size_t at = 0; at < rowids.size(); at += batch) {
    // A batch short of the others repeats its last rowid, which IN counts once.
    for (std::size_t k = 0; k < batch; ++k)
      st.bind(static_cast<int>(args.size() + 1 + k),
              static_cast<int64_t>(rowids[std::min(at + k, rowids.size() - 1)]));
    while (st.executeStep()) rows.push_back(read_row(st));
    st.reset();
  }
  return rows;
}

std::optional<Row> Store::one(std::string_view t, std::string_view k, const Value& v) {
  const Table& table = require_table(t);
  const Column& col = require_column(table, k);
  SQLite::Statement st(*con_, "SELECT * FROM " + std::string(table.name) + " WHERE " +
                                  ledger::key_match(col.name, 1));
  bind_value(st, 1, v);
  if (!st.executeStep()) return std::nullopt;
  return read_row(st);
}

void Store::insert(std::string_view t, const Row& d) { insert_all(t, Rows{d}); }

void Store::insert_all(std::string_view t, const Rows& rows) {
  const Table& table = require_table(t);
  // One statement for each run of rows with the same columns, prepared once.
  std::optional<SQLite::Statement> st;
  const Row* shape = nullptr;
  std::vector<Value> vals;
  for (const Row& d : rows) {
    if (d.empty()) throw std::invalid_argument("insert sem colunas");
    bool same = shape && shape->size() == d.size();
    for (auto a = d.begin(), b = same ? shape->begin() : d.begin(); same && a != d.end(); ++a, ++b)
      same = a->first == b->first;
    if (!same) {
      std::string cols, marks;
      for (const auto& [k, v] : d) {
        const Column& c = require_column(table, k);
        if (!cols.empty()) {
          cols += ", ";
          marks += ", ";
        }
        cols += c.name;
        marks += "?";
      }
      st.reset();
      st.emplace(*con_, "INSERT INTO " + std::string(table.name) + " (" + cols + ") VALUES (" + marks + ")");
      shape = &d;
    } else {
      st->reset();
    }
    vals.clear();
    for (const auto& kv : d) vals.push_back(kv.second);
    bind_all(*st, vals);
    st->exec();
  }
}

void Store::update(std::string_view t, std::string_view key, const Value& value, const Row& d) {
  const Table& table = require_table(t);
  const Column& keycol = require_column(table, key);
  if (d.empty()) throw std::invalid_argument("update sem colunas");
  std::string sets;
  std::vector<Value> vals;
  for (const auto& [k, v] : d) {
    const Column& c = require_column(table, k);
    if (!sets.empty()) sets += ", ";
    sets += std::string(c.name) + " = ?";
    vals.push_back(v);
  }
  vals.push_back(value);
  SQLite::Statement st(*con_, "UPDATE " + std::string(table.name) + " SET " + sets + " WHERE " +
                                  ledger::key_match(keycol.name, vals.size()));
  bind_all(st, vals);
  st.exec();
}

void Store::remove(std::string_view t, std::string_view key, const Value& value) {
  const Table& table = require_table(t);
  const Column& keycol = require_column(table, key);
  SQLite::Statement st(*con_, "DELETE FROM " + std::string(table.name) + " WHERE " +
                                  ledger::key_match(keycol.name, 1));
  bind_value(st, 1, value);
  st.exec();
}

}  // namespace valtemo
