#pragma once
// Moving values between statements and row records, keeping each value's stored class.

#include <SQLiteCpp/Statement.h>

#include <span>

#include "core/value.h"

namespace valtemo {

void bind_value(SQLite::Statement& st, int index, const Value& v);
void bind_all(SQLite::Statement& st, std::span<const Value> args);

// The current row of st as a row record, columns in the statement's order.
Row read_row(SQLite::Statement& st);
Value read_value(SQLite::Statement& st, int column);

// Runs st to its end and collects every row.
Rows read_rows(SQLite::Statement& st);

}  // namespace valtemo
