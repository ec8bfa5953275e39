/*
 * Builds SQL text for the ledger's tables and runs it through a thin owner of one sqlite3
 * statement. The builders look tables and columns up with require_table and require_column and put
 * the schema's own spelling in the text, while values appear only as parameters. A Query is
 * prepared once, then bound, stepped until false and reset before its next use. The views that
 * text and cell return point into SQLite's memory for the current row, whereas value copies.
 */
#include "core/ledger_sql.h"

#include <SQLiteCpp/Exception.h>

namespace valtemo::ledger {

std::string column_list(const Table& t, std::span<const std::string_view> cols) {
  std::string out;
  for (std::string_view c : cols) {
    if (!out.empty()) out += ',';
    out += require_column(t, c).name;
  }
  return out;
}

std::string key_match(std::string_view column, std::size_t n) {
  // The numbered parameter appears twice, so a single bind serves both comparisons: column id with
  // n = 2 gives (id=?2 OR id=CAST(?2 AS BLOB)). SQLite never holds a text equal to a blob, hence
  // the second half.
  const std::string c(column), p = "?" + std::to_string(n);
  return "(" + c + "=" + p + " OR " + c + "=CAST(" + p + " AS BLOB))";
}

std::string where_eq(const Table& t, std::initializer_list<std::string_view> cols, std::size_t first) {
  std::string out;
  std::size_t n = first;
  for (std::string_view c : cols) {
    if (!out.empty()) out += " AND ";
    out += key_match(require_column(t, c).name, n++);
  }
  return out;
}

std::string select_sql(std::string_view table, std::initializer_list<std::string_view> cols) {
  const Table& t = require_table(table);
  std::string list = cols.size() ? column_list(t, cols) : std::string("*");
  return "SELECT " + list + " FROM " + std::string(t.name);
}

std::string insert_sql(std::string_view table, std::span<const std::string_view> cols,
                       bool or_ignore) {
  const Table& t = require_table(table);
  std::string marks;
  for (std::size_t i = 0; i < cols.size(); ++i) marks += i ? ",?" : "?";
  return std::string(or_ignore ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + std::string(t.name) +
         " (" + column_list(t, cols) + ") VALUES (" + marks + ")";
}

std::string update_sql(std::string_view table, std::initializer_list<std::string_view> sets,
                       std::string_view key) {
  const Table& t = require_table(table);
  std::string assign;
  for (std::string_view c : sets) {
    if (!assign.empty()) assign += ',';
    assign += require_column(t, c).name;
    assign += "=?";
  }
  // Each bare ? in SET takes the next number from 1, so the key follows them: with two sets it is
  // ?3, and callers bind it last.
  return "UPDATE " + std::string(t.name) + " SET " + assign + " WHERE " + where_eq(t, {key}, sets.size() + 1);
}

Query::Query(sqlite3* db, const std::string& sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) {
    SQLite::Exception e(db_, rc);
    // A constructor that throws gets no destructor call, so the statement is finalized here, after
    // the exception has taken the connection's message.
    sqlite3_finalize(st_);
    throw e;
  }
}

Query::~Query() { sqlite3_finalize(st_); }

void Query::bind(int index, const Value& v) {
  const auto& s = v.storage();
  int rc;
  if (std::holds_alternative<std::monostate>(s)) {
    rc = sqlite3_bind_null(st_, index);
  } else if (auto i = std::get_if<std::int64_t>(&s)) {
    rc = sqlite3_bind_int64(st_, index, *i);
  } else if (auto d = std::get_if<double>(&s)) {
    rc = sqlite3_bind_double(st_, index, *d);
  } else {
    const std::string& t = std::get<std::string>(s);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be gone before the statement is
    // stepped.
    rc = sqlite3_bind_text(st_, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
}

bool Query::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error code carries the reason (constraint, lock...).
  SQLite::Exception e(db_, rc);
  sqlite3_reset(st_);
  throw e;
}

void Query::run() {
  while (step()) {
  }
  reset();
}

void Query::reset() {
  sqlite3_reset(st_);
  // A reset alone keeps the old bindings; once cleared, a parameter not bound again reads as NULL.
  sqlite3_clear_bindings(st_);
}

std::string_view Query::text(int i) const {
  // The class is checked first because sqlite3_column_text would convert a stored number to text.
  if (type(i) != SQLITE_TEXT) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i))};
}

double Query::real(int i) const {
  int t = type(i);
  if (t == SQLITE_FLOAT || t == SQLITE_INTEGER) return sqlite3_column_double(st_, i);
  return 0.0;
}

Value Query::value(int i) const {
  sqlite3_value* v = sqlite3_column_value(st_, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
      return Value(sqlite3_value_double(v));
    case SQLITE_NULL:
      return Value();
    default: {
      // Text; a blob is read as its bytes, as the generic reads do.
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      // SQLite gives a null pointer for a zero-length blob, which std::string must not receive.
      return Value(std::string(p ? p : "", static_cast<std::size_t>(n)));
    }
  }
}

Cell Query::cell(int i) const {
  Cell c;
  if (i < 0) return c;
  sqlite3_value* v = sqlite3_column_value(st_, i);
  c.type = sqlite3_value_type(v);
  if (c.type == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    c.text = {p, static_cast<std::size_t>(sqlite3_value_bytes(v))};
  } else if (c.type == SQLITE_FLOAT || c.type == SQLITE_INTEGER) {
    c.number = sqlite3_value_double(v);
  }
  // A blob keeps its type but leaves text empty and number 0, so it is neither text nor blank
  // here, unlike in value.
  return c;
}

}  // namespace valtemo::ledger
