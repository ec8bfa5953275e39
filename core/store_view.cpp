#include <sqlite3.h>

#include "core/ledger_view.h"
#include "core/store.h"

namespace valtemo {

// PRAGMA data_version moves when another connection commits to the file; the
// connection's change counter when this one writes; the generation when open() makes a
// new connection. The pragma's statement stays prepared: the check is one step of it.
struct Store::ViewCache {
  explicit ViewCache(sqlite3* db) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version_, nullptr);
    if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
  }
  ~ViewCache() { sqlite3_finalize(version_); }
  ViewCache(const ViewCache&) = delete;
  ViewCache& operator=(const ViewCache&) = delete;

  std::int64_t data_version() {
    std::int64_t v = -1;
    if (sqlite3_step(version_) == SQLITE_ROW) v = sqlite3_column_int64(version_, 0);
    // Reset at once: a statement left on its row would hold the file's read lock.
    const int rc = sqlite3_reset(version_);
    if (rc != SQLITE_OK) throw SQLite::Exception(db_, rc);
    return v;
  }

  sqlite3* db_;
  sqlite3_stmt* version_ = nullptr;
  std::shared_ptr<const LedgerView> view;
  std::uint64_t generation = 0;
  std::int64_t changes = -1, version = -1;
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
      c.version == c.data_version())
    return c.view;
  c.view.reset();
  std::int64_t version = -1;
  auto v = LedgerView::read(db, &version);
  if (in_transaction) return v;
  c.view = v;
  c.generation = generation_;
  c.changes = changes;
  c.version = version;
  return v;
}

}  // namespace valtemo
