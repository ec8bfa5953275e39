#include <sqlite3.h>

#include "core/ledger_view.h"
#include "core/store.h"

namespace valtemo {

// PRAGMA data_version moves when another connection commits to the file; the
// connection's change counter when this one writes rows; the schema version when it
// makes or drops a table, which counts no row; the generation when open() makes a new
// connection. The pragmas' statements stay prepared: the check is one step of each.
struct Store::ViewCache {
  explicit ViewCache(sqlite3* db) : db_(db) {
    int rc = sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version_, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &schema_, nullptr);
    if (rc != SQLITE_OK) {
      SQLite::Exception e(db, rc);
      sqlite3_finalize(version_);
      throw e;
    }
  }
  ~ViewCache() {
    sqlite3_finalize(version_);
    sqlite3_finalize(schema_);
  }
  ViewCache(const ViewCache&) = delete;
  ViewCache& operator=(const ViewCache&) = delete;

  std::int64_t step(sqlite3_stmt* st) {
    std::int64_t v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    // Reset at once: a statement left on its row would hold the file's read lock.
    const int rc = sqlite3_reset(st);
    if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
    return v;
  }

  sqlite3* db_;
  sqlite3_stmt* version_ = nullptr;
  sqlite3_stmt* schema_ = nullptr;
  std::shared_ptr<const LedgerView> view;
  std::uint64_t generation = 0;
  std::int64_t changes = -1, version = -1, schema = -1;
};

std::shared_ptr<const LedgerView> Store::view() {
  sqlite3* db = con_->getHandle();
  if (!view_cache_) view_cache_ = std::make_shared<ViewCache>(db);
  ViewCache& c = *view_cache_;
  const std::int64_t changes = sqlite3_total_changes64(db);
  // Inside an open transaction the rows read may still be rolled back: such a view is
  // handed out once and never kept.
  const bool in_transaction = sqlite3_get_autocommit(db) == 0;
  if (c.view && !in_transaction && c.generation == generation_ && c.changes == changes &&
      c.version == c.step(c.version_) && c.schema == c.step(c.schema_))
    return c.view;
  c.view.reset();
  // Taken before the read: a change that lands between the two only makes the next
  // call read again.
  const std::int64_t schema = c.step(c.schema_);
  std::int64_t version = -1;
  auto v = LedgerView::read(db, &version);
  if (in_transaction) return v;
  c.view = v;
  c.generation = generation_;
  c.changes = changes;
  c.version = version;
  c.schema = schema;
  return v;
}

}  // namespace valtemo
