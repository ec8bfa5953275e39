// The store's side of backups: rows read from the file into the backup format, and rows
// of a backup checked, completed and written back. The format itself is backup_format.h.

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/backup_document.h"
#include "core/backup_format.h"
#include "core/errors.h"
#include "core/schema.h"
#include "core/read_beside.h"
#include "core/store.h"
#include "core/text.h"
#include "core/store_backup.h"
#include "core/values.h"

namespace valtemo {

namespace {

constexpr std::size_t TABLE_COUNT = BACKUP_TABLES.size();
constexpr const char* INCOMPATIBLE = BACKUP_INCOMPATIBLE;

// Places in the schema's column list of the columns the rules name; -1 where a table lacks one.
struct Places {
  int id = -1, mes = -1, data = -1, vencimento = -1, parcelaAtual = -1, grupoParcelamento = -1,
      contaId = -1, cartaoId = -1, fixo = -1, observacao = -1;
};

int place(const Table& t, std::string_view name) {
  const Column* c = find_column(t, name);
  return c ? static_cast<int>(c - t.columns.data()) : -1;
}

// The cells of one row, one per schema column, in the order the row names them: a repeated
// key keeps its first place and takes its last value, as in a read document.
class RowCells {
 public:
  explicit RowCells(const Table& t)
      : table_(t), cells_(t.columns.size()), named_(t.columns.size()) {
    p_.id = place(t, "id");
    p_.mes = place(t, "mes");
    p_.data = place(t, "data");
    p_.vencimento = place(t, "vencimento");
    p_.parcelaAtual = place(t, "parcelaAtual");
    p_.grupoParcelamento = place(t, "grupoParcelamento");
    p_.contaId = place(t, "contaId");
    p_.cartaoId = place(t, "cartaoId");
    p_.fixo = place(t, "fixo");
    p_.observacao = place(t, "observacao");
  }

  const Table& table() const { return table_; }
  const Places& places() const { return p_; }
  const std::vector<unsigned char>& order() const { return order_; }

  void clear() {
    for (unsigned char c : order_) named_[c] = false;
    order_.clear();
  }
  BackupField& put(int col) {
    auto c = static_cast<std::size_t>(col);
    if (!named_[c]) {
      named_[c] = true;
      order_.push_back(static_cast<unsigned char>(c));
    }
    return cells_[c];
  }
  bool has(int col) const { return col >= 0 && named_[static_cast<std::size_t>(col)]; }
  BackupField& at(int col) { return cells_[static_cast<std::size_t>(col)]; }

 private:
  const Table& table_;
  Places p_;
  std::vector<BackupField> cells_;
  std::vector<bool> named_;
  std::vector<unsigned char> order_;
};

// fechado and fixo: an integer, a real cut toward zero, or text of a whole decimal number.
std::optional<std::int64_t> whole_number(const BackupField& v) {
  if (v.kind == BackupField::Kind::Int) return v.i;
  if (v.kind == BackupField::Kind::Real) {
    double t = std::trunc(v.d);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  if (v.kind != BackupField::Kind::Text) return std::nullopt;
  return read_whole(v.text);
}

// Keys that older entry rows may lack, in the order they are filled in.
void entry_defaults(RowCells& r, std::size_t n) {
  const Places& p = r.places();
  if (!r.has(p.id)) r.put(p.id).set_text(uid());
  if (!r.has(p.parcelaAtual)) r.put(p.parcelaAtual).set_int(1);
  if (!r.has(p.grupoParcelamento)) r.put(p.grupoParcelamento).set_text("");
  if (!r.has(p.vencimento)) {
    if (r.has(p.data))
      r.put(p.vencimento) = r.at(p.data);
    else
      r.put(p.vencimento).set_text("");
  }
  const BackupField& due = r.at(p.vencimento);
  if (due.kind != BackupField::Kind::Text) {
    std::string message = "Backup incompatível: o ";
    message += backup_row_label(r.table().name, n);
    message += " não traz \"vencimento\" como texto.";
    throw UserError(message);
  }
  if (!r.has(p.mes)) r.put(p.mes).set_text(first_code_points(due.text, 7));
  if (!r.has(p.contaId)) r.put(p.contaId).set_text("");
  if (!r.has(p.cartaoId)) r.put(p.cartaoId).set_text("");
  if (!r.has(p.fixo)) r.put(p.fixo).set_int(0);
  if (!r.has(p.observacao)) r.put(p.observacao).set_text("");
}

// The rules every restored row goes through, whether it comes from a document or a text:
// values a column can hold, whole-number flags, the defaults of older rows and the checks
// the rest of the program relies on. n counts the table's rows from 1.
void complete_row(RowCells& r, std::size_t n) {
  const Table& t = r.table();
  for (unsigned char col : r.order()) {
    BackupField& c = r.at(col);
    if (c.kind == BackupField::Kind::Unfit) throw UserError(INCOMPATIBLE);
    const std::string_view name = t.columns[col].name;
    if (name == "fechado" || name == "fixo") {
      auto whole = whole_number(c);
      if (!whole) {
        std::string message = "Backup incompatível: \"";
        message += name;
        message += "\" não é um número inteiro no ";
        message += backup_row_label(t.name, n);
        message += '.';
        throw UserError(message);
      }
      c.set_int(*whole);
    }
  }

  if (t.name == "lancamentos")
    entry_defaults(r, n);
  else if (t.name != "meses" && t.name != "ajustes_contas" && !r.has(r.places().id))
    r.put(r.places().id).set_text(uid());

  // Rows the program could not start or build its pages with.
  if (t.name == "meses" || t.name == "lancamentos") {
    const int mes = r.places().mes;
    if (!r.has(mes) || r.at(mes).kind != BackupField::Kind::Text || !is_month_key(r.at(mes).text))
      throw UserError(INCOMPATIBLE);
  }
  for (unsigned char col : r.order()) {
    BackupField& c = r.at(col);
    if (t.columns[col].type == ColumnType::Real && c.kind == BackupField::Kind::Text) {
      auto amount = parse_plain_number(c.text);
      if (!amount) throw UserError(INCOMPATIBLE);
      c.set_real(*amount);
    }
    // SQLite would store a NaN as null, which a NOT NULL column refuses in English and any
    // other column keeps as a silent "no value".
    if (c.kind == BackupField::Kind::Real && std::isnan(c.d)) throw UserError(INCOMPATIBLE);
  }
  if (r.order().empty()) throw UserError(INCOMPATIBLE);
}

// Inserts completed rows of one table, one statement per set of columns named. Straight on
// SQLite's own calls: a restore binds every value of every row.
class Inserter {
 public:
  Inserter(SQLite::Database& db, const Table& t) : db_(db), table_(t) {}

  void insert(RowCells& r) {
    sqlite3_stmt* st = statement(r.order());
    int index = 1;
    int rc = SQLITE_OK;
    for (unsigned char col : r.order()) {
      const BackupField& c = r.at(col);
      switch (c.kind) {
        case BackupField::Kind::Int: rc = sqlite3_bind_int64(st, index, c.i); break;
        case BackupField::Kind::Real: rc = sqlite3_bind_double(st, index, c.d); break;
        case BackupField::Kind::Text:
          // The cell outlives the step: no copy.
          rc = sqlite3_bind_text(st, index, c.text.data(), static_cast<int>(c.text.size()),
                                 SQLITE_STATIC);
          break;
        default: rc = sqlite3_bind_null(st, index); break;
      }
      if (rc != SQLITE_OK) throw SQLite::Exception(db_.getHandle(), rc);
      ++index;
    }
    rc = sqlite3_step(st);
    // Reset at once: the statement lets go of the cells' bytes.
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return;
    // A key the backup repeats: the file was not written by a backup of one ledger.
    const int code = sqlite3_extended_errcode(db_.getHandle());
    if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
      throw UserError(INCOMPATIBLE);
    throw SQLite::Exception(db_.getHandle(), rc);
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
  };
  struct Prepared {
    std::vector<unsigned char> columns;
    std::unique_ptr<sqlite3_stmt, Finalize> st;
  };
  static constexpr std::size_t KEPT = 16;

  sqlite3_stmt* statement(const std::vector<unsigned char>& columns) {
    for (Prepared& p : prepared_)
      if (p.columns == columns) return p.st.get();
    std::string sql = "INSERT INTO ";
    sql += table_.name;
    sql += " (";
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k) sql += ',';
      sql += table_.columns[columns[k]].name;
    }
    sql += ") VALUES (";
    for (std::size_t k = 0; k < columns.size(); ++k) sql += k ? ",?" : "?";
    sql += ')';
    sqlite3_stmt* st = nullptr;
    if (int rc = sqlite3_prepare_v2(db_.getHandle(), sql.c_str(), -1, &st, nullptr);
        rc != SQLITE_OK)
      throw SQLite::Exception(db_.getHandle(), rc);
    if (prepared_.size() == KEPT) prepared_.erase(prepared_.begin());
    prepared_.push_back({columns, std::unique_ptr<sqlite3_stmt, Finalize>(st)});
    return st;
  }

  SQLite::Database& db_;
  const Table& table_;
  std::vector<Prepared> prepared_;
};

// A table's columns as the file has them: document keys outside them are dropped.
class FileColumns {
 public:
  FileColumns(SQLite::Database& db, const Table& t) {
    SQLite::Statement info(db, "PRAGMA table_info(" + std::string(t.name) + ")");
    while (info.executeStep())
      if (const Column* c = find_column(t, info.getColumn(1).getString()))
        cols_.push_back({c->name, static_cast<int>(c - t.columns.data())});
  }

  // The schema place of column `name`, or -1. Rows name their keys in about the same order
  // each time: the search starts after the last one found.
  int find(std::string_view name) {
    for (std::size_t k = 0; k < cols_.size(); ++k) {
      std::size_t at = (next_ + k) % cols_.size();
      if (cols_[at].name == name) {
        next_ = at + 1;
        return cols_[at].place;
      }
    }
    return -1;
  }

 private:
  struct Named {
    std::string_view name;
    int place;
  };
  std::vector<Named> cols_;
  std::size_t next_ = 0;
};

// A backup's rows read and completed on a thread of their own while this one inserts them:
// at a large restore the reading takes nearly as long as the inserts. Rows travel
// in batches, in their order, and the first failure of either side in that order is the one
// raised, as when every row is read and inserted before the next.
class RowPipeline {
 public:
  RowPipeline(BackupRows& backup, std::vector<FileColumns>& columns)
      : backup_(backup), columns_(columns) {
    batches_.resize(BATCHES);
    // Room for every batch in either list: handing one over never allocates.
    free_.reserve(BATCHES);
    full_.reserve(BATCHES);
    for (Batch& b : batches_) free_.push_back(&b);
    worker_ = std::thread([this] { read_all(); });
  }
  ~RowPipeline() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    moved_.notify_all();
    worker_.join();
  }
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // Inserts every row, table by table, through inserters (one per table, in order).
  void insert_all(std::vector<Inserter>& inserters) {
    for (;;) {
      Batch* b = nullptr;
      {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return !full_.empty(); });
        b = full_.front();
        full_.erase(full_.begin());
      }
      for (std::size_t i = 0; i < b->used; ++i) inserters[b->table].insert(b->rows[i]);
      if (b->error) std::rethrow_exception(b->error);
      const bool last = b->last;
      {
        std::lock_guard lock(mutex_);
        free_.push_back(b);
      }
      moved_.notify_all();
      if (last) return;
    }
  }

 private:
  static constexpr std::size_t BATCHES = 4, BATCH_ROWS = 256;

  struct Batch {
    std::size_t table = TABLE_COUNT;
    std::size_t used = 0;
    std::vector<RowCells> rows;  // their cells keep their capacity from batch to batch
    std::exception_ptr error;
    bool last = false;
  };
  struct Stopped {};  // the inserting side gave up: the reading ends without a word

  // Fills the batches the inserts give back.
  class Sink final : public BackupRowSink {
   public:
    Sink(RowPipeline& p, std::size_t table) : p_(p), table_(table) {}

    void begin_row() override {
      Batch*& b = p_.open_;
      if (!b) b = p_.take_free(table_);
      if (b->used == b->rows.size()) b->rows.emplace_back(require_table(BACKUP_TABLES[table_]));
      row_ = &b->rows[b->used];
      row_->clear();
    }
    BackupField* field(std::string_view key) override {
      const int col = p_.columns_[table_].find(key);
      return col < 0 ? nullptr : &row_->put(col);  // else a field of another format
    }
    void end_row(std::size_t n) override {
      complete_row(*row_, n);
      if (++p_.open_->used == BATCH_ROWS) p_.hand_over();
    }

   private:
    RowPipeline& p_;
    std::size_t table_;
    RowCells* row_ = nullptr;
  };

  void read_all() {
    try {
      for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
        Sink sink(*this, k);
        backup_.read_table(k, sink);
        if (open_) hand_over();
      }
      finish(nullptr);
    } catch (const Stopped&) {
    } catch (...) {
      finish(std::current_exception());
    }
  }

  // A free batch for the rows of `table`; Stopped when the inserts have ended.
  Batch* take_free(std::size_t table) {
    Batch* b = nullptr;
    {
      std::unique_lock lock(mutex_);
      moved_.wait(lock, [&] { return stop_ || !free_.empty(); });
      if (stop_) throw Stopped{};
      b = free_.back();
      free_.pop_back();
    }
    if (b->table != table) {
      b->rows.clear();
      b->table = table;
    }
    b->used = 0;
    return b;
  }

  void hand_over() {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::exchange(open_, nullptr));
    }
    moved_.notify_all();
  }

  // The last batch: the rows read before a failure, and the failure.
  void finish(std::exception_ptr error) {
    try {
      if (!open_) open_ = take_free(TABLE_COUNT - 1);
    } catch (const Stopped&) {
      return;
    }
    open_->error = std::move(error);
    open_->last = true;
    hand_over();
  }

  BackupRows& backup_;
  std::vector<FileColumns>& columns_;
  std::vector<Batch> batches_;
  Batch* open_ = nullptr;  // the batch being filled; the reading thread's own

  std::mutex mutex_;
  std::condition_variable moved_;
  std::vector<Batch*> free_, full_;  // full_ in the order read
  bool stop_ = false;
  std::thread worker_;
};

// The common end of both restores: every table emptied and filled again in one
// transaction. before_commit, when given, runs once every row is in; what it throws rolls
// everything back.
// On db, inside the transaction in_transaction runs.
template <class InTransaction>
void replace_rows(SQLite::Database& db, BackupRows& backup,
                  const std::function<void()>& before_commit, InTransaction&& in_transaction) {
  std::vector<FileColumns> columns;
  for (std::string_view name : BACKUP_TABLES) columns.emplace_back(db, require_table(name));

  // Refilling every table inserts random-id keys all over their key indexes, which thrash
  // the connection's default 2 MB page cache. A larger cache for this call alone (it lives
  // in memory, nothing of it reaches the file) keeps a large restore fast.
  //
  // Where the engine overwrites every freed page with zeros (a build option), emptying the
  // tables would first write the whole file's worth of zeros, journal included, just before
  // the rows written next take those pages again; for this call freed pages are only marked
  // free, while deleted rows within pages still in use are overwritten as before.
  struct CacheScope {
    SQLite::Database& db;
    int saved, saved_delete;
    explicit CacheScope(SQLite::Database& d)
        : db(d),
          saved(d.execAndGet("PRAGMA cache_size").getInt()),
          saved_delete(d.execAndGet("PRAGMA secure_delete").getInt()) {
      db.exec("PRAGMA cache_size=-32768");
      if (saved_delete == 1) db.exec("PRAGMA secure_delete=FAST");
    }
    ~CacheScope() {
      try {
        db.exec("PRAGMA cache_size=" + std::to_string(saved));
        if (saved_delete == 1) db.exec("PRAGMA secure_delete=1");
      } catch (...) {
      }
    }
  } cache(db);

  in_transaction([&] {
    for (auto it = std::rbegin(BACKUP_TABLES); it != std::rend(BACKUP_TABLES); ++it)
      db.exec("DELETE FROM " + std::string(require_table(*it).name));

    std::vector<Inserter> inserters;
    inserters.reserve(TABLE_COUNT);
    for (std::string_view name : BACKUP_TABLES) inserters.emplace_back(db, require_table(name));
    RowPipeline rows(backup, columns);
    rows.insert_all(inserters);
    if (before_commit) before_commit();
  });
}

void replace_all(Store& store, BackupRows& backup) {
  replace_rows(store.con(), backup, {}, [&](const auto& f) { store.transaction(f); });
}

// A connection of the store's file of its own, used by one thread at a time: its calls take
// no lock of the connection, which at a restore's million calls into the engine weighs.
SQLite::Database own_connection(Store& store) {
  return SQLite::Database(store.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          static_cast<int>(store.busy_timeout().count()));
}

// ---- reading the rows out ----

// One table's rows in the file's own column order, values straight from SQLite.
class TableCursor {
 public:
  TableCursor(sqlite3* db, std::string_view table) : db_(db) {
    std::string sql = "SELECT * FROM ";
    sql += table;
    sqlite3_stmt* st = nullptr;
    if (int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr); rc != SQLITE_OK)
      throw SQLite::Exception(db, rc);
    st_.reset(st);
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) columns_.emplace_back(sqlite3_column_name(st, i));
  }

  const std::vector<std::string>& columns() const { return columns_; }

  // Every row into out, as table k of the backup.
  void write(std::size_t k, BackupRowsOut& out) {
    sqlite3_stmt* st = st_.get();
    out.begin_table(k, columns_);
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw SQLite::Exception(db_, rc);
      out.begin_row();
      for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
        // One call into the connection per value; reading the value itself then takes no
        // lock, which is safe as the connection serves one thread.
        sqlite3_value* v = sqlite3_column_value(st, i);
        switch (sqlite3_value_type(v)) {
          case SQLITE_INTEGER: out.int_value(sqlite3_value_int64(v)); break;
          case SQLITE_FLOAT: out.real_value(sqlite3_value_double(v)); break;
          case SQLITE_NULL: out.null_value(); break;
          default: {  // text; a blob is written as its bytes, as the row records read it
            const void* bytes = sqlite3_value_blob(v);
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(v));
            out.text_value(std::string_view(static_cast<const char*>(bytes), size));
          }
        }
      }
      out.end_row();
    }
    out.end_table();
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> st_;
  std::vector<std::string> columns_;
};

std::int64_t row_count(sqlite3* db, std::string_view table) {
  std::string sql = "SELECT count(*) FROM ";
  sql += table;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
  rc = sqlite3_step(st);
  const std::int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW) throw SQLite::Exception(db, rc);
  return n;
}

}  // namespace

nlohmann::ordered_json backup_document(Store& store) {
  BackupDocumentWriter doc(now_timestamp());
  // One read transaction: another instance's write cannot land between two of the tables.
  store.read_transaction([&] {
    sqlite3* db = store.con().getHandle();
    for (std::size_t k = 0; k < TABLE_COUNT; ++k)
      TableCursor(db, require_table(BACKUP_TABLES[k]).name).write(k, doc);
  });
  return doc.take();
}

void restore_document(Store& store, const nlohmann::ordered_json& raw) {
  auto backup = read_backup_document(raw);
  replace_all(store, *backup);
}

std::string Store::backup_text() {
  const std::string when = now_timestamp();
  std::string out;
  read_transaction([&] {
    sqlite3* db = con_->getHandle();
    std::vector<TableCursor> tables;
    tables.reserve(TABLE_COUNT);
    // The text is sized once: each row's keys and layout exactly, its values at most about
    // twice the file's bytes. Pages of the reserve that stay unwritten are never touched.
    std::error_code ec;
    const auto file_bytes = std::filesystem::file_size(path_, ec);
    std::size_t estimate = 4096 + (ec ? 0 : 2 * static_cast<std::size_t>(file_bytes));
    for (std::string_view name : BACKUP_TABLES) {
      const Table& t = require_table(name);
      tables.emplace_back(db, t.name);
      estimate += static_cast<std::size_t>(row_count(db, t.name)) *
                  BackupTextWriter::row_layout_bytes(tables.back().columns());
    }
    out.reserve(estimate);

    BackupTextWriter writer(out, when);
    for (std::size_t k = 0; k < TABLE_COUNT; ++k) tables[k].write(k, writer);
    writer.finish();
  });
  return out;
}

void Store::restore_text(std::string_view text) {
  auto backup = read_backup_text(text);
  replace_all(*this, *backup);
  forget_view();
}

void restore_outlined_text(Store& store, std::string_view text, const BackupTextOutline& outline,
                           const std::function<void()>& before_commit) {
  auto backup = read_backup_text(text, outline);
  restore_backup_rows(store, *backup, before_commit);
}

void restore_backup_rows(Store& store, BackupRows& rows, const std::function<void()>& before_commit,
                         bool wait_to_begin) {
  // The rows go in through a connection of their own; the store's sees the commit as
  // another connection's, and reads its view again.
  SQLite::Database db = own_connection(store);
  replace_rows(db, rows, before_commit, [&](const auto& f) {
    if (!wait_to_begin) sqlite3_busy_timeout(db.getHandle(), 0);
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    sqlite3_busy_timeout(db.getHandle(), static_cast<int>(store.busy_timeout().count()));
    f();
    tx.commit();
  });
  store.forget_view();
}

namespace {

// The bytes of the backup text of what db holds, inside the caller's read transaction.
// When that transaction is the caller's own (own_read), the tables after the entries are
// written on a connection and thread of their own meanwhile, into memory, and handed on
// once the entries are; where that part cannot be read so, they are written here after.
void write_text(sqlite3* db, const std::function<void(std::string_view)>& put, bool own_read) {
  constexpr std::size_t PIECE = std::size_t(1) << 20;
  // Hands the writer's text on whenever a row ends past a piece's size.
  class Spill final : public BackupRowsOut {
   public:
    Spill(std::string& buf, std::string_view when, const std::function<void(std::string_view)>& put)
        : buf_(buf), writer_(buf, when), put_(put) {}
    // The tables from BACKUP_TABLES[first] on, as BackupTextWriter(out, first) writes them.
    Spill(std::string& buf, std::size_t first, const std::function<void(std::string_view)>& put)
        : buf_(buf), writer_(buf, first), put_(put) {}
    void finish() {
      writer_.finish();
      flush();
    }
    void begin_table(std::size_t table, std::span<const std::string> columns) override {
      writer_.begin_table(table, columns);
    }
    void begin_row() override { writer_.begin_row(); }
    void null_value() override { writer_.null_value(); }
    void int_value(std::int64_t n) override { writer_.int_value(n); }
    void real_value(double x) override { writer_.real_value(x); }
    void text_value(std::string_view v) override { writer_.text_value(v); }
    void end_row() override {
      writer_.end_row();
      if (buf_.size() >= PIECE) flush();
    }
    void end_table() override { writer_.end_table(); }
    // What is left of the text so far.
    void flush() {
      if (!buf_.empty()) put_(buf_);
      buf_.clear();
    }

   private:
    std::string& buf_;
    BackupTextWriter writer_;
    const std::function<void(std::string_view)>& put_;
  };

  const std::string when = now_timestamp();
  std::string buf;
  buf.reserve(PIECE + 64 * 1024);
  Spill out(buf, when, put);
  auto write_table = [&](std::size_t k) {
    TableCursor(db, require_table(BACKUP_TABLES[k]).name).write(k, out);
  };
  static constexpr std::size_t AFTER_ENTRIES = *backup_table_index("lancamentos") + 1;
  // The first table's read has taken the file's shared lock: only then may a part of the
  // read run beside.
  write_table(0);
  // Held in pieces of the usual size: no block of it is copied as it grows.
  std::vector<std::string> after;
  std::optional<ReadBeside> beside;
  if (own_read)
    if (const char* file = file_read_beside(db))
      beside.emplace(file, [&after](sqlite3* other) {
        const std::function<void(std::string_view)> keep = [&](std::string_view piece) {
          after.emplace_back(piece);
        };
        std::string part_buf;
        part_buf.reserve(PIECE + 64 * 1024);
        Spill part(part_buf, AFTER_ENTRIES, keep);
        for (std::size_t k = AFTER_ENTRIES; k < TABLE_COUNT; ++k)
          TableCursor(other, require_table(BACKUP_TABLES[k]).name).write(k, part);
        part.flush();
      });
  for (std::size_t k = 1; k < AFTER_ENTRIES; ++k) write_table(k);
  if (beside && beside->finish()) {
    out.flush();
    for (std::string& piece : after) {
      put(piece);
      piece = std::string();
    }
  } else {
    for (std::size_t k = AFTER_ENTRIES; k < TABLE_COUNT; ++k) write_table(k);
  }
  out.finish();
}

}  // namespace

void write_backup_text(Store& store, const std::function<void(std::string_view)>& put) {
  sqlite3* db = store.con().getHandle();
  const bool own_read = sqlite3_get_autocommit(db) != 0;
  store.read_transaction([&] { write_text(db, put, own_read); });
}

// Opened for writing though it only reads: a journal another process left behind is then
// rolled back here as on any connection.
BackupSnapshot::BackupSnapshot(Store& store)
    : db_(std::make_unique<SQLite::Database>(own_connection(store))) {
  // Every page is read once, in order: a small cache serves as well, and the restore's
  // peak, which this read overlaps, stays where the inserts put it.
  db_->exec("PRAGMA cache_size=-256");
  db_->exec("BEGIN");
  // The first read takes the file's shared lock: the read holds from here.
  db_->execAndGet("PRAGMA schema_version");
}

BackupSnapshot::~BackupSnapshot() = default;

void BackupSnapshot::write(const std::function<void(std::string_view)>& put) {
  // On one connection: the restore this backup goes with holds enough memory already.
  write_text(db_->getHandle(), put, /*own_read=*/false);
  db_->exec("COMMIT");
  // Closed at once: its cache goes, and nothing of the read holds the file any longer.
  db_.reset();
}

}  // namespace valtemo
