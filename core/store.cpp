#include "core/store.h"

#include <SQLiteCpp/Statement.h>

#include <cstdio>

#include "core/schema.h"
#include "core/sql.h"
#include "core/values.h"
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

Store::Store(const fs::path& path) { open(path); }

void Store::open(const fs::path& path) {
  // The view's statement belongs to the connection about to be replaced.
  view_cache_.reset();
  ++generation_;
  // An absolute path never starts with "file:", so it is never read as a URI.
  fs::path abs = fs::absolute(path);
  auto db = std::make_unique<SQLite::Database>(
      abs.u8string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  con_ = std::move(db);
  path_ = abs;
  prepare();
  seed();
}

void Store::prepare() {
  std::string script;
  for (const Table& t : tables()) {
    script += t.create_sql;
    script += ";\n";
  }
  con_->exec(script);

  bool has_data_saldo = false;
  SQLite::Statement info(*con_, "PRAGMA table_info(contas)");
  while (info.executeStep())
    if (info.getColumn(1).getString() == "dataSaldo") has_data_saldo = true;
  if (!has_data_saldo) con_->exec("ALTER TABLE contas ADD COLUMN dataSaldo TEXT DEFAULT ''");
}

namespace {
bool empty_table(SQLite::Database& con, std::string_view t) {
  SQLite::Statement st(con, "SELECT 1 FROM " + std::string(require_table(t).name) + " LIMIT 1");
  return !st.executeStep();
}
}  // namespace

void Store::seed() {
  if (empty_table(*con_, "categorias"))
    for (const auto& c : DEFAULT_CATS)
      insert("categorias", {{"id", uid()}, {"nome", c.nome}, {"icone", c.icone}, {"tipo", c.tipo}});
  if (empty_table(*con_, "cartoes"))
    for (const auto& c : DEFAULT_CARDS)
      insert("cartoes", {{"id", uid()},
                         {"nome", c.nome},
                         {"limite", c.limite},
                         {"vencimento", c.vencimento},
                         {"cor", c.cor}});
  if (empty_table(*con_, "contas")) {
    insert("contas", {{"id", uid()}, {"nome", "Carteira / Caixa"}, {"saldoInicial", 1000}});
    insert("contas", {{"id", uid()}, {"nome", "Banco Principal"}, {"saldoInicial", 0}});
  }
  if (empty_table(*con_, "meses"))
    insert("meses", {{"mes", current_month_key()}, {"saldoInicial", 1000}, {"fechado", 0}});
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

std::optional<Row> Store::one(std::string_view t, std::string_view k, const Value& v) {
  const Table& table = require_table(t);
  const Column& col = require_column(table, k);
  SQLite::Statement st(*con_, "SELECT * FROM " + std::string(table.name) + " WHERE " +
                                  std::string(col.name) + " = ?");
  bind_value(st, 1, v);
  if (!st.executeStep()) return std::nullopt;
  return read_row(st);
}

void Store::insert(std::string_view t, const Row& d) {
  const Table& table = require_table(t);
  if (d.empty()) throw std::invalid_argument("insert sem colunas");
  std::string cols, marks;
  std::vector<Value> vals;
  for (const auto& [k, v] : d) {
    const Column& c = require_column(table, k);
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += c.name;
    marks += "?";
    vals.push_back(v);
  }
  SQLite::Statement st(*con_, "INSERT INTO " + std::string(table.name) + " (" + cols +
                                  ") VALUES (" + marks + ")");
  bind_all(st, vals);
  st.exec();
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
                                  std::string(keycol.name) + " = ?");
  bind_all(st, vals);
  st.exec();
}

void Store::remove(std::string_view t, std::string_view key, const Value& value) {
  const Table& table = require_table(t);
  const Column& keycol = require_column(table, key);
  SQLite::Statement st(*con_, "DELETE FROM " + std::string(table.name) + " WHERE " +
                                  std::string(keycol.name) + " = ?");
  bind_value(st, 1, value);
  st.exec();
}

}  // namespace valtemo
