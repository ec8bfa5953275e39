#pragma once
// Statements of the ledger operations. Names in the statement text are taken from the
// schema's lists; the scans read values straight from SQLite because a Column object per
// value costs more than the value itself on a large ledger.

#include <sqlite3.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/schema.h"
#include "core/value.h"

namespace valtemo::ledger {

// "a,b,c" of the given columns of t; std::invalid_argument for a name the schema lacks.
std::string column_list(const Table& t, std::span<const std::string_view> cols);
inline std::string column_list(const Table& t, std::initializer_list<std::string_view> cols) {
  return column_list(t, std::span<const std::string_view>(cols.begin(), cols.size()));
}
// "a=? AND b=?"
// `column` equal to parameter n, or to its bytes stored as a blob: a value an older file
// stored as a blob names the same rows as its text, as the ledger view reads it.
std::string key_match(std::string_view column, std::size_t n);
// Each column equal to the next parameter, from parameter `first` on, as key_match.
std::string where_eq(const Table& t, std::initializer_list<std::string_view> cols, std::size_t first = 1);
// "SELECT a,b FROM t", or "SELECT * FROM t" with no columns.
std::string select_sql(std::string_view table, std::initializer_list<std::string_view> cols = {});
// "INSERT INTO t (a,b) VALUES (?,?)", "INSERT OR IGNORE ..." when or_ignore.
std::string insert_sql(std::string_view table, std::span<const std::string_view> cols,
                       bool or_ignore = false);
inline std::string insert_sql(std::string_view table, std::initializer_list<std::string_view> cols,
                              bool or_ignore = false) {
  return insert_sql(table, std::span<const std::string_view>(cols.begin(), cols.size()), or_ignore);
}
// "UPDATE t SET a=?,b=? WHERE k=?"
std::string update_sql(std::string_view table, std::initializer_list<std::string_view> sets,
                       std::string_view key);

// One value of the current row, read with a single call into SQLite.
struct Cell {
  int type = SQLITE_NULL;
  std::string_view text;  // a text value's bytes, valid until the next step
  double number = 0.0;    // an integer or real as a double; 0 otherwise
  bool is_null() const { return type == SQLITE_NULL; }
  bool is_text() const { return type == SQLITE_TEXT; }
  bool is(std::string_view t) const { return type == SQLITE_TEXT && text == t; }
  // Empty text or null: "no account", "no card".
  bool blank() const { return type == SQLITE_NULL || (type == SQLITE_TEXT && text.empty()); }
};

// A prepared statement on a raw connection; SQLite::Exception on any failure.
class Query {
 public:
  Query(sqlite3* db, const std::string& sql);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void bind(int index, const Value& v);
  // Next row; false at the end.
  bool step();
  // Runs a statement that returns no rows, then makes it ready to run again.
  void run();
  void reset();

  int columns() const { return sqlite3_column_count(st_); }
  std::string_view name(int i) const { return sqlite3_column_name(st_, i); }
  int type(int i) const { return sqlite3_column_type(st_, i); }
  bool is_null(int i) const { return type(i) == SQLITE_NULL; }
  bool is_text(int i) const { return type(i) == SQLITE_TEXT; }
  // The bytes of a text value (valid until the next step); empty for other classes.
  std::string_view text(int i) const;
  // Integer or real as a double, null as 0 (how the ledger adds stored amounts).
  double real(int i) const;
  // The value with its stored class, as the generic reads give it.
  Value value(int i) const;
  // Column i of the current row; a null cell for i < 0 (a column the table lacks).
  // The store's connection is used by one thread only, so the row's values are read
  // through sqlite3_column_value, which takes the connection's lock once per value
  // instead of once per call.
  Cell cell(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace valtemo::ledger
