/*
 * Asks the connection for its file name and journal mode, refusing with nullptr.
 */
#include "core/read_beside.h"

#include "core/ledger_sql.h"

namespace valtemo {

const char* file_read_beside(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (!file || !*file) return nullptr;
  ledger::Query q(db, "PRAGMA journal_mode");
  if (!q.step()) return nullptr;
  const std::string_view mode = q.cell(0).text;
  // The modes "memory" and "off" are refused like "wal"; file belongs to db's connection.
  return mode == "delete" || mode == "truncate" || mode == "persist" ? file : nullptr;
}

}  // namespace valtemo
