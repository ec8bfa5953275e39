/*
 * Carries Values into statement parameters and result columns back into Values, with nulls,
 * integers, reals and texts each taking their own path. Binding comes before the first step.
 * read_row expects a statement already standing on a row, whereas read_rows does the stepping
 * itself.
 */
#include "core/sql.h"

#include <SQLiteCpp/Column.h>

#include <string>
#include <vector>

namespace valtemo {

void bind_value(SQLite::Statement& st, int index, const Value& v) {
  const auto& s = v.storage();
  if (std::holds_alternative<std::monostate>(s))
    st.bind(index);
  else if (auto i = std::get_if<std::int64_t>(&s))
    st.bind(index, static_cast<int64_t>(*i));
  else if (auto d = std::get_if<double>(&s))
    st.bind(index, *d);
  else
    st.bind(index, std::get<std::string>(s));
}

void bind_all(SQLite::Statement& st, std::span<const Value> args) {
  // SQLite numbers parameters from 1, so args[0] fills the first "?".
  int i = 1;
  for (const Value& v : args) bind_value(st, i++, v);
}

Value read_value(SQLite::Statement& st, int column) {
  SQLite::Column c = st.getColumn(column);
  // Asked before reading, because SQLite's getters convert: getInt64 on a stored 2.5 would give 2.
  const int type = c.getType();
  if (type == SQLite::INTEGER) return Value(static_cast<long long>(c.getInt64()));
  if (type == SQLite::FLOAT) return Value(c.getDouble());
  if (type == SQLite::Null) return Value();
  return Value(c.getString());  // text; a blob is read as its bytes
}

Row read_row(SQLite::Statement& st) {
  Row r;
  int n = st.getColumnCount();
  r.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) r.set(st.getColumnName(i), read_value(st, i));
  return r;
}

Rows read_rows(SQLite::Statement& st) {
  Rows rows;
  // Names are copied once, ahead of the loop, and serve every row; no rows gives an empty Rows.
  int n = st.getColumnCount();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) names.emplace_back(st.getColumnName(i));
  while (st.executeStep()) {
    Row r;
    r.reserve(names.size());
    // Names within one result are distinct, so appending keeps them in order.
    for (int i = 0; i < n; ++i) r[names[static_cast<std::size_t>(i)]] = read_value(st, i);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace valtemo
