#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "core/ledger_view.h"
#include "core/store.h"

namespace valtemo {

namespace {

// Whether a statement's text names a word the update hook cannot follow: REPLACE (the rows
// it removes go unnamed), VACUUM (which may renumber rowids) or a rowid set by hand.
bool unfollowed(const char* sql) {
  static constexpr const char* WORDS[] = {"replace", "vacuum", "rowid"};
  // Runs for every execution of a writing statement: most letters start none of the words.
  for (const char* p = sql; *p; ++p) {
    const char first = static_cast<char>(*p | 0x20);
    if (first != 'r' && first != 'v') continue;
    for (const char* w : WORDS) {
      std::size_t i = 0;
      while (w[i] && std::tolower(static_cast<unsigned char>(p[i])) == w[i]) ++i;
      if (!w[i]) return true;
    }
  }
  return false;
}

}  // namespace

// PRAGMA data_version moves when another connection commits to the file; the schema
// version when this one makes, alters or drops a table; the generation when open() makes
// a new connection. Those make a full read. The connection's own row changes are followed
// through its update hook: the rowids it names are read back at the next view(), present
// or gone, whatever the hook said was done to them (a savepoint rolled back fires nothing,
// yet its rows read back as they are). What the hook does not report makes a full read:
// a statement that changed rows the hook did not count (a DELETE without WHERE empties a
// table without naming its rows) and any writing statement naming REPLACE, whose removed
// rows go unnamed, VACUUM or a rowid. The pragmas' statements stay prepared: the check is one step of each.
struct Store::ViewCache {
  explicit ViewCache(sqlite3* db) : db_(db) {
    int rc = sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version_, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &schema_, nullptr);
    if (rc != SQLITE_OK) {
      SQLite::Exception e(db, rc);
      sqlite3_finalize(version_);
      throw e;
    }
    sqlite3_update_hook(db, &ViewCache::on_update, this);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &ViewCache::on_statement, this);
  }
  ~ViewCache() {
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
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

  static void on_update(void* self, int, const char* database, const char* table,
                        sqlite3_int64 rowid) {
    auto& c = *static_cast<ViewCache*>(self);
    ++c.named;
    if (c.full || std::strcmp(database, "main") != 0) return;
    for (std::size_t t = 0; t < LedgerView::TABLE_COUNT; ++t) {
      if (sqlite3_stricmp(table, LedgerView::TABLE_NAMES[t].data()) != 0) continue;
      c.changed[t].push_back(rowid);
      // So many rows (a restore, say) are read faster whole.
      if (++c.pending > MAX_PENDING) c.forget();
      return;
    }
  }
  static int on_statement(unsigned, void* self, void* stmt, void* sql) {
    auto& c = *static_cast<ViewCache*>(self);
    if (!c.full && !sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(stmt)) &&
        unfollowed(static_cast<const char*>(sql)))
      c.forget();
    return 0;
  }

  // The next view() reads the whole ledger.
  void forget() {
    full = true;
    pending = 0;
    for (auto& rows : changed) std::vector<std::int64_t>().swap(rows);
  }
  // Followed from here on: the view just read is current.
  void followed(std::int64_t changes) {
    full = false;
    pending = 0;
    for (auto& rows : changed) rows.clear();
    named = 0;
    changes_ = changes;
  }

  static constexpr std::size_t MAX_PENDING = 4096;
  sqlite3* db_;
  sqlite3_stmt* version_ = nullptr;
  sqlite3_stmt* schema_ = nullptr;
  std::shared_ptr<const LedgerView> view;
  std::uint64_t generation = 0;
  std::int64_t version = -1, schema = -1;
  // Since the view was read: the rowids the hook named per table, how many rows it named
  // in all, and the connection's change count when it was read.
  std::vector<std::int64_t> changed[LedgerView::TABLE_COUNT];
  std::size_t pending = 0;
  std::int64_t named = 0, changes_ = 0;
  bool full = true;
};

std::shared_ptr<const LedgerView> Store::view() {
  sqlite3* db = con_->getHandle();
  if (!view_cache_) view_cache_ = std::make_shared<ViewCache>(db);
  ViewCache& c = *view_cache_;
  const std::int64_t changes = sqlite3_total_changes64(db);
  // Inside an open transaction the rows read may still be rolled back: such a view is
  // handed out once and never kept.
  const bool in_transaction = sqlite3_get_autocommit(db) == 0;
  const bool current = c.view && !c.full && c.generation == generation_ &&
                       changes - c.changes_ == c.named && c.version == c.step(c.version_) &&
                       c.schema == c.step(c.schema_);
  if (current && c.pending == 0) return c.view;
  if (current && !in_transaction) {
    std::int64_t version = -1;
    auto v = LedgerView::update(db, c.view, c.changed, &version);
    if (v && version == c.version) {
      c.view = v;
      c.followed(changes);
      return v;
    }
  }
  if (in_transaction) {
    std::int64_t version = -1;
    return LedgerView::read(db, &version);
  }
  c.view.reset();
  // Taken before the read: a change that lands between the two only makes the next
  // call read again.
  const std::int64_t schema = c.step(c.schema_);
  std::int64_t version = -1;
  auto v = LedgerView::read(db, &version);
  c.view = v;
  c.generation = generation_;
  c.version = version;
  c.schema = schema;
  c.followed(changes);
  return v;
}

std::shared_ptr<const LedgerView> Store::view_if_current() {
  if (!view_cache_) return nullptr;
  ViewCache& c = *view_cache_;
  const std::int64_t changes = sqlite3_total_changes64(con_->getHandle());
  if (c.view && !c.full && c.pending == 0 && c.generation == generation_ &&
      changes - c.changes_ == c.named && c.version == c.step(c.version_) &&
      c.schema == c.step(c.schema_))
    return c.view;
  return nullptr;
}

void Store::forget_view() {
  if (view_cache_) view_cache_->forget();
}

}  // namespace valtemo
