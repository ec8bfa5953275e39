#include "core/ledger_view.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "core/ledger_sql.h"
#include "core/money_math.h"
#include "core/month_days.h"
#include "core/read_beside.h"
#include "core/schema.h"
#include "core/values.h"

namespace valtemo {

namespace {

using Index = LedgerView::Index;
constexpr Index NONE = LedgerView::NONE;
// An entry's account and date not worked out while a settlement names it.
constexpr Index UNSET = NONE - 1;
// Dates are compared as text, and this one sorts after the date of any earlier day written as
// YYYY-MM-DD.
const char* const NO_CUTOFF = "9999-12-31";

template <class T, class A>
std::size_t bytes(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Needs cuts sorted and c among them; for an absent c it would give the place to insert it. With
// cuts 2024-01-31 and 2024-02-29, the second date gives 1.
std::size_t cut_index(const std::vector<std::string>& cuts, const std::string& c) {
  return static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), c) - cuts.begin());
}

// Text ids to the first row that has each, in rows of first sight.
template <class Ids>
void index_ids(const ViewTable& t, int col, Ids& ids, std::vector<Index>& first) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const Field id = t.at(i, col);
    if (!id.is_text()) continue;
    // Numbers are handed out densely from 0, so a number equal to first.size() means the id is
    // new. A repeated id gets its old number back, and first keeps the earlier row.
    if (ids.intern(id.text) == first.size()) first.push_back(static_cast<Index>(i));
  }
}

template <class Ids>
Index find_in(const Ids& ids, const std::vector<Index>& first, std::string_view id) {
  const std::uint32_t n = ids.find(id);
  return n == NONE ? NONE : first[n];
}

// The bytes of a key of up to 16 bytes, zero-padded, as memcpy would lay them out, in a
// few fixed-size loads: a call to memcpy per key cost more than the lookup around it.
[[gnu::always_inline]] inline void load16(std::string_view key, std::uint64_t w[2]) {
  const char* p = key.data();
  const std::size_t n = key.size();
  w[0] = w[1] = 0;
  if constexpr (std::endian::native != std::endian::little) {
    std::memcpy(w, p, n);
  } else if (n >= 8) {
    std::memcpy(&w[0], p, 8);
    if (n > 8) {
      std::uint64_t tail;
      std::memcpy(&tail, p + n - 8, 8);
      w[1] = tail >> (8 * (16 - n));
    }
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    w[0] = head | static_cast<std::uint64_t>(tail) << (8 * (n - 4));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      w[0] |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  }
}

// The exception is built from the connection straight after the failure, before another call can
// replace its error message.
void exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
}

}  // namespace

// ---- values and tables ----

Value Field::value() const {
  // Text and blob share the default branch, so a blob leaves the view as a string of its raw
  // bytes.
  switch (type) {
    case Stored::Integer:
      return Value(static_cast<long long>(integer));
    case Stored::Real:
      return Value(number);
    case Stored::Null:
      return Value();
    default:
      return Value(std::string(text));
  }
}

int ViewTable::column(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  const bool kept = kept_.empty() ? schema_ && find_column(*schema_, name)
                                  : std::find(kept_.begin(), kept_.end(), name) != kept_.end();
  if (kept) return -1;
  throw std::invalid_argument("the ledger view keeps no column " +
                              std::string(schema_ ? schema_->name : "?") + "." + std::string(name));
}

Row ViewTable::row(std::size_t i) const {
  Row r;
  r.reserve(names_.size());
  for (std::size_t c = 0; c < names_.size(); ++c)
    r[names_[c]] = at(i, static_cast<int>(c)).value();
  return r;
}

// Keeps the order and any repeats of the row numbers given.
Rows ViewTable::rows(std::span<const std::uint32_t> which) const {
  Rows out;
  out.reserve(which.size());
  for (std::uint32_t i : which) out.push_back(row(i));
  return out;
}

std::size_t ViewTable::memory_bytes() const {
  std::size_t n = bytes(type_) + bytes(cell_) + bytes(rowid_) + arena_.capacity();
  if (under_) n += under_->memory_bytes() + bytes(mask_) + bytes(replaced_);
  return n;
}

// ---- the entry id index ----

std::uint64_t LedgerView::TextIndex::hash(std::string_view key) {
  // The words below have room for 16 bytes, so longer keys take the library hash.
  if (key.size() > 16) return std::hash<std::string_view>{}(key);
  std::uint64_t w[2];
  load16(key, w);
  // Mixing in the length separates keys that are equal once zero-padded, such as "a" and "a"
  // followed by a NUL.
  std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^ key.size();
  // The slot comes from the low bits of the hash and the tag from its upper half, so the shifts
  // spread the differences over both.
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

// The tag is the upper half of the hash with its length bits replaced by the key's length, or by
// LONG for a key that does not fit in Key. A single integer comparison then rejects nearly all
// other keys and also settles the length.
std::uint32_t LedgerView::TextIndex::tag_of(std::string_view key, std::uint64_t h) {
  const std::uint32_t length =
      key.size() > sizeof(Key) ? LONG : static_cast<std::uint32_t>(key.size());
  return (static_cast<std::uint32_t>(h >> 32) & ~LENGTH) | length;
}

// A short key's text is a view into keys_, so it must be used before another key is added. A long
// key keeps in word[0] its position in long_.
std::string_view LedgerView::TextIndex::text_of(Index n, std::uint32_t tag) const {
  const Key& k = keys_[n];
  if ((tag & LENGTH) == LONG) return long_[k.word[0]];
  return {reinterpret_cast<const char*>(k.word), tag & LENGTH};
}

// Linear probing: returns the slot that holds the key, or the empty slot where it belongs. The
// mask needs the number of slots to be a power of two, and the loop ends for an absent key only
// because intern() keeps some slots empty.
std::size_t LedgerView::TextIndex::probe(std::string_view key, std::uint64_t h) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tag_of(key, h);
  Key k{{0, 0}};
  const bool is_long = (tag & LENGTH) == LONG;
  if (!is_long) load16(key, k.word);
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.number == NONE) return i;
    // Equal tags imply equal lengths, so comparing the two padded words below is an exact
    // comparison of short keys.
    if (s.tag != tag) continue;
    const Key& c = keys_[s.number];
    if (is_long ? long_[c.word[0]] == key : c.word[0] == k.word[0] && c.word[1] == k.word[1])
      return i;
  }
}

// Moves the slots to a table of the given size, which must be a power of two. Key numbers stay as
// they are, so arrays indexed by them remain valid.
void LedgerView::TextIndex::grow(std::size_t size) {
  std::vector<Slot> old(size, Slot{0, NONE});
  old.swap(slots_);
  const std::size_t mask = size - 1;
  for (const Slot& s : old) {
    if (s.number == NONE) continue;
    // The tag has lost the low half of the hash, so the hash is made again from the key. The keys
    // are distinct, which is why the first empty slot will do without comparing.
    std::size_t i = static_cast<std::size_t>(hash(text_of(s.number, s.tag))) & mask;
    while (slots_[i].number != NONE) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Asks for two slots per key: n = 1000 needs at least 2,000, so a smaller power of two is doubled
// up to 2,048. A table already large enough is left alone.
void LedgerView::TextIndex::reserve(std::size_t n) {
  keys_.reserve(n);
  std::size_t size = slots_.size();
  while (size < 2 * n) size *= 2;
  if (size > slots_.size()) grow(size);
}

LedgerView::Index LedgerView::TextIndex::intern(std::string_view key, std::uint64_t h) {
  if (shared_)
    if (const Index n = shared_->find(key, h); n != NONE) return n;
  if ((keys_.size() + 1) * 4 > slots_.size() * 3) grow(slots_.size() * 2);
  Slot& s = slots_[probe(key, h)];
  if (s.number != NONE) return shared_size_ + s.number;
  s = {tag_of(key, h), static_cast<Index>(keys_.size())};
  Key k{{0, 0}};
  if ((s.tag & LENGTH) == LONG) {
    k.word[0] = long_.size();
    long_.push_back(key);
  } else {
    load16(key, k.word);
  }
  keys_.push_back(k);
  return shared_size_ + s.number;
}

LedgerView::Index LedgerView::TextIndex::find(std::string_view key, std::uint64_t h) const {
  if (shared_) {
    if (const Index n = shared_->find(key, h); n != NONE || keys_.empty()) return n;
  }
  const Index n = slots_[probe(key, h)].number;
  return n == NONE ? NONE : shared_size_ + n;
}

void LedgerView::TextIndex::freeze() {
  // Small indexes copy as cheaply as they share; own keys stay apart up to 1/32 of the shared.
  if (shared_ ? keys_.size() * 32 <= shared_size_ : keys_.size() < 1024) return;
  TextIndex whole;
  if (shared_) {
    // The shared keys, then the own ones in their order: each keeps its number.
    std::vector<std::string_view> own(keys_.size());
    for (const Slot& slot : slots_)
      if (slot.number != NONE) own[slot.number] = text_of(slot.number, slot.tag);
    whole.slots_ = shared_->slots_;
    whole.keys_.reserve(size());
    whole.keys_ = shared_->keys_;
    whole.long_ = shared_->long_;
    for (const std::string_view key : own) whole.intern(key);
  } else {
    whole.slots_ = std::move(slots_);
    whole.keys_ = std::move(keys_);
    whole.long_ = std::move(long_);
  }
  shared_ = std::make_shared<const TextIndex>(std::move(whole));
  shared_size_ = static_cast<Index>(shared_->size());
  slots_.assign(16, Slot{0, NONE});
  keys_.clear();
  long_.clear();
}

std::size_t LedgerView::TextIndex::memory_bytes() const {
  return bytes(slots_) + bytes(keys_) + bytes(long_) + (shared_ ? shared_->memory_bytes() : 0);
}

// ---- reading ----

class LedgerViewBuilder {
 public:
  struct EntryIds;
  struct SettlementLinks;
  // One stored value into a row of t: numbers and short texts in the cell, other texts
  // and blobs into the arena.
  [[gnu::always_inline]] static inline void append_value(ViewTable& t, sqlite3_value* v) {
    Stored type;
    std::uint64_t c;
    store_value(t.arena_, v, type, c);
    t.type_.push_back(type);
    t.cell_.push_back(c);
  }
  [[gnu::always_inline]] static inline void store_value(std::string& arena, sqlite3_value* v,
                                                        Stored& type_out, std::uint64_t& cell_out) {
    std::uint64_t c = 0;
    Stored type = Stored::Null;
    const int stored = sqlite3_value_type(v);
    switch (stored) {
      case SQLITE_INTEGER:
        type = Stored::Integer;
        c = static_cast<std::uint64_t>(sqlite3_value_int64(v));
        break;
      case SQLITE_FLOAT: {
        type = Stored::Real;
        const double d = sqlite3_value_double(v);
        std::memcpy(&c, &d, sizeof d);
        break;
      }
      case SQLITE_NULL:
        break;
      default: {
        // A text's bytes as stored (the file is UTF-8), and a blob's as a text, as every
        // generic read gives it: sqlite3_value_text would first copy each one to end it
        // with a NUL, which the view never needs.
        type = Stored::Text;
        const char* p = static_cast<const char*>(sqlite3_value_blob(v));
        const auto len = static_cast<std::uint64_t>(sqlite3_value_bytes(v));
        if (len <= sizeof c) {
          // Statuses, types, months: short texts live in the cell itself.
          std::uint64_t w[2];
          load16({p, len}, w);
          c = w[0];
          type = static_cast<Stored>(ViewTable::INLINE | len);
        } else {
          c = (static_cast<std::uint64_t>(arena.size()) << 32) | len;
          arena.append(p, len);
        }
      }
    }
    type_out = type;
    cell_out = c;
  }

  static bool in_arena(Stored type) { return type == Stored::Text; }
  static std::string_view arena_text(const ViewTable& t, std::uint64_t c) {
    return {t.arena_.data() + (c >> 32), static_cast<std::size_t>(c & 0xffffffffu)};
  }

  // The statement a table is read with; with its rowid first unless `rowid` is false.
  static std::string select_of(sqlite3* db, const Table& table,
                               std::span<const std::string_view> cols, bool rowid) {
    std::string list = "*";
    if (!cols.empty()) {
      // Of the wanted columns, those the file's table has: an older file may lack some.
      std::vector<std::string_view> present;
      ledger::Query info(db, "PRAGMA table_info(" + std::string(table.name) + ")");
      std::vector<std::string> have;
      while (info.step()) have.emplace_back(info.cell(1).text);
      for (std::string_view c : cols)
        if (std::find(have.begin(), have.end(), c) != have.end()) present.push_back(c);
      list = ledger::column_list(table, present);
    }
    return std::string(rowid ? "SELECT rowid," : "SELECT ") + list + " FROM " + std::string(table.name);
  }

  // Some of a table's columns, in table order.
  struct Part {
    std::span<const std::string_view> cols;
  };
  // The entries' columns no rule reads while the table is read: read beside the others.
  static constexpr std::string_view ENTRY_SIDE[] = {"data",      "vencimento", "categoria", "descricao",
                                                    "parcelas", "parcelaAtual", "fixo"};

  // hook, when given, sees each row as it is read (begin, row, end). With `part`, t's
  // columns are already named and only those of `part` are read, each into its place.
  template <class Hook = EntryIds>
  static void read_table(sqlite3* db, std::string_view name, std::span<const std::string_view> cols,
                         ViewTable& t, Hook* ids = nullptr, const Part* part = nullptr) {
    sqlite3_stmt* st = nullptr;
    const Table& table = require_table(name);
    const std::string sql = select_of(db, table, part ? part->cols : cols, true);
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    int first = 1;
    if (rc == SQLITE_OK) {
      if (!part) t.select_ = sql;  // with a part, name_columns set it
    } else {
      // A table without rowid: read whole every time.
      if (part) throw NotFollowed{};
      t.select_.clear();
      first = 0;
      const std::string plain = select_of(db, table, cols, false);
      rc = sqlite3_prepare_v2(db, plain.c_str(), static_cast<int>(plain.size()), &st, nullptr);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
    const int n = sqlite3_column_count(st);
    // Where each column of the statement goes in a row of t.
    std::vector<std::size_t> place;
    if (part) {
      for (int i = first; i < n; ++i) place.push_back(static_cast<std::size_t>(t.column(sqlite3_column_name(st, i))));
    } else {
      for (int i = first; i < n; ++i) t.names_.emplace_back(sqlite3_column_name(st, i));
    }
    // Room for as many rows as the largest rowid, so the arrays are not copied as they
    // grow; the texts' room follows the first rows' size.
    const std::size_t expected = expected_rows(db, name);
    const std::size_t width = part ? t.names_.size() : static_cast<std::size_t>(n - first);
    // The cells are written in place, without a size kept up per value; the arrays are
    // cut to the rows read at the end.
    std::size_t room = std::max<std::size_t>(expected, 16);
    auto make_room = [&] {
      t.type_.resize(room * width);
      t.cell_.resize(room * width);
      if (first) t.rowid_.resize(room);
    };
    make_room();
    bool ordered = first == 1;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    if (ids) ids->begin(t, expected);
    Stored* types = t.type_.data();
    std::uint64_t* cells = t.cell_.data();
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (t.rows_ == 256 && expected > 512)
        t.arena_.reserve(t.arena_.size() / 256 * expected * 9 / 8);
      if (t.rows_ == room) {
        // More rows than the largest rowid: rowids below 1.
        room *= 2;
        make_room();
        types = t.type_.data() + t.rows_ * width;
        cells = t.cell_.data() + t.rows_ * width;
      }
      if (first) {
        const std::int64_t r = sqlite3_column_int64(st, 0);
        ordered = ordered && r > last;
        last = r;
        t.rowid_[t.rows_] = r;
      }
      if (part) {
        for (int i = first; i < n; ++i) {
          const std::size_t c = place[static_cast<std::size_t>(i - first)];
          store_value(t.arena_, sqlite3_column_value(st, i), types[c], cells[c]);
        }
        types += width;
        cells += width;
      } else {
        for (int i = first; i < n; ++i) store_value(t.arena_, sqlite3_column_value(st, i), *types++, *cells++);
      }
      if (ids) ids->row(t, t.rows_);
      ++t.rows_;
    }
    if (rc != SQLITE_DONE) throw SQLite::Exception(db, rc);
    t.type_.resize(t.rows_ * width);
    t.cell_.resize(t.rows_ * width);
    if (first) t.rowid_.resize(t.rows_);
    if (ids) ids->end();
    // Rows read back by rowid are merged in rowid order.
    t.by_rowid_ = ordered;
    if (!ordered) decltype(t.rowid_)().swap(t.rowid_);
    if (!part) trim(t);
  }

  static void trim(ViewTable& t) {
    // Deleted rows leave rowids unused: give back what a sparse table left over.
    if (t.cell_.capacity() > t.cell_.size() + t.cell_.size() / 8) {
      t.type_.shrink_to_fit();
      t.cell_.shrink_to_fit();
      t.rowid_.shrink_to_fit();
    }
    if (t.arena_.capacity() > t.arena_.size() + t.arena_.size() / 4) t.arena_.shrink_to_fit();
  }

  // Whether row `a` of x holds the same values as row `b` of y (same width).
  static bool same_row(const ViewTable& x_table, std::size_t x_row, const ViewTable& y_table,
                       std::size_t y_row) {
    const ViewTable::Place px = x_table.place(x_row), py = y_table.place(y_row);
    const ViewTable &x = *px.table, &y = *py.table;
    const std::size_t a = px.row, b = py.row;
    const std::size_t w = x.names_.size();
    for (std::size_t c = 0; c < w; ++c) {
      const Stored tx = x.type_[a * w + c], ty = y.type_[b * w + c];
      if (tx != ty) return false;
      const std::uint64_t cx = x.cell_[a * w + c], cy = y.cell_[b * w + c];
      if (in_arena(tx) ? arena_text(x, cx) != arena_text(y, cy) : cx != cy) return false;
    }
    return true;
  }

  // Row `r` of `from`'s own arrays appended to t's, its arena texts copied into t's arena.
  static void append_row(ViewTable& t, const ViewTable& from, std::size_t r) {
    const std::size_t w = from.names_.size();
    for (std::size_t c = 0; c < w; ++c) {
      const Stored type = from.type_[r * w + c];
      std::uint64_t cell = from.cell_[r * w + c];
      if (in_arena(type)) {
        const std::string_view text = arena_text(from, cell);
        cell = (static_cast<std::uint64_t>(t.arena_.size()) << 32) | text.size();
        t.arena_.append(text);
      }
      t.type_.push_back(type);
      t.cell_.push_back(cell);
    }
    t.rowid_.push_back(from.rowid_[r]);
    ++t.rows_;
  }

  static std::size_t arena_bytes(const ViewTable& t, std::size_t r) {
    const std::size_t w = t.names_.size();
    std::size_t n = 0;
    for (std::size_t c = 0; c < w; ++c)
      if (in_arena(t.type_[r * w + c])) n += t.cell_[r * w + c] & 0xffffffffu;
    return n;
  }

  // The texts of every row into a new arena, once the old one is mostly what rows left.
  static void compact(ViewTable& t) {
    std::string arena;
    arena.reserve(t.arena_.size() - t.garbage_);
    for (std::size_t i = 0; i < t.cell_.size(); ++i) {
      if (!in_arena(t.type_[i])) continue;
      const std::string_view text = arena_text(t, t.cell_[i]);
      t.cell_[i] = (static_cast<std::uint64_t>(arena.size()) << 32) | text.size();
      arena.append(text);
    }
    t.arena_.swap(arena);
    t.garbage_ = 0;
  }

  // v sized n, its first `kept` elements those of *from (v as it is when none are kept:
  // a full read may have filled it already).
  template <class V>
  static void start_from(V& v, const V* from, std::size_t kept, std::size_t n) {
    if (kept) {
      v.reserve(n);
      v.assign(from->begin(), from->begin() + static_cast<std::ptrdiff_t>(kept));
    }
    v.resize(n);
  }

  // Elements [from, to) of `from_v` after those of v, copied as bytes: the arrays'
  // allocator constructs element by element, which range insertion would then do.
  template <class V>
  static void append_run(V& v, const V& from_v, std::size_t from, std::size_t to) {
    const std::size_t n = v.size();
    v.resize(n + (to - from));
    if (to > from) std::memcpy(v.data() + n, from_v.data() + from, (to - from) * sizeof(v[0]));
  }

  // The first place whose rowid is >= id, in a table kept in rowid order.
  static std::size_t rowid_place(const ViewTable& t, std::int64_t id) {
    std::size_t lo = 0, hi = t.rows_;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (t.rowid(mid) < id)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // Table `old` with the rows of `rowids` (ascending, distinct) as the file now holds them;
  // nullptr when none of them differs. Throws NotFollowed when the table cannot be updated.
  struct NotFollowed {};
  static std::shared_ptr<const ViewTable> update_table(sqlite3* db,
                                                       const std::shared_ptr<const ViewTable>& old_table,
                                                       const std::vector<std::int64_t>& rowids) {
    const ViewTable& old = *old_table;
    if (!old.by_rowid_ || old.select_.empty()) throw NotFollowed{};
    const std::string sql = old.select_ + " WHERE rowid=?";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
    const int n = sqlite3_column_count(st);
    if (static_cast<std::size_t>(n) != old.names_.size() + 1) throw NotFollowed{};
    for (int i = 1; i < n; ++i)
      if (old.names_[static_cast<std::size_t>(i - 1)] != sqlite3_column_name(st, i)) throw NotFollowed{};
    const std::int64_t last = old.rows_ ? old.rowid(old.rows_ - 1) : std::numeric_limits<std::int64_t>::min();
    // The rows as they are now, those still present, and where each lies in old.
    ViewTable fresh;
    fresh.names_ = old.names_;
    fresh.schema_ = old.schema_;
    fresh.kept_ = old.kept_;
    std::vector<std::size_t> places;  // of each fresh row; old.rows_ on for rows added
    std::size_t added = 0;
    bool differs = false, in_place = true;
    for (const std::int64_t id : rowids) {
      sqlite3_bind_int64(st, 1, id);
      rc = sqlite3_step(st);
      const std::size_t at = rowid_place(old, id);
      const bool had = at < old.rows_ && old.rowid(at) == id;
      if (rc == SQLITE_ROW) {
        for (int i = 1; i < n; ++i) append_value(fresh, sqlite3_column_value(st, i));
        fresh.rowid_.push_back(id);
        ++fresh.rows_;
        if (!had || !same_row(fresh, fresh.rows_ - 1, old, at)) differs = true;
        if (!had && id < last) in_place = false;
        places.push_back(had ? at : old.rows_ + added++);
      } else if (rc != SQLITE_DONE) {
        throw SQLite::Exception(db, rc);
      } else if (had) {
        differs = true;
        in_place = false;
      }
      sqlite3_reset(st);
    }
    if (!differs) return nullptr;

    // Rows only edited or added after the others are kept apart over the shared rows,
    // while they are few beside them.
    const std::shared_ptr<const ViewTable>& under = old.under_ ? old.under_ : old_table;
    const std::size_t u = under->rows_;
    if (in_place) {
      std::size_t own = old.under_ ? old.replaced_.size() + (old.rows_ - u) : 0;
      for (const std::size_t p : places)
        if (p >= old.rows_ || (p < u && !(old.under_ && ((old.mask_[p >> 6] >> (p & 63)) & 1)))) ++own;
      if (own <= std::max<std::size_t>(64, u / 32)) return layered(old, under, fresh, places);
    }
    return whole(old, fresh, rowids);
  }

  // A table to follow `old`, updated from it: its columns and statement, its rows in rowid
  // order and, until a row is found removed or put between others, only added after them.
  static std::shared_ptr<ViewTable> successor(const ViewTable& old) {
    auto t = std::make_shared<ViewTable>();
    t->names_ = old.names_;
    t->schema_ = old.schema_;
    t->kept_ = old.kept_;
    t->select_ = old.select_;
    t->by_rowid_ = true;
    t->base_ = &old;
    t->appended_only_ = true;
    return t;
  }

  // old with the fresh rows at their places (edited, or added after every row), over the
  // rows of `under`; only the rows replaced or added are copied.
  static std::shared_ptr<const ViewTable> layered(const ViewTable& old,
                                                  const std::shared_ptr<const ViewTable>& under,
                                                  const ViewTable& fresh,
                                                  const std::vector<std::size_t>& places) {
    auto t = successor(old);
    t->under_ = under;
    const std::size_t u = under->rows_;
    const bool was_layered = old.under_ != nullptr;
    t->mask_ = was_layered ? old.mask_ : std::vector<std::uint64_t>((u + 63) / 64, 0);
    // The replaced rows in place order: old's own ones and the fresh ones, a fresh row
    // over old's at the same place.
    const std::size_t old_replaced = was_layered ? old.replaced_.size() : 0;
    std::size_t a = 0, k = 0;
    while (a < old_replaced || (k < places.size() && places[k] < u)) {
      const std::size_t pa = a < old_replaced ? old.replaced_[a] : SIZE_MAX;
      const std::size_t pk = k < places.size() && places[k] < u ? places[k] : SIZE_MAX;
      const std::size_t p = std::min(pa, pk);
      t->replaced_.push_back(static_cast<std::uint32_t>(p));
      t->mask_[p >> 6] |= std::uint64_t{1} << (p & 63);
      if (pk == p) {
        t->fresh_.push_back(static_cast<Index>(p));
        append_row(*t, fresh, k++);
        if (pa == p) ++a;
      } else {
        append_row(*t, old, a++);
      }
    }
    // Then the rows after under's: old's own, each fresh one over its old row, and the
    // rows added now.
    for (std::size_t p = u; p < old.rows_; ++p) {
      if (k < places.size() && places[k] == p) {
        t->fresh_.push_back(static_cast<Index>(p));
        append_row(*t, fresh, k++);
      } else {
        append_row(*t, old, old_replaced + (p - u));
      }
    }
    for (; k < places.size(); ++k) {
      t->fresh_.push_back(static_cast<Index>(places[k]));
      append_row(*t, fresh, k);
    }
    t->rows_ = u + (t->rowid_.size() - t->replaced_.size());
    return t;
  }

  // old with the rows of `rowids` as fresh holds them (those absent from it removed), all
  // in whole arrays of its own.
  static std::shared_ptr<const ViewTable> whole(const ViewTable& old, const ViewTable& fresh,
                                                const std::vector<std::int64_t>& rowids) {
    // The cells copied as they are name texts of this arena.
    const ViewTable& flat = old.under_ ? *old.under_ : old;
    const std::size_t u = flat.rows_;
    auto t = successor(old);
    const std::size_t w = old.names_.size();
    const std::size_t rows = old.rows_ + fresh.rows_;
    t->type_.reserve(rows * w);
    t->cell_.reserve(rows * w);
    t->rowid_.reserve(rows);
    t->arena_.reserve(flat.arena_.size() + fresh.arena_.size() + (old.under_ ? old.arena_.size() : 0));
    t->arena_ = flat.arena_;
    t->garbage_ = flat.garbage_;
    const std::int64_t last = old.rows_ ? old.rowid(old.rows_ - 1) : std::numeric_limits<std::int64_t>::min();
    auto replaced = [&](std::size_t p) {
      return old.under_ && p < u && ((old.mask_[p >> 6] >> (p & 63)) & 1);
    };
    // Old rows [from, to): runs of flat's rows in one copy each, old's own rows one by one.
    std::size_t from = 0, k = 0;
    auto copy_run = [&](std::size_t to) {
      while (from < to) {
        if (from >= u || replaced(from)) {
          const ViewTable::Place p = old.place(from);
          if (from < u) t->garbage_ += arena_bytes(flat, from);
          append_row(*t, *p.table, p.row);
          ++from;
          continue;
        }
        std::size_t end = std::min(to, u);
        if (old.under_) {
          const auto next = std::lower_bound(old.replaced_.begin(), old.replaced_.end(), from);
          if (next != old.replaced_.end()) end = std::min<std::size_t>(end, *next);
        }
        append_run(t->type_, flat.type_, from * w, end * w);
        append_run(t->cell_, flat.cell_, from * w, end * w);
        append_run(t->rowid_, flat.rowid_, from, end);
        t->rows_ += end - from;
        from = end;
      }
    };
    for (const std::int64_t id : rowids) {
      const std::size_t at = rowid_place(old, id);
      copy_run(at);
      const bool had = at < old.rows_ && old.rowid(at) == id;
      if (had) {
        if (at < u) t->garbage_ += arena_bytes(flat, at);
        from = at + 1;
      }
      if (k < fresh.rows_ && fresh.rowid_[k] == id) {
        if (!had && id < last) t->appended_only_ = false;
        t->fresh_.push_back(static_cast<Index>(t->rows_));
        append_row(*t, fresh, k++);
      } else if (had) {
        t->appended_only_ = false;
      }
    }
    copy_run(old.rows_);
    if (t->garbage_ > t->arena_.size() / 32) compact(*t);
    return t;
  }
  static std::size_t expected_rows(sqlite3* db, std::string_view name) {
    ledger::Query q(db, "SELECT max(rowid) FROM " + std::string(require_table(name).name));
    if (!q.step()) return 0;
    const double n = q.cell(0).number;
    return n > 0 && n < 1e8 ? static_cast<std::size_t>(n) : 0;
  }

  // t named with the columns read, and given the statement that reads them, as read_table
  // does, before its parts are read.
  static void name_columns(sqlite3* db, std::string_view name, std::span<const std::string_view> cols,
                           ViewTable& t) {
    t.select_ = select_of(db, require_table(name), cols, true);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, t.select_.c_str(), static_cast<int>(t.select_.size()), &st, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(st);
      throw NotFollowed{};
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    for (int i = 1; i < sqlite3_column_count(st); ++i) t.names_.emplace_back(sqlite3_column_name(st, i));
  }

  // The columns of `side` put into t's rows, its texts after t's; false unless both read
  // the same rows (the same rowids in the same order).
  static bool put_beside(ViewTable& t, const ViewTable& side) {
    if (!t.by_rowid_ || !side.by_rowid_ || t.rows_ != side.rows_ || t.rowid_ != side.rowid_) return false;
    const std::uint64_t base = t.arena_.size();
    if (base + side.arena_.size() > 0xffffffffu) return false;
    std::vector<std::size_t> place;
    for (const std::string& c : side.names_) place.push_back(static_cast<std::size_t>(t.column(c)));
    t.arena_.append(side.arena_);
    const std::size_t w = t.names_.size(), sw = side.names_.size();
    for (std::size_t r = 0; r < t.rows_; ++r)
      for (std::size_t j = 0; j < sw; ++j) {
        const Stored type = side.type_[r * sw + j];
        const std::uint64_t cell = side.cell_[r * sw + j];
        t.type_[r * w + place[j]] = type;
        t.cell_[r * w + place[j]] = in_arena(type) ? cell + (base << 32) : cell;
      }
    trim(t);
    return true;
  }

  // The two large tables read at once, each part on a connection and thread of its own but
  // the entries' rule columns, which this one reads with their hook. False when any part
  // could not be read so (it never waits for a busy file): the caller reads them itself.
  static bool read_beside(sqlite3* db, const char* file, LedgerView& v, EntryIds& ids,
                          SettlementLinks& links) {
    auto en = std::make_shared<ViewTable>(), side = std::make_shared<ViewTable>(),
         bx = std::make_shared<ViewTable>();
    en->schema_ = side->schema_ = &require_table(LedgerView::TABLE_NAMES[LedgerView::ENTRIES]);
    en->kept_ = LedgerView::ENTRY_COLUMNS;
    side->kept_ = ENTRY_SIDE;
    bx->schema_ = &require_table(LedgerView::TABLE_NAMES[LedgerView::SETTLEMENTS]);
    bx->kept_ = LedgerView::SETTLEMENT_COLUMNS;
    name_columns(db, LedgerView::TABLE_NAMES[LedgerView::ENTRIES], LedgerView::ENTRY_COLUMNS, *en);
    std::vector<std::string_view> own;
    for (const std::string_view c : LedgerView::ENTRY_COLUMNS)
      if (std::find(std::begin(ENTRY_SIDE), std::end(ENTRY_SIDE), c) == std::end(ENTRY_SIDE))
        own.push_back(c);
    // The settlements are linked to their entries once both are read.
    links.off_forced = true;
    ReadBeside settlements(file, [&](sqlite3* other) {
      read_table(other, LedgerView::TABLE_NAMES[LedgerView::SETTLEMENTS], LedgerView::SETTLEMENT_COLUMNS,
                 *bx, &links);
    });
    ReadBeside entry_side(file, [&](sqlite3* other) {
      read_table(other, LedgerView::TABLE_NAMES[LedgerView::ENTRIES], ENTRY_SIDE, *side);
    });
    const Part part{own};
    read_table(db, LedgerView::TABLE_NAMES[LedgerView::ENTRIES], LedgerView::ENTRY_COLUMNS, *en, &ids,
               &part);
    if (!settlements.finish() || !entry_side.finish() || !put_beside(*en, *side)) return false;
    v.tables_[LedgerView::ENTRIES] = std::move(en);
    v.tables_[LedgerView::SETTLEMENTS] = std::move(bx);
    return true;
  }

  // False when the parts read beside could not be read; v is then to be read anew alone.
  static bool build(sqlite3* db, LedgerView& v, bool own_read, bool alone) {
    Figures figures;
    EntryIds ids{v};
    ids.figures = &figures;
    SettlementLinks links{v, ids};
    links.figures = &figures;
    static_assert(LedgerView::TABLE_COUNT == LedgerView::TABLES);
    // The entries before the settlements, so that each settlement finds its entry while
    // SQLite steps to the next row.
    constexpr int ORDER[] = {LedgerView::MONTHS,      LedgerView::CATEGORIES, LedgerView::CARDS,
                             LedgerView::ACCOUNTS,    LedgerView::ADJUSTMENTS, LedgerView::ENTRIES,
                             LedgerView::SETTLEMENTS};
    static_assert(std::size(ORDER) == LedgerView::TABLES);
    for (const int t : ORDER) {
      // Parts read beside see what this read sees only within a read of its own, whose
      // reads of the small tables so far took the file's shared lock.
      if (t == LedgerView::ENTRIES && !alone && own_read)
        if (const char* file = file_read_beside(db)) {
          try {
            if (!read_beside(db, file, v, ids, links)) return false;
          } catch (const NotFollowed&) {
            return false;  // a table without rowids
          }
          v.read_beside_ = true;
          break;
        }
      std::span<const std::string_view> cols;
      if (t == LedgerView::ENTRIES) cols = LedgerView::ENTRY_COLUMNS;
      if (t == LedgerView::SETTLEMENTS) cols = LedgerView::SETTLEMENT_COLUMNS;
      auto table = std::make_shared<ViewTable>();
      table->schema_ = &require_table(LedgerView::TABLE_NAMES[t]);
      table->kept_ = cols;
      if (t == LedgerView::ENTRIES)
        read_table(db, LedgerView::TABLE_NAMES[t], cols, *table, &ids);
      else if (t == LedgerView::SETTLEMENTS)
        read_table(db, LedgerView::TABLE_NAMES[t], cols, *table, &links);
      else
        read_table(db, LedgerView::TABLE_NAMES[t], cols, *table);
      v.tables_[t] = std::move(table);
      // The settlements find their accounts as they are read.
      if (t == LedgerView::ACCOUNTS) set_accounts(v);
    }
    derive(v, ids, nullptr, &links, &figures);
    return true;
  }

  // Old's tables with the changed rows applied, derived anew; false when nothing changed.
  static bool rebuild(sqlite3* db, const LedgerView& old,
                      const std::vector<std::int64_t> (&changed)[LedgerView::TABLE_COUNT],
                      LedgerView& v) {
    bool any = false;
    for (int t = 0; t < LedgerView::TABLES; ++t) {
      v.tables_[t] = old.tables_[t];
      if (changed[t].empty()) continue;
      std::vector<std::int64_t> rowids = changed[t];
      std::sort(rowids.begin(), rowids.end());
      rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
      if (auto table = update_table(db, old.tables_[t], rowids)) {
        v.tables_[t] = std::move(table);
        any = true;
      }
    }
    if (!any) return false;
    EntryIds ids{v};
    ids.given_up = true;
    derive(v, ids, &old);
    return true;
  }

 private:
  // A text of up to 8 bytes as a cell holds it, so the statuses and types of 100,000 rows
  // are told apart by comparing one word instead of calling memcmp.
  struct Short {
    unsigned char code;
    std::uint64_t word;
    explicit Short(std::string_view s)
        : code(static_cast<unsigned char>(ViewTable::INLINE | s.size())), word(0) {
      std::memcpy(&word, s.data(), s.size());
    }
  };
  static bool is(const ViewTable& t, std::size_t row, int col, const Short& s) {
    if (col < 0) return false;
    const ViewTable::Place p = t.place(row);
    const std::size_t i = p.row * t.names_.size() + static_cast<std::size_t>(col);
    return static_cast<unsigned char>(p.table->type_[i]) == s.code && p.table->cell_[i] == s.word;
  }

  // Date texts to numbers in order of first sight; ranked once all are known.
  struct Dates {
    LedgerView::TextIndex ids;
    std::vector<std::string> texts;
    // Returns a provisional number that says nothing about date order; comparing two of them means
    // nothing until derive() replaces them with ranks.
    Index add(const Field& f) {
      if (!f.is_text()) return NONE;
      const std::uint32_t n = ids.intern(f.text);
      if (n == texts.size()) texts.emplace_back(f.text);
      return n;
    }
  };

  // What the rows of the entries and of the settlements give on their own, worked out as
  // each row is read, while its cells are at hand, instead of in one more pass over them.
  // An id of up to MAX bytes, held from its row until its lookup some rows later, when
  // the slot its hash names has been fetched.
  struct HeldKey {
    static constexpr std::size_t MAX = 16;
    bool set = false;
    std::size_t row = 0, len = 0;
    std::uint64_t h = 0;
    char bytes[MAX] = {};
    void hold(std::size_t r, std::string_view text, std::uint64_t hash) {
      set = true;
      row = r;
      len = text.size();
      h = hash;
      std::memcpy(bytes, text.data(), len);
    }
    std::string_view key() const { return {bytes, len}; }
  };

  // Given to derive, the view's accounts are already set up.
  struct Figures {
    bool entries = false, settlements = false;  // every row of the table was figured
    Dates dates;
    LedgerView::TextIndex mes_ids;
    std::vector<std::string> mes_texts;
  };

  // Accounts, as the balances read them.
  static void set_accounts(LedgerView& v) {
    const ViewTable& acc = *v.tables_[LedgerView::ACCOUNTS];
    const int id = acc.column("id"), saldo = acc.column("saldoInicial"), ds = acc.column("dataSaldo");
    for (std::size_t i = 0; i < acc.size(); ++i) {
      ledger::Account a;
      const Field f = acc.at(i, id), d = acc.at(i, ds);
      a.has_id = f.is_text();
      a.id = std::string(f.text);
      a.saldoInicial = acc.at(i, saldo).number;
      a.dataSaldo = d.value();
      a.ref = d.is_text() && !d.text.empty() ? std::string(d.text) : std::string("0001-01-01");
      v.accounts_.push_back(std::move(a));
    }
    index_ids(acc, id, v.account_ids_, v.account_first_);
  }
  static Index account_of(const LedgerView& v, const Field& id) {
    return id.is_text() ? find_in(v.account_ids_, v.account_first_, id.text) : NONE;
  }

  struct EntryCols {
    int mes = -1, data = -1, tipo = -1, valor = -1, status = -1, conta = -1, cartao = -1;
    Short entrada{"entrada"}, saida{"saida"}, pendente{"Pendente"}, pago{"Pago"};
    EntryCols() = default;
    explicit EntryCols(const ViewTable& en)
        : mes(en.column("mes")), data(en.column("data")), tipo(en.column("tipo")),
          valor(en.column("valor")), status(en.column("status")), conta(en.column("contaId")),
          cartao(en.column("cartaoId")) {}
  };
  struct EntryFigure {
    double valor;
    ledger::Kind kind;
    unsigned char status, blank;
    Index mes;
  };
  // What entry row i gives on its own: months numbered in mes_ids in order of first sight.
  static EntryFigure figure_entry(const ViewTable& en, const EntryCols& c, std::size_t i,
                                  LedgerView::TextIndex& mes_ids, std::vector<std::string>& mes_texts) {
    EntryFigure f;
    f.kind = is(en, i, c.tipo, c.saida)     ? ledger::Kind::Saida
             : is(en, i, c.tipo, c.entrada) ? ledger::Kind::Entrada
                                            : ledger::Kind::Other;
    f.valor = en.at(i, c.valor).number;
    f.status = is(en, i, c.status, c.pendente)        ? LedgerView::PENDENTE
               : is(en, i, c.status, c.pago)          ? LedgerView::PAGO
               : en.at(i, c.status).is("Cancelado") ? LedgerView::CANCELADO
                                                      : LedgerView::OTHER;
    const Field m = en.at(i, c.mes);
    if (m.is_text()) {
      f.mes = mes_ids.intern(m.text);
      if (f.mes == mes_texts.size()) mes_texts.emplace_back(m.text);
    } else {
      f.mes = NONE;
    }
    f.blank = static_cast<unsigned char>((en.at(i, c.conta).blank() ? LedgerView::BLANK_CONTA : 0) |
                                         (en.at(i, c.cartao).blank() ? LedgerView::BLANK_CARTAO : 0));
    return f;
  }

  struct SettlementCols {
    int data = -1, pr = -1, desc = -1, valor = -1, status = -1, conta = -1;
    Short ativa{"Ativa"};
    SettlementCols() = default;
    explicit SettlementCols(const ViewTable& bx)
        : data(bx.column("data")), pr(bx.column("principal")), desc(bx.column("desconto")),
          valor(bx.column("valor")), status(bx.column("status")), conta(bx.column("contaId")) {}
  };
  struct SettlementFigure {
    Index date;
    unsigned char active;
    double settles, valor;
    Index account;
  };
  // What settlement row i gives on its own, once the accounts are set up.
  static SettlementFigure figure_settlement(const LedgerView& v, const ViewTable& bx,
                                            const SettlementCols& c, std::size_t i, Dates& dates) {
    return {dates.add(bx.at(i, c.data)), is(bx, i, c.status, c.ativa),
            bx.at(i, c.pr).number + bx.at(i, c.desc).number, bx.at(i, c.valor).number,
            account_of(v, bx.at(i, c.conta))};
  }


 public:
  // Entry ids numbered while their table is read: each id's slot is fetched as its row
  // arrives and filled one row later, once SQLite's step has given the fetch its time. An
  // id over 16 bytes would be kept as a view of texts that still move while the table
  // grows: the ids are then numbered after the read instead.
  struct EntryIds {
    explicit EntryIds(LedgerView& view) : v(view) {}
    LedgerView& v;
    int col = -1;
    bool given_up = false;
    std::vector<Index> num;  // by entry row: its id's number, NONE for an id that is no text
    Figures* figures = nullptr;
    EntryCols cols;
    HeldKey pending;

    void begin(const ViewTable& t, std::size_t expected) {
      if (figures) {
        cols = EntryCols(t);
        v.e_valor_.reserve(expected);
        v.e_status_.reserve(expected);
        v.e_kind_.reserve(expected);
        v.e_blank_.reserve(expected);
        v.e_mes_.reserve(expected);
      }
      col = t.column("id");
      // The largest rowid bounds the rows; a file with huge gaps only grows the index later.
      const std::size_t room = std::min<std::size_t>(expected, std::size_t{1} << 20);
      v.entry_ids_.reserve(room);
      v.entry_first_.reserve(room);
      num.reserve(room);
    }
    void take() {
      if (!pending.set) return;
      const Index n = v.entry_ids_.intern(pending.key(), pending.h);
      num[pending.row] = n;
      if (n == v.entry_first_.size()) v.entry_first_.push_back(static_cast<Index>(pending.row));
      pending.set = false;
    }
    void row(const ViewTable& t, std::size_t i) {
      if (figures) {
        const EntryFigure f = figure_entry(t, cols, i, figures->mes_ids, figures->mes_texts);
        v.e_valor_.push_back(f.valor);
        v.e_kind_.push_back(f.kind);
        v.e_status_.push_back(f.status);
        v.e_blank_.push_back(f.blank);
        v.e_mes_.push_back(f.mes);
      }
      if (given_up) return;
      num.push_back(NONE);
      const Field f = t.at(i, col);
      if (!f.is_text()) return;
      if (f.text.size() > HeldKey::MAX) {
        given_up = true;
        return;
      }
      const std::uint64_t h = LedgerView::TextIndex::hash(f.text);
      v.entry_ids_.prefetch(h);
      take();
      pending.hold(i, f.text, h);
    }
    void end() {
      if (figures) figures->entries = true;
      if (!given_up) take();
    }
  };

  // Settlements linked to the numbers of their entries' ids while their table is read,
  // once the entries were numbered as read: each lancamentoId's slot is fetched as its row
  // arrives, the key that slot names two rows later, and the lookup made two rows after.
  struct SettlementLinks {
    SettlementLinks(LedgerView& view, const EntryIds& entries) : v(view), ids(entries) {}
    LedgerView& v;
    const EntryIds& ids;
    int col = -1;
    bool off = true;
    bool off_forced = false;  // linked after the read, as the entries are read meanwhile
    Figures* figures = nullptr;
    SettlementCols cols;
    std::vector<Index> link;  // by settlement row: its entry id's number, NONE for none
    // Rows on their way: slots fetched for the younger half, keys for the older.
    static constexpr std::size_t DEPTH = 4;
    HeldKey stage[DEPTH];
    std::size_t seen = 0;

    void begin(const ViewTable& t, std::size_t expected) {
      if (figures) {
        cols = SettlementCols(t);
        for (auto* a : {&v.s_date_, &v.s_account_}) a->reserve(expected);
        for (auto* a : {&v.s_settles_, &v.s_valor_}) a->reserve(expected);
        v.s_active_.reserve(expected);
      }
      off = off_forced || ids.given_up;
      if (off) return;
      col = t.column("lancamentoId");
      link.reserve(expected);
    }
    void look(HeldKey& s) {
      if (!s.set) return;
      link[s.row] = v.entry_ids_.find(s.key(), s.h);
      s.set = false;
    }
    void row(const ViewTable& t, std::size_t i) {
      if (figures) {
        const SettlementFigure f = figure_settlement(v, t, cols, i, figures->dates);
        v.s_date_.push_back(f.date);
        v.s_active_.push_back(f.active);
        v.s_settles_.push_back(f.settles);
        v.s_valor_.push_back(f.valor);
        v.s_account_.push_back(f.account);
      }
      if (off) return;
      link.push_back(NONE);
      HeldKey& s = stage[seen % DEPTH];
      look(s);
      if (const HeldKey& mid = stage[(seen + DEPTH / 2) % DEPTH]; mid.set) v.entry_ids_.prefetch_key(mid.h);
      ++seen;
      const Field f = t.at(i, col);
      // No entry id numbered so is longer.
      if (!f.is_text() || f.text.size() > HeldKey::MAX) return;
      const std::uint64_t h = LedgerView::TextIndex::hash(f.text);
      v.entry_ids_.prefetch(h);
      s.hold(i, f.text, h);
    }
    void end() {
      if (figures) figures->settlements = true;
      if (off) return;
      for (HeldKey& s : stage) look(s);
    }
  };

 private:
  // What a view updated from `prev` may take over of prev's figures for one table: every
  // row below `rows` but those marked fresh (read back) is prev's row at the same place.
  struct Reuse {
    bool ok = false;
    std::size_t rows = 0;
    std::vector<unsigned char> fresh;
    bool at(std::size_t i) const { return ok && i < rows && (fresh.empty() || !fresh[i]); }
  };
  static Reuse reuse_of(const ViewTable& now, const ViewTable& was) {
    Reuse r;
    if (&now == &was) {
      r.ok = true;
      r.rows = was.rows_;
    } else if (now.base_ == &was && now.appended_only_) {
      r.ok = true;
      r.rows = was.rows_;
      r.fresh.assign(was.rows_, 0);
      for (const Index p : now.fresh_)
        if (p < was.rows_) r.fresh[p] = 1;
    }
    return r;
  }

  // prev, when given, is the view whose tables this one's were updated from: the figures
  // of its rows that did not change are taken from it instead of read from their fields.
  // Every answer stays that of a full read: numbers of ids, dates and months may differ,
  // never their order.
  static void derive(LedgerView& v, EntryIds& ids, const LedgerView* prev = nullptr,
                     SettlementLinks* read_links = nullptr, Figures* figures = nullptr) {
    const ViewTable& acc = *v.tables_[LedgerView::ACCOUNTS];
    const ViewTable& bx = *v.tables_[LedgerView::SETTLEMENTS];
    const ViewTable& en = *v.tables_[LedgerView::ENTRIES];
    const ViewTable& adj = *v.tables_[LedgerView::ADJUSTMENTS];
    // Figures of rows worked out as they were read (a full read only).
    const bool figured_entries = !prev && figures && figures->entries && v.e_valor_.size() == en.size();
    const bool figured_settlements =
        !prev && figures && figures->settlements && v.s_date_.size() == bx.size();
    Dates dates;
    if (!prev && figures) dates = std::move(figures->dates);
    const Reuse re = prev ? reuse_of(en, prev->entries()) : Reuse{};
    const Reuse rs = prev ? reuse_of(bx, prev->settlements()) : Reuse{};
    const bool same_accounts = prev && &acc == &prev->accounts();
    // The dates of prev numbered by their rank there, so its rows' ranks are their numbers.
    if (prev && (re.ok || rs.ok)) {
      dates.ids.reserve(prev->dates_.size());
      for (const std::string& d : prev->dates_) {
        dates.ids.intern(d);
        dates.texts.push_back(d);
      }
    }

    if (!figures) set_accounts(v);
    auto account = [&](const Field& id) { return account_of(v, id); };

    // Entries: their ids first, since a settlement is linked to the entries of its id.
    const int e_id = en.column("id");
    const std::size_t ne = en.size();
    const bool numbered = !ids.given_up && ids.num.size() == ne;
    std::vector<Index> e_num = numbered ? std::move(ids.num) : std::vector<Index>(ne, NONE);
    // Settlements whose link may differ from prev's, and whether prev's lists were kept.
    std::vector<Index> changed;
    bool few_links = false;
    // Whether no entry whose link settlements name changed its kind (known for few rows).
    bool kinds_same = false;
    std::vector<unsigned char> link_dirty;  // empty: every link
    std::vector<Index> dirty_links;         // those marked, when not every one is
    bool all_dirty = false;
    // Room for a move of every entry and settlement: pages never written cost nothing,
    // where growing by doubling would write the moves twice over.
    v.moves_.reserve(prev ? prev->moves_.size() + (ne - std::min(ne, prev->e_valor_.size())) +
                                (bx.size() - std::min(bx.size(), prev->s_date_.size())) + 64
                          : ne + bx.size());
    // The slots of random ids are far apart: each is fetched a few keys ahead.
    constexpr std::size_t AHEAD = 8;
    std::vector<std::uint64_t> hashes;
    auto hash_all = [&](const ViewTable& t, int col) {
      hashes.assign(t.size(), 0);
      for (std::size_t i = 0; i < t.size(); ++i)
        if (const Field f = t.at(i, col); f.is_text()) hashes[i] = LedgerView::TextIndex::hash(f.text);
    };
    // Ids kept from prev while its rows keep their places and ids.
    bool kept = !numbered && re.ok && prev->entry_ids_.self_contained();
    if (kept && !re.fresh.empty()) {
      const ViewTable& was = prev->entries();
      for (const Index p : en.fresh_)
        if (p < re.rows && was.at(p, e_id).text != en.at(p, e_id).text) kept = false;
    }
    std::size_t from = 0;
    if (kept) {
      v.entry_ids_ = prev->entry_ids_;
      v.entry_first_ = prev->entry_first_;
      from = re.rows;
      std::copy(prev->e_num_.begin(), prev->e_num_.end(), e_num.begin());
    } else if (!numbered) {
      v.entry_ids_ = LedgerView::TextIndex();
      v.entry_first_.clear();
      v.entry_ids_.reserve(ne);
      v.entry_first_.reserve(ne);
      hash_all(en, e_id);
    }
    for (std::size_t i = from; i < ne && !numbered; ++i) {
      if (!kept && i + AHEAD < ne) v.entry_ids_.prefetch(hashes[i + AHEAD]);
      const Field f = en.at(i, e_id);
      if (!f.is_text()) continue;
      e_num[i] = kept ? v.entry_ids_.intern(f.text) : v.entry_ids_.intern(f.text, hashes[i]);
      if (e_num[i] == v.entry_first_.size()) v.entry_first_.push_back(static_cast<Index>(i));
    }
    {
      std::size_t with_id = 0;
      for (const Index x : e_num) with_id += x != NONE;
      v.duplicate_ids_ = with_id - v.entry_first_.size();
    }

    // Settlements, linked by their lancamentoId to the entry id's number. One that names no
    // entry moves nothing; it stays in the table for the lists.
    {
      const SettlementCols sc(bx);
      const int lid = bx.column("lancamentoId"), conta = sc.conta;
      const std::size_t n = bx.size();
      // prev's figures of the rows at their places, in one copy each; the rows read back
      // are worked out again below.
      const std::size_t s_kept = rs.ok ? std::min(rs.rows, n) : 0;
      v.s_link_.resize(n);
      start_from(v.s_date_, prev ? &prev->s_date_ : nullptr, s_kept, n);
      start_from(v.s_active_, prev ? &prev->s_active_ : nullptr, s_kept, n);
      start_from(v.s_settles_, prev ? &prev->s_settles_ : nullptr, s_kept, n);
      start_from(v.s_valor_, prev ? &prev->s_valor_ : nullptr, s_kept, n);
      start_from(v.s_account_, prev ? &prev->s_account_ : nullptr, s_kept, n);
      // A link kept from prev unless it named no entry then: it may name one added since.
      const bool links_kept = kept && rs.ok;
      // Or found while the table was read, when the entries were numbered so.
      const bool links_read = read_links && !read_links->off && numbered && read_links->link.size() == n;
      auto probed = [&](std::size_t i) {
        return !links_read && (!links_kept || !rs.at(i) || prev->s_link_[i] == NONE);
      };
      if (links_read) {
        v.s_link_ = std::move(read_links->link);
      } else if (links_kept) {
        hashes.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i)
          if (probed(i))
            if (const Field f = bx.at(i, lid); f.is_text()) hashes[i] = LedgerView::TextIndex::hash(f.text);
      } else {
        hash_all(bx, lid);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (probed(i)) {
          // Ids found have their key compared too: its slot is fetched first, then the key.
          if (i + 2 * AHEAD < n) v.entry_ids_.prefetch(hashes[i + 2 * AHEAD]);
          if (i + AHEAD < n) v.entry_ids_.prefetch_key(hashes[i + AHEAD]);
          const Field l = bx.at(i, lid);
          v.s_link_[i] = l.is_text() ? v.entry_ids_.find(l.text, hashes[i]) : NONE;
        } else if (!links_read) {
          v.s_link_[i] = prev->s_link_[i];
        }
        // Rows whose link may differ from prev's: those not prev's at their place, and those
        // that named no entry then and may name one added since.
        if (links_kept && (!rs.at(i) || (probed(i) && v.s_link_[i] != NONE)))
          changed.push_back(static_cast<Index>(i));
        if (rs.at(i)) {
          if (!same_accounts) v.s_account_[i] = account(bx.at(i, conta));
        } else if (!figured_settlements) {
          const SettlementFigure f = figure_settlement(v, bx, sc, i, dates);
          v.s_date_[i] = f.date;
          v.s_active_[i] = f.active;
          v.s_settles_[i] = f.settles;
          v.s_valor_[i] = f.valor;
          v.s_account_[i] = f.account;
        }
      }
      const std::size_t nl = v.entry_first_.size();
      // The links whose settlements are not all prev's at their places: their entries'
      // balances are worked out again.
      if (links_kept) {
        link_dirty.assign(nl, 0);
        auto dirty = [&](Index l) {
          if (!link_dirty[l]) dirty_links.push_back(l);
          link_dirty[l] = 1;
        };
        for (const Index i : changed) {
          if (v.s_link_[i] != NONE) dirty(v.s_link_[i]);
          if (i < rs.rows && prev->s_link_[i] != NONE && prev->s_link_[i] < nl) dirty(prev->s_link_[i]);
        }
        std::sort(dirty_links.begin(), dirty_links.end());
        // A removed settlement leaves its place to the next: every link is worked out.
        if (n < rs.rows) {
          link_dirty.assign(nl, 1);
          all_dirty = true;
        }
      }
      // The settlements of each link, in table order: prev's lists stand but for the links
      // marked, whose lists are its rows that stayed merged with the changed ones.
      few_links = links_kept && !all_dirty && prev->entry_first_.size() <= nl;
      if (few_links) {
        const std::size_t was = prev->entry_first_.size();
        std::vector<std::pair<Index, Index>> moved;  // (link, row) of the changed rows
        for (const Index i : changed)
          if (v.s_link_[i] != NONE) moved.emplace_back(v.s_link_[i], i);
        std::sort(moved.begin(), moved.end());
        v.link_at_.resize(nl + 1);
        v.link_at_[0] = 0;
        v.link_rows_.clear();
        v.link_rows_.reserve(prev->link_rows_.size() + moved.size());
        std::size_t l = 0, m = 0;
        auto keep_until = [&](std::size_t end) {
          // Links [l, end) as prev had them.
          const std::size_t upto = std::min(end, was);
          if (l < upto) {
            const Index from = prev->link_at_[l], to = prev->link_at_[upto];
            v.link_rows_.insert(v.link_rows_.end(), prev->link_rows_.begin() + from,
                                prev->link_rows_.begin() + to);
            const Index shift = static_cast<Index>(v.link_at_[l] - from);
            for (std::size_t k = l; k < upto; ++k) v.link_at_[k + 1] = prev->link_at_[k + 1] + shift;
            l = upto;
          }
          for (; l < end; ++l) v.link_at_[l + 1] = v.link_at_[l];
        };
        for (const Index d : dirty_links) {
          keep_until(d);
          // prev's rows of d that are still its (prev's at their place), and the changed ones.
          std::vector<Index> rows;
          if (d < was)
            for (Index k = prev->link_at_[d]; k < prev->link_at_[d + 1]; ++k)
              if (rs.at(prev->link_rows_[k])) rows.push_back(prev->link_rows_[k]);
          while (m < moved.size() && moved[m].first < d) ++m;
          for (; m < moved.size() && moved[m].first == d; ++m) rows.push_back(moved[m].second);
          std::sort(rows.begin(), rows.end());
          v.link_rows_.insert(v.link_rows_.end(), rows.begin(), rows.end());
          v.link_at_[d + 1] = static_cast<Index>(v.link_rows_.size());
          l = d + 1;
        }
        keep_until(nl);
      } else {
        v.link_at_.assign(nl + 1, 0);
        for (Index x : v.s_link_)
          if (x != NONE) ++v.link_at_[x + 1];
        std::partial_sum(v.link_at_.begin(), v.link_at_.end(), v.link_at_.begin());
        v.link_rows_.resize(v.link_at_.back());
        std::vector<Index> fill(v.link_at_.begin(), v.link_at_.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
          if (v.s_link_[i] != NONE) v.link_rows_[fill[v.s_link_[i]]++] = static_cast<Index>(i);
      }
      v.link_kind_.assign(nl, ledger::Kind::Other);
      v.link_need_.assign(nl, 0);
    }

    // Entries: their rule columns, months, and the money paid directly.
    LedgerView::TextIndex mes_ids;
    std::vector<std::string> mes_texts;
    if (figured_entries) {
      mes_ids = std::move(figures->mes_ids);
      mes_texts = std::move(figures->mes_texts);
    }
    // prev's months numbered by their rank there, like its dates.
    if (re.ok) {
      for (const std::string& m : prev->mes_keys_) {
        mes_ids.intern(m);
        mes_texts.push_back(m);
      }
    }
    {
      const EntryCols ec(en);
      const int data = ec.data, conta = ec.conta;
      // prev's figures of the rows at their places, in one copy each; the rows read back
      // are worked out again below.
      const std::size_t e_kept = re.ok ? std::min(re.rows, ne) : 0;
      start_from(v.e_valor_, prev ? &prev->e_valor_ : nullptr, e_kept, ne);
      start_from(v.e_kind_, prev ? &prev->e_kind_ : nullptr, e_kept, ne);
      start_from(v.e_status_, prev ? &prev->e_status_ : nullptr, e_kept, ne);
      start_from(v.e_mes_, prev ? &prev->e_mes_ : nullptr, e_kept, ne);
      start_from(v.e_blank_, prev ? &prev->e_blank_ : nullptr, e_kept, ne);
      start_from(v.e_date_, prev ? &prev->e_date_ : nullptr, e_kept, ne);
      start_from(v.e_account_, prev ? &prev->e_account_ : nullptr, e_kept, ne);
      // Written for every row below.
      v.e_link_.resize(ne);
      v.e_plain_.resize(ne);
      v.e_full_.resize(ne);
      // One row's figures, its link and its balances.
      auto work_out = [&](std::size_t i) {
        const bool reused = re.at(i);
        if (reused) {
          if (!same_accounts && v.e_date_[i] != NONE && v.e_date_[i] != UNSET)
            v.e_account_[i] = account(en.at(i, conta));
        } else {
          if (!figured_entries) {
            const EntryFigure f = figure_entry(en, ec, i, mes_ids, mes_texts);
            v.e_valor_[i] = f.valor;
            v.e_kind_[i] = f.kind;
            v.e_status_[i] = f.status;
            v.e_mes_[i] = f.mes;
            v.e_blank_[i] = f.blank;
          }
          // Paid without card: it moves its account directly while no settlement names it.
          // Worked out once no settlement names it, which most paid entries never see.
          const bool direct = v.e_status_[i] == LedgerView::PAGO && (v.e_blank_[i] & LedgerView::BLANK_CARTAO);
          const Index num = e_num[i];
          const bool linked = num != NONE && v.link_at_[num + 1] > v.link_at_[num];
          v.e_account_[i] = !direct ? NONE : linked ? UNSET : account(en.at(i, conta));
          v.e_date_[i] = !direct ? NONE : linked ? UNSET : dates.add(en.at(i, data));
        }
        const double x = v.e_valor_[i];
        const ledger::Kind k = v.e_kind_[i];
        const unsigned char s = v.e_status_[i];
        const Index num = e_num[i];
        const bool linked = num != NONE && v.link_at_[num + 1] > v.link_at_[num];
        v.e_link_[i] = linked ? num : NONE;
        if (num != NONE && v.entry_first_[num] == i) v.link_kind_[num] = k;
        // The pending balance while no settlement counts: the same at every cut-off.
        if (reused && (prev->e_link_[i] != NONE) == linked) {
          v.e_plain_[i] = prev->e_plain_[i];
        } else {
          const double rest = x - 0.0;
          v.e_plain_[i] = s == LedgerView::CANCELADO || (s == LedgerView::PAGO && !linked)
                              ? 0.0
                              : round2(rest < 0 ? 0.0 : rest);
        }
        // And once every active settlement counts, which most cut-offs of recent months see.
        if (!linked || s == LedgerView::CANCELADO) {
          v.e_full_[i] = v.e_plain_[i];
        } else if (reused && prev->e_link_[i] != NONE && !link_dirty.empty() && !link_dirty[num]) {
          v.e_full_[i] = prev->e_full_[i];
        } else {
          // Everything settled: principal + desconto of every active settlement, in order.
          double all = 0.0;
          for (Index k = v.link_at_[num]; k < v.link_at_[num + 1]; ++k)
            if (const Index r = v.link_rows_[k]; v.s_active_[r]) all += v.s_settles_[r];
          const double after = x - all;
          v.e_full_[i] = all == 0.0 && !std::signbit(all) ? v.e_plain_[i]
                                                          : round2(after < 0 ? 0.0 : after);
        }
        // Paid directly: "Pago", no card, and no settlement record of any status.
        if (!linked && v.e_date_[i] == UNSET) {
          v.e_account_[i] = account(en.at(i, conta));
          v.e_date_[i] = dates.add(en.at(i, data));
        }
      };
      // The money an entry moves directly, as its figures now give it.
      auto move_of = [&](std::size_t i, LedgerView::Move& m) {
        if (v.e_link_[i] != NONE || v.e_account_[i] == NONE || v.e_date_[i] == NONE) return false;
        const double x = v.e_valor_[i];
        m = {v.e_account_[i], v.e_date_[i], v.e_kind_[i] == ledger::Kind::Entrada ? x : -x};
        return true;
      };
      // After a few own writes only some rows can differ from prev's: those read back, those
      // added, and the entries of links whose settlements changed. That holds while each id
      // is one entry's and every row keeps its account.
      const bool few = prev && re.ok && kept && !link_dirty.empty() && !all_dirty && same_accounts &&
                       prev->duplicate_ids_ == 0 && ne >= re.rows &&
                       prev->entry_first_.size() <= v.entry_first_.size();
      std::vector<Index> rows;
      if (few) {
        for (const Index p : en.fresh_)
          if (p < re.rows) rows.push_back(p);
        for (const Index l : dirty_links)
          if (v.entry_first_[l] < re.rows) rows.push_back(v.entry_first_[l]);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        std::copy(prev->e_link_.begin(), prev->e_link_.begin() + static_cast<std::ptrdiff_t>(re.rows), v.e_link_.begin());
        std::copy(prev->e_plain_.begin(), prev->e_plain_.begin() + static_cast<std::ptrdiff_t>(re.rows), v.e_plain_.begin());
        std::copy(prev->e_full_.begin(), prev->e_full_.begin() + static_cast<std::ptrdiff_t>(re.rows), v.e_full_.begin());
        std::copy(prev->link_kind_.begin(), prev->link_kind_.end(), v.link_kind_.begin());
        // prev's moves of the rows worked out again, before they are.
        std::vector<std::pair<bool, LedgerView::Move>> before(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) before[r].first = move_of(rows[r], before[r].second);
        bool same_moves = true;
        kinds_same = true;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          work_out(rows[r]);
          if (const Index num = e_num[rows[r]];
              num != NONE && v.entry_first_[num] == rows[r] && v.e_kind_[rows[r]] != prev->e_kind_[rows[r]])
            kinds_same = false;
          LedgerView::Move m{};
          const bool moves = move_of(rows[r], m);
          if (moves != before[r].first ||
              (moves && (m.account != before[r].second.account || m.date != before[r].second.date ||
                         std::bit_cast<std::uint64_t>(m.v) != std::bit_cast<std::uint64_t>(before[r].second.v))))
            same_moves = false;
        }
        for (std::size_t i = re.rows; i < ne; ++i) work_out(i);
        // Entries move in table order: prev's moves stand while none of its rows' changed.
        if (same_moves) {
          v.moves_.assign(prev->moves_.begin(), prev->moves_.begin() + static_cast<std::ptrdiff_t>(prev->entry_moves_));
          for (std::size_t i = re.rows; i < ne; ++i)
            if (LedgerView::Move m; move_of(i, m)) v.moves_.push_back(m);
        } else {
          for (std::size_t i = 0; i < ne; ++i)
            if (LedgerView::Move m; move_of(i, m)) v.moves_.push_back(m);
        }
      } else {
        for (std::size_t i = 0; i < ne; ++i) {
          work_out(i);
          if (LedgerView::Move m; move_of(i, m)) v.moves_.push_back(m);
        }
      }
      v.entry_moves_ = v.moves_.size();
    }
    v.e_num_ = std::move(e_num);

    // Settlements move their own account once their entry is known to exist: prev's moves
    // of them stand while only settlements were added and no entry changed its kind.
    bool settlement_moves_kept = few_links && kinds_same;
    for (const Index i : changed)
      if (i < rs.rows) settlement_moves_kept = false;
    if (settlement_moves_kept)
      v.moves_.insert(v.moves_.end(), prev->moves_.begin() + static_cast<std::ptrdiff_t>(prev->entry_moves_),
                      prev->moves_.end());
    for (std::size_t i = settlement_moves_kept ? rs.rows : 0; i < bx.size(); ++i) {
      const Index l = v.s_link_[i];
      if (l == NONE || !v.s_active_[i] || v.s_date_[i] == NONE) continue;
      const Index a = v.s_account_[i];
      if (a == NONE) continue;
      const double x = v.s_valor_[i];
      v.moves_.push_back({a, v.s_date_[i], v.link_kind_[l] == ledger::Kind::Entrada ? x : -x});
    }
    if (v.moves_.capacity() > v.moves_.size() + v.moves_.size() / 4) v.moves_.shrink_to_fit();
    {
      const int conta = adj.column("contaId"), data = adj.column("data"),
                valor = adj.column("valor");
      // The same rows and accounts, and prev's dates numbered by their rank: prev's moves.
      const bool moves_kept = prev && &adj == &prev->adjustments() && same_accounts && (re.ok || rs.ok);
      if (moves_kept)
        v.adjustment_moves_ = prev->adjustment_moves_;
      else
        v.adjustment_moves_.reserve(adj.size());
      for (std::size_t i = moves_kept ? adj.size() : 0; i < adj.size(); ++i) {
        const Index a = account(adj.at(i, conta));
        const Index d = dates.add(adj.at(i, data));
        if (a == NONE || d == NONE) continue;
        v.adjustment_moves_.push_back({a, d, adj.at(i, valor).number});
      }
    }

    // Date numbers become ranks in text order, so that a date comparison is one of numbers.
    {
      // prev's dates came first, in order: with no new one the numbers are the ranks.
      const bool ranked = prev && dates.texts.size() == prev->dates_.size() && (re.ok || rs.ok);
      std::vector<Index> order(dates.texts.size());
      std::iota(order.begin(), order.end(), 0);
      if (!ranked)
        std::sort(order.begin(), order.end(),
                  [&](Index a, Index b) { return dates.texts[a] < dates.texts[b]; });
      std::vector<Index> rank(order.size());
      v.dates_.reserve(order.size());
      for (std::size_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = static_cast<Index>(r);
        v.dates_.push_back(std::move(dates.texts[order[r]]));
      }
      if (!ranked)
        for (auto* list : {&v.s_date_, &v.e_date_})
          for (Index& d : *list)
            if (d != NONE && d != UNSET) d = rank[d];
      // The need of a link is one past its latest counted date, remade on the ranks; prev's
      // stand, on the same ranks, for the links whose settlements stayed.
      auto need_of = [&](Index& need, std::size_t i) {
        if (!v.s_active_[i]) return;
        need = v.s_date_[i] == NONE || need == NONE ? NONE : std::max(need, v.s_date_[i] + 1);
      };
      if (few_links && ranked) {
        std::copy(prev->link_need_.begin(), prev->link_need_.end(), v.link_need_.begin());
        for (const Index l : dirty_links) {
          v.link_need_[l] = 0;
          for (Index k = v.link_at_[l]; k < v.link_at_[l + 1]; ++k) need_of(v.link_need_[l], v.link_rows_[k]);
        }
      } else {
        std::fill(v.link_need_.begin(), v.link_need_.end(), 0);
        for (std::size_t i = 0; i < v.s_link_.size(); ++i)
          if (const Index l = v.s_link_[i]; l != NONE) need_of(v.link_need_[l], i);
      }
      if (!ranked)
        for (auto* list : {&v.moves_, &v.adjustment_moves_})
          for (LedgerView::Move& m : *list) m.date = rank[m.date];
      for (const ledger::Account& a : v.accounts_) v.ref_lower_.push_back(v.date_lower(a.ref));
    }

    // Entry months likewise, with the entries of each month in table order; a month of
    // prev that no entry has any more is left out.
    // Rows read back that kept their month, and rows added in months prev has, leave prev's
    // months as they were, each with the added rows after its own (prev's months were
    // numbered first, by their rank).
    bool months_kept = prev && re.ok && ne >= re.rows;
    if (months_kept && &en != &prev->entries()) {
      for (const Index p : en.fresh_)
        if (p < re.rows && v.e_mes_[p] != prev->e_mes_[p]) months_kept = false;
      for (std::size_t i = re.rows; i < ne && months_kept; ++i)
        if (v.e_mes_[i] != NONE && v.e_mes_[i] >= prev->mes_keys_.size()) months_kept = false;
    }
    if (months_kept && ne == re.rows) {
      v.mes_keys_ = prev->mes_keys_;
      v.mes_at_ = prev->mes_at_;
      v.by_mes_ = prev->by_mes_;
    } else if (months_kept) {
      v.mes_keys_ = prev->mes_keys_;
      const std::size_t nk = prev->mes_keys_.size();
      std::vector<Index> added(nk, 0);
      for (std::size_t i = re.rows; i < ne; ++i)
        if (v.e_mes_[i] != NONE) ++added[v.e_mes_[i]];
      v.mes_at_.resize(nk + 1);
      v.mes_at_[0] = 0;
      for (std::size_t k = 0; k < nk; ++k)
        v.mes_at_[k + 1] = v.mes_at_[k] + (prev->mes_at_[k + 1] - prev->mes_at_[k]) + added[k];
      v.by_mes_.resize(v.mes_at_[nk]);
      std::vector<Index> fill(nk);
      for (std::size_t k = 0; k < nk; ++k) {
        const auto from = prev->by_mes_.begin() + prev->mes_at_[k], to = prev->by_mes_.begin() + prev->mes_at_[k + 1];
        fill[k] = static_cast<Index>(std::copy(from, to, v.by_mes_.begin() + v.mes_at_[k]) - v.by_mes_.begin());
      }
      for (std::size_t i = re.rows; i < ne; ++i)
        if (v.e_mes_[i] != NONE) v.by_mes_[fill[v.e_mes_[i]]++] = static_cast<Index>(i);
    } else {
      std::vector<Index> count(mes_texts.size(), 0);
      for (const Index m : v.e_mes_)
        if (m != NONE) ++count[m];
      std::vector<Index> order;
      order.reserve(mes_texts.size());
      for (Index k = 0; k < mes_texts.size(); ++k)
        if (count[k]) order.push_back(k);
      std::sort(order.begin(), order.end(),
                [&](Index a, Index b) { return mes_texts[a] < mes_texts[b]; });
      std::vector<Index> rank(mes_texts.size(), NONE);
      for (std::size_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = static_cast<Index>(r);
        v.mes_keys_.push_back(std::move(mes_texts[order[r]]));
      }
      v.mes_at_.assign(order.size() + 1, 0);
      for (Index& m : v.e_mes_)
        if (m != NONE) ++v.mes_at_[(m = rank[m]) + 1];
      std::partial_sum(v.mes_at_.begin(), v.mes_at_.end(), v.mes_at_.begin());
      v.by_mes_.resize(v.mes_at_.back());
      std::vector<Index> fill(v.mes_at_.begin(), v.mes_at_.end() - 1);
      for (std::size_t i = 0; i < v.e_mes_.size(); ++i)
        if (v.e_mes_[i] != NONE) v.by_mes_[fill[v.e_mes_[i]]++] = static_cast<Index>(i);
    }

    // The navigator's months: month rows and entry months that are month keys.
    {
      std::set<std::string> keys;
      const ViewTable& ms = *v.tables_[LedgerView::MONTHS];
      const int mes = ms.column("mes");
      for (std::size_t i = 0; i < ms.size(); ++i) {
        const Field f = ms.at(i, mes);
        if (f.is_text() && is_month_key(f.text)) keys.emplace(f.text);
      }
      for (const std::string& k : v.mes_keys_)
        if (is_month_key(k)) keys.insert(k);
      v.months_.assign(keys.begin(), keys.end());
    }
    // The views updated from this one copy its id index: they share its keys.
    v.entry_ids_.freeze();
  }
};

namespace {

// Runs f as one read of the connection, inside a read transaction unless the connection's
// own transaction already gives the reads one state. f is told which.
template <class F>
void in_one_read(sqlite3* db, std::int64_t* data_version, F&& f) {
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own) exec(db, "BEGIN");
  try {
    f(own);
    if (data_version) {
      ledger::Query q(db, "PRAGMA data_version");
      *data_version = q.step() ? static_cast<std::int64_t>(q.cell(0).number) : 0;
    }
    if (own) exec(db, "COMMIT");
  } catch (...) {
    if (own) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace

std::shared_ptr<const LedgerView> LedgerView::read(sqlite3* db, std::int64_t* data_version,
                                                   bool one_thread) {
  auto v = std::make_shared<LedgerView>();
  in_one_read(db, data_version, [&](bool own) {
    if (!LedgerViewBuilder::build(db, *v, own, one_thread)) {
      v = std::make_shared<LedgerView>();
      LedgerViewBuilder::build(db, *v, own, true);
    }
  });
  return v;
}

std::shared_ptr<const LedgerView> LedgerView::update(
    sqlite3* db, const std::shared_ptr<const LedgerView>& old,
    const std::vector<std::int64_t> (&changed)[TABLE_COUNT], std::int64_t* data_version) {
  auto v = std::make_shared<LedgerView>();
  bool changed_any = false;
  try {
    in_one_read(db, data_version,
                [&](bool) { changed_any = LedgerViewBuilder::rebuild(db, *old, changed, *v); });
  } catch (const LedgerViewBuilder::NotFollowed&) {
    return nullptr;
  }
  if (!changed_any) return old;
  return v;
}

// ---- lookups ----

Index LedgerView::find_entry(std::string_view id) const {
  const Index n = entry_ids_.find(id);
  return n == NONE ? NONE : entry_first_[n];
}
Index LedgerView::find_settlement(std::string_view id) const {
  // One look-up per click: a scan keeps the view free of an index it seldom needs.
  const ViewTable& t = settlements();
  const int col = t.column("id");
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t.at(i, col).is(id)) return static_cast<Index>(i);
  return NONE;
}
Index LedgerView::find_account(std::string_view id) const {
  return find_in(account_ids_, account_first_, id);
}

// The number of known dates before d, which need not be a known date itself. With 2024-01-10 and
// 2024-01-31 known, 2024-01-31 gives 1 here and 2 from date_upper, so ranks in [lower, upper) are
// the dates of an inclusive range.
Index LedgerView::date_lower(std::string_view d) const {
  return static_cast<Index>(std::lower_bound(dates_.begin(), dates_.end(), d) - dates_.begin());
}
Index LedgerView::date_upper(std::string_view d) const {
  return static_cast<Index>(std::upper_bound(dates_.begin(), dates_.end(), d) - dates_.begin());
}
// Unlike the date bounds this wants an exact match, and gives NONE for a month without entries.
Index LedgerView::month_rank(std::string_view m) const {
  auto it = std::lower_bound(mes_keys_.begin(), mes_keys_.end(), m);
  return it != mes_keys_.end() && *it == m ? static_cast<Index>(it - mes_keys_.begin()) : NONE;
}

std::map<std::string, std::int64_t> LedgerView::entry_counts() const {
  // The keys are already sorted, so hinting at the end makes each insertion constant-time.
  std::map<std::string, std::int64_t> out;
  for (std::size_t k = 0; k < mes_keys_.size(); ++k)
    out.emplace_hint(out.end(), mes_keys_[k], mes_at_[k + 1] - mes_at_[k]);
  return out;
}

// Row numbers in table order; empty for a month without entries.
LedgerView::Indexes LedgerView::month_entries(std::string_view m) const {
  const Index k = month_rank(m);
  if (k == NONE) return {};
  return Indexes(by_mes_.begin() + mes_at_[k], by_mes_.begin() + mes_at_[k + 1]);
}

// ---- pending balances ----

LedgerView::Cutoff LedgerView::cutoff(std::string_view through) const {
  if (through.empty()) return {};
  // The cut-off day itself is included, as upper is one past its rank.
  return {false, date_upper(through)};
}

double LedgerView::settled(Index link, const Cutoff& c) const {
  double s = 0.0;
  for (Index i = link_at_[link]; i < link_at_[link + 1]; ++i) {
    const Index r = link_rows_[i];
    // An undated settlement holds NONE, which is not below any upper bound, so it counts only when
    // there is no cut-off.
    if (s_active_[r] && (c.none || s_date_[r] < c.upper)) s += s_settles_[r];
  }
  return s;
}

// Picks a precomputed balance where it can and adds up settlements only when some may count and
// others not. With a valor of 100, 30 settled on 10 January and 50 on 5 February, a cut-off of 31
// January adds up 30 and gives 70, while 29 February covers both and takes 20 from e_full_.
double LedgerView::pending_at(Index e, const Cutoff& c) const {
  const Index link = e_link_[e];
  if (link == NONE || e_status_[e] == CANCELADO) return e_plain_[e];
  // Every active settlement counts at this cut-off (an undated one only without any):
  // the same additions as everything settled, in the same order.
  if (c.none || (link_need_[link] != NONE && link_need_[link] <= c.upper)) return e_full_[e];
  const double s = settled(link, c);
  // Nothing settled by the cut-off: valor - 0.0, as without any settlement.
  if (s == 0.0 && !std::signbit(s)) return e_plain_[e];
  const double rest = e_valor_[e] - s;
  return round2(rest < 0 ? 0.0 : rest);
}

double LedgerView::remaining(Index e, const Cutoff& c) const { return pending_at(e, c); }

double LedgerView::remaining_of(const Row& entry, std::string_view through) const {
  const Value& status = entry.get("status");
  if (text_is(status, "Cancelado")) return 0.0;
  const Value& id = entry.get("id");
  const Cutoff c = cutoff(through);
  bool any = false;
  double s = 0.0;
  const Index link = id.is_text() ? entry_ids_.find(id.as_text()) : NONE;
  if (link != NONE) {
    any = link_at_[link + 1] > link_at_[link];
    s = settled(link, c);
  } else if (id.is_text()) {
    // An id no entry of the view has: its settlements are linked to nothing, so found
    // by their lancamentoId.
    const ViewTable& t = settlements();
    const int lid = t.column("lancamentoId");
    for (Index r = 0; r < t.size(); ++r) {
      if (!t.at(r, lid).is(id.as_text())) continue;
      any = true;
      if (s_active_[r] && (c.none || s_date_[r] < c.upper)) s += s_settles_[r];
    }
  }
  if (text_is(status, "Pago") && !any) return 0.0;
  const double rest = entry.get("valor").number_or() - s;
  return round2(rest < 0 ? 0.0 : rest);
}

// The stored status decides only for cancelled entries and those without settlement records;
// otherwise the balance does. An entry stored as "Pendente" with a valor of 0 therefore comes out
// as Pago.
LedgerView::Effective LedgerView::effective_status(Index e, const Cutoff& c) const {
  if (e_status_[e] == CANCELADO) return Effective::Cancelado;
  return pending_at(e, c) > 0 ? Effective::Pendente : Effective::Pago;
}

// Entries of m and earlier months, or only earlier ones with prior_only, that are open at the end
// of m. One paid after that day is still listed.
LedgerView::Indexes LedgerView::pending_entries(std::string_view m, bool prior_only) const {
  const MonthDays md = month_days(m);
  const Cutoff last = cutoff(md.last);
  const auto bound = prior_only ? std::lower_bound(mes_keys_.begin(), mes_keys_.end(), m)
                                : std::upper_bound(mes_keys_.begin(), mes_keys_.end(), m);
  const Index below = static_cast<Index>(bound - mes_keys_.begin());
  Indexes out;
  // Entries without a month drop out in the first comparison, where NONE is not below the bound.
  for (Index e = 0; e < e_mes_.size(); ++e)
    if (e_mes_[e] < below && e_status_[e] != CANCELADO && pending_at(e, last) > 0)
      out.push_back(e);
  return out;
}

LedgerView::Indexes LedgerView::entry_settlements(Index e, bool active_only) const {
  Indexes out;
  const Index link = e_link_[e];
  if (link == NONE) return out;
  for (Index i = link_at_[link]; i < link_at_[link + 1]; ++i)
    if (!active_only || s_active_[link_rows_[i]]) out.push_back(link_rows_[i]);
  return out;
}

LedgerView::Indexes LedgerView::month_settlements(std::string_view m) const {
  const std::string mk(m);
  // Day 31 serves for each month because the comparison is on text: 2024-02-31 sorts after the
  // dates of February and before 2024-03-01.
  const Index lo = date_lower(mk + "-01"), hi = date_upper(mk + "-31");
  Indexes out;
  for (Index i = 0; i < s_date_.size(); ++i)
    if (s_date_[i] != NONE && s_date_[i] >= lo && s_date_[i] < hi) out.push_back(i);
  return out;
}

// ---- balances ----

ledger::BalanceGrid LedgerView::balances(std::vector<std::string> cuts) const {
  // The cuts must be in ascending order, since the sweep below only moves forward. Accounts are
  // addressed by row number.
  ledger::BalanceGrid grid(accounts_, cuts);
  const std::size_t k_count = cuts.size();
  // The first cut-off each date rank counts for: ranks below upper[k] are <= cut-off k.
  std::vector<Index> from(dates_.size());
  {
    std::size_t k = 0;
    std::vector<Index> upper(k_count);
    for (std::size_t i = 0; i < k_count; ++i) upper[i] = date_upper(cuts[i]);
    // Both the ranks and the bounds rise, so one pass is enough. With cuts at 31 January and 29
    // February, 10 February gets 1, and 3 March gets 2, which is past the last cut and is ignored
    // below.
    for (Index r = 0; r < from.size(); ++r) {
      while (k < k_count && upper[k] <= r) ++k;
      from[r] = static_cast<Index>(k);
    }
  }
  for (const Move& m : moves_) {
    // Moves dated before the account's reference date are left out; one on that very day counts.
    if (m.date < ref_lower_[m.account]) continue;
    const Index f = from[m.date];
    if (f < k_count) grid.add_movement(static_cast<int>(m.account), f, m.v);
  }
  for (const Move& m : adjustment_moves_) {
    if (m.date < ref_lower_[m.account]) continue;
    const Index f = from[m.date];
    if (f < k_count) grid.add_adjustment(static_cast<int>(m.account), f, m.v);
  }
  return grid;
}

// Gives 0.0 for an unknown account and for a cut-off before the account's reference date. An empty
// date means no cut-off.
double LedgerView::account_balance(std::string_view account_id, std::string_view through) const {
  const Index a = find_account(account_id);
  if (a == NONE) return 0.0;
  const std::string cut = through.empty() ? NO_CUTOFF : std::string(through);
  if (cut < accounts_[a].ref) return 0.0;
  return balances({cut}).balance(a, 0);
}

double LedgerView::total_balance(std::string_view through) const {
  if (accounts_.empty()) return 0.0;
  return balances({through.empty() ? std::string(NO_CUTOFF) : std::string(through)}).total(0);
}

std::vector<double> LedgerView::account_balances(std::string_view through) const {
  const std::string cut = through.empty() ? NO_CUTOFF : std::string(through);
  const ledger::BalanceGrid grid = balances({cut});
  // Rows without a text id keep 0.0, and rows that share an id all show the balance of the first.
  std::vector<double> out(accounts_.size(), 0.0);
  // A row is asked about by its id, which names the first row that has it.
  for (std::size_t a = 0; a < accounts_.size(); ++a)
    if (accounts_[a].has_id) out[a] = grid.balance(find_account(accounts_[a].id), 0);
  return out;
}

namespace {
// Opening balances of every account whose balance date is exactly `first`, in table order.
double opening_on(const std::vector<ledger::Account>& accounts, const std::string& first) {
  // Compares with the stored date, so an account that lacks one does not count as opened on the
  // default reference date.
  double extra = 0.0;
  for (const auto& a : accounts)
    if (text_is(a.dataSaldo, first)) extra += a.saldoInicial;
  return extra;
}
}  // namespace

std::map<std::string, double> LedgerView::opening_balances(
    const std::vector<std::string>& months) const {
  std::vector<MonthDays> days;
  std::vector<std::string> befores;
  for (const auto& m : months) {
    days.push_back(month_days(m));
    // Copied, not moved, because days is read again below to find each month's column.
    befores.push_back(days.back().before);
  }
  std::map<std::string, double> out;
  if (months.empty()) return out;
  // Sorted as balances() requires, and months given twice share a cut. The months may come in any
  // order, since cut_index() finds the column for each.
  const auto cuts = sorted_unique(std::move(befores));
  const ledger::BalanceGrid grid = balances(cuts);
  // An account whose balance date is the month's first day adds its saldoInicial to the total of
  // the day before, so the month opens with it.
  for (std::size_t i = 0; i < months.size(); ++i)
    out[months[i]] =
        grid.total(cut_index(cuts, days[i].before)) + opening_on(accounts_, days[i].first);
  return out;
}

// ---- the monthly summary ----

ViewSummary LedgerView::summary(std::string_view m) const {
  const MonthDays md = month_days(m);
  const double extra = opening_on(accounts_, md.first);
  const auto cuts = sorted_unique({md.before, md.last});
  const ledger::BalanceGrid grid = balances(cuts);
  const Cutoff last = cutoff(md.last);
  const Index below =
      static_cast<Index>(std::upper_bound(mes_keys_.begin(), mes_keys_.end(), m) - mes_keys_.begin());
  const Index own = month_rank(m);

  ViewSummary s;
  std::vector<std::pair<ledger::Kind, double>> direct;
  double a_receber = 0.0, a_pagar = 0.0;
  for (Index e = 0; e < e_mes_.size(); ++e) {
    if (e_mes_[e] >= below || e_status_[e] == CANCELADO) continue;
    const double rest = pending_at(e, last);
    const bool open = rest > 0;
    // own is NONE if no entry has this month. Entries without a month also hold NONE, but the test
    // against below has already skipped them, so the two cannot match.
    const bool in_month = e_mes_[e] == own;
    if (!open && !in_month) continue;
    const ledger::Kind kind = e_kind_[e];
    if (open) {
      if (kind == ledger::Kind::Entrada) a_receber += rest;
      if (kind == ledger::Kind::Saida) a_pagar += rest;
    }
    if (in_month) {
      const double valor = e_valor_[e];
      const bool paid = e_status_[e] == PAGO;
      if (kind == ledger::Kind::Entrada) s.entradas += valor;
      if (kind == ledger::Kind::Saida) s.saidas += valor;
      // Held back until the settlements are added, because the order of a floating-point sum can
      // change its last digits. These count by the entry's month, whereas settlements count by
      // their own date.
      if (paid && e_link_[e] == NONE) direct.emplace_back(kind, valor);
      if (paid && e_blank_[e] == (BLANK_CONTA | BLANK_CARTAO)) ++s.semConta;
      if (open) s.pendentes.push_back(e);
      s.arr.push_back(e);
    } else {
      // Reached only by open entries of earlier months, so pendentes mixes them with this month's
      // in table order.
      s.pendentes.push_back(e);
    }
  }

  // Settlements dated in the month first, then the entries paid directly.
  double recebido = 0.0, pago = 0.0;
  // A kind that is neither Entrada nor Saida adds to neither sum.
  auto add = [&](ledger::Kind k, double v) {
    if (k == ledger::Kind::Entrada) recebido += v;
    if (k == ledger::Kind::Saida) pago += v;
  };
  const Index lo = date_lower(md.first), hi = date_upper(md.last);
  for (Index i = 0; i < s_date_.size(); ++i) {
    const Index l = s_link_[i], d = s_date_[i];
    if (l != NONE && s_active_[i] && d != NONE && d >= lo && d < hi)
      add(link_kind_[l], s_valor_[i]);
  }
  for (const auto& [k, v] : direct) add(k, v);

  s.recebido = round2(recebido);
  s.pago = round2(pago);
  s.aReceber = round2(a_receber);
  s.aPagar = round2(a_pagar);
  // Taken from the full valor of the month's entries, paid or not, unlike recebido and pago.
  s.lucro = s.entradas - s.saidas;
  s.saldoInicial = grid.total(cut_index(cuts, md.before)) + extra;
  s.saldoFinal = grid.total(cut_index(cuts, md.last));
  // What the balance would be once everything open is settled: 1,000 with 300 to pay and 200 to
  // receive gives 900.
  s.provisao = s.saldoFinal - s.aPagar + s.aReceber;
  return s;
}

Summary LedgerView::summary_rows(std::string_view m) const {
  const ViewSummary v = summary(m);
  Summary s;
  s.entradas = v.entradas;
  s.saidas = v.saidas;
  s.recebido = v.recebido;
  s.pago = v.pago;
  s.aReceber = v.aReceber;
  s.aPagar = v.aPagar;
  s.lucro = v.lucro;
  s.saldoInicial = v.saldoInicial;
  s.saldoFinal = v.saldoFinal;
  s.provisao = v.provisao;
  // Here row numbers become full copies of the rows, which summary() avoids; callers that can work
  // with row numbers should use that.
  s.arr = entries().rows(v.arr);
  s.pendentes = entries().rows(v.pendentes);
  s.semConta = v.semConta;
  return s;
}

// ---- the pages' per-card and per-account figures ----

namespace {
// Card or account rows by their id text (several rows may share one).
std::unordered_multimap<std::string_view, std::size_t> rows_by_id(const ViewTable& t) {
  // The keys are views into the table, so the map must not outlive it.
  std::unordered_multimap<std::string_view, std::size_t> out;
  const int id = t.column("id");
  for (std::size_t i = 0; i < t.size(); ++i)
    if (const Field f = t.at(i, id); f.is_text()) out.emplace(f.text, i);
  return out;
}
}  // namespace

std::vector<double> LedgerView::card_invoices(std::string_view m) const {
  const ViewTable& en = entries();
  const int cartao = en.column("cartaoId");
  const auto cards_by_id = rows_by_id(cards());
  std::vector<double> out(cards().size(), 0.0);
  for (Index e : month_entries(m)) {
    // Paid and open purchases both count, at their full valor: 50 paid and 30 open make an invoice
    // of 80.
    if (e_status_[e] == CANCELADO || e_kind_[e] != ledger::Kind::Saida) continue;
    const Field c = en.at(e, cartao);
    if (!c.is_text() || c.text.empty()) continue;
    auto [b, end] = cards_by_id.equal_range(c.text);
    // Cards that share an id each receive the whole amount, so adding up the result would count it
    // more than once.
    for (; b != end; ++b) out[b->second] += e_valor_[e];
  }
  return out;
}

std::vector<LedgerView::CardDue> LedgerView::card_dues(std::string_view m) const {
  const ViewTable& en = entries();
  const int cartao = en.column("cartaoId");
  const auto cards_by_id = rows_by_id(cards());
  std::vector<CardDue> out(cards().size());
  const Cutoff none;
  for (Index e : pending_entries(m)) {
    if (e_kind_[e] != ledger::Kind::Saida) continue;
    const Field c = en.at(e, cartao);
    if (!c.is_text()) continue;
    auto [b, end] = cards_by_id.equal_range(c.text);
    if (b == end) continue;
    // The entry is chosen by what was open at the end of the month, but the amount is what remains
    // with all active settlements counted. A purchase of 100 with 40 settled the month after adds
    // 60.
    const double rest = pending_at(e, none);
    for (; b != end; ++b) out[b->second].total += rest;
  }
  // A second pass, because purchases already paid are missing from the pending list and must still
  // set the flag.
  for (Index e : month_entries(m)) {
    if (e_status_[e] == CANCELADO || e_kind_[e] != ledger::Kind::Saida) continue;
    const Field c = en.at(e, cartao);
    if (!c.is_text()) continue;
    auto [b, end] = cards_by_id.equal_range(c.text);
    for (; b != end; ++b) out[b->second].month_purchases = true;
  }
  return out;
}

std::vector<LedgerView::AccountMonth> LedgerView::account_months(std::string_view m) const {
  const MonthDays md = month_days(m);
  const ViewTable& en = entries();
  const int conta = en.column("contaId");
  const auto accounts_by_id = rows_by_id(accounts());
  // accounts_ was filled row by row from this table, so its row numbers index out as well.
  std::vector<AccountMonth> out(accounts_.size());
  for (Index e : month_entries(m)) {
    // Goes by the stored status and the entry's month, so an entry with settlements counts here at
    // its full valor if it is marked "Pago".
    if (e_status_[e] != PAGO || !(e_blank_[e] & BLANK_CARTAO)) continue;
    const Field c = en.at(e, conta);
    if (!c.is_text()) continue;
    auto [b, end] = accounts_by_id.equal_range(c.text);
    for (; b != end; ++b) {
      if (e_kind_[e] == ledger::Kind::Entrada) out[b->second].entradas += e_valor_[e];
      if (e_kind_[e] == ledger::Kind::Saida) out[b->second].saidas += e_valor_[e];
    }
  }
  // The balance runs to the end of the month over all earlier moves too, so it is not the
  // difference between the two sums above.
  const std::vector<double> balance = account_balances(md.last);
  for (std::size_t a = 0; a < out.size(); ++a) out[a].balance = balance[a];
  return out;
}

std::size_t LedgerView::memory_bytes() const {
  std::size_t n = sizeof *this;
  for (const auto& t : tables_) n += t->memory_bytes();
  n += bytes(e_valor_) + bytes(e_status_) + bytes(e_kind_) + bytes(e_mes_) + bytes(e_num_) + bytes(e_link_) + bytes(e_account_) + bytes(e_date_) + bytes(s_account_) +
       bytes(e_blank_) + bytes(mes_at_) + bytes(by_mes_) + bytes(s_link_) + bytes(s_date_) +
       bytes(s_active_) + bytes(s_settles_) + bytes(s_valor_) + bytes(link_at_) +
       bytes(link_rows_) + bytes(link_kind_) + bytes(e_plain_) + bytes(e_full_) + bytes(link_need_) + bytes(ref_lower_) +
       bytes(moves_) + bytes(adjustment_moves_) + bytes(entry_first_) +
       bytes(account_first_);
  for (const auto* list : {&dates_, &mes_keys_, &months_})
    for (const std::string& s : *list) n += sizeof s + (s.size() > 15 ? s.capacity() : 0);
  // The id indexes: 32-byte buckets at most a quarter empty, plus a little.
  n += entry_ids_.memory_bytes() + account_ids_.memory_bytes();
  return n;
}

}  // namespace valtemo
