#pragma once
// The ledger in memory: every row of the seven tables read once, in one read transaction
// (of the two large tables, the columns the rules and the pages' lists read), with the
// columns the rules use kept apart in compact arrays and indexes by id, by entry month, by
// settlement entry and by account. A page asks the store for the current view
// once per build and answers every per-row question from it, instead of one query per row.
//
// A view never changes after it is made. Each money rule of the ledger (pending balances,
// open items, account balances, the monthly summary) lives here once: the Store's read
// operations of the same names answer from the current view, so the pages and the Store
// never part by a cent.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ledger_scan.h"
#include "core/schema.h"
#include "core/summary.h"
#include "core/value.h"

namespace valtemo {

// A blob is kept as the text of its bytes, as every generic read gives it: an id stored
// as a blob names the same rows as its text, before and after a backup and restore.
enum class Stored : unsigned char { Null, Integer, Real, Text };

// For arrays written in place once sized: growing one leaves the new elements as they
// come, instead of zeroing what is written next anyway.
template <class T>
struct Uninitialized : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Asks for the cache line of p ahead of its use. GCC drops a __builtin_prefetch whose
// address was itself loaded (the slot's key), so on x86 the instruction is written out.
inline void fetch_ahead(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// One stored value of a view. Its text lives as long as the view.
struct Field {
  Stored type = Stored::Null;
  std::int64_t integer = 0;
  double number = 0.0;    // an integer or real as a double, 0 otherwise (how amounts add)
  std::string_view text;  // a text's bytes
  bool is_null() const { return type == Stored::Null; }
  bool is_text() const { return type == Stored::Text; }
  bool is(std::string_view t) const { return type == Stored::Text && text == t; }
  // Empty text or null: "no account", "no card".
  bool blank() const { return type == Stored::Null || (type == Stored::Text && text.empty()); }
  // As the generic reads give it.
  Value value() const;
};

// Every row of one table, in table order, with the table's columns in stored order.
class ViewTable {
 public:
  std::size_t size() const { return rows_; }
  const std::vector<std::string>& columns() const { return names_; }
  // Position of a column; -1 for one the view keeps of this table that an older file's
  // table lacks, which reads as null. Any other name (misspelt, or a column the view does
  // not keep) is a programming error: std::invalid_argument.
  int column(std::string_view name) const;
  // A null field for col < 0.
  [[gnu::always_inline]] Field at(std::size_t row, int col) const {
    Field f;
    if (col < 0) return f;
    const Place p = place(row);
    const ViewTable& t = *p.table;
    const std::size_t i = p.row * names_.size() + static_cast<std::size_t>(col);
    const auto code = static_cast<unsigned char>(t.type_[i]);
    const std::uint64_t c = t.cell_[i];
    if (code & INLINE) {
      f.type = Stored::Text;
      f.text = std::string_view(reinterpret_cast<const char*>(&t.cell_[i]), code & ~INLINE);
      return f;
    }
    f.type = t.type_[i];
    switch (f.type) {
      case Stored::Integer:
        f.integer = static_cast<std::int64_t>(c);
        f.number = static_cast<double>(f.integer);
        break;
      case Stored::Real:
        std::memcpy(&f.number, &c, sizeof c);
        break;
      case Stored::Text:
        f.text = std::string_view(t.arena_.data() + (c >> 32), c & 0xffffffffu);
        break;
      case Stored::Null:
        break;
    }
    return f;
  }
  Field at(std::size_t row, std::string_view name) const { return at(row, column(name)); }
  // The row record as Store::all gives it, with the view's columns of the table.
  Row row(std::size_t i) const;
  Rows rows(std::span<const std::uint32_t> which) const;
  // Whether the rows are in rowid order with their rowids kept, and row i's rowid then.
  bool by_rowid() const { return by_rowid_; }
  std::int64_t rowid(std::size_t i) const {
    const Place p = place(i);
    return p.table->rowid_[p.row];
  }
  // Bytes the table holds, with those it shares with the table it was updated from.
  std::size_t memory_bytes() const;

 private:
  friend class LedgerViewBuilder;
  // Where a row's cells are kept: a row of this table's own arrays, or of under_'s.
  struct Place {
    const ViewTable* table;
    std::size_t row;
  };
  [[gnu::always_inline]] Place place(std::size_t r) const {
    if (!under_) return {this, r};
    return layered_place(r);
  }
  Place layered_place(std::size_t r) const {
    const std::size_t u = under_->rows_;
    if (r >= u) return {this, replaced_.size() + (r - u)};
    if (!((mask_[r >> 6] >> (r & 63)) & 1)) return {under_.get(), r};
    return {this, static_cast<std::size_t>(std::lower_bound(replaced_.begin(), replaced_.end(), r) -
                                           replaced_.begin())};
  }
  // A type byte with this bit holds a text of up to 8 bytes kept in the cell, its length
  // in the low bits.
  static constexpr unsigned char INLINE = 0x80;
  // What the view may keep of the table: the schema's columns, or only `kept_` when given.
  const Table* schema_ = nullptr;
  std::span<const std::string_view> kept_;
  std::vector<std::string> names_;
  std::size_t rows_ = 0;
  // The statement the rows were read with, rowid first, and each row's rowid: a row the
  // connection changes is read back by its rowid. by_rowid_ is false for a table read
  // without them (one without rowid, or not read in rowid order).
  std::string select_;
  bool by_rowid_ = false;
  std::vector<std::int64_t, Uninitialized<std::int64_t>> rowid_;
  std::size_t garbage_ = 0;           // arena bytes no row refers to any more
  // For a table updated from another (base_, compared by address while both live): whether
  // every row of base_ is still at its place, rows only added after them, and the places of
  // the rows read back.
  const ViewTable* base_ = nullptr;
  bool appended_only_ = false;
  std::vector<std::uint32_t> fresh_;
  // A table updated from another by a few rows shares that one's rows instead of copying
  // them: under_ is a table of whole arrays, and its row r is this table's unless mask_
  // marks it replaced. This table's own arrays hold the replaced rows (in the order of
  // replaced_, their places) and then the rows added after under_'s.
  std::shared_ptr<const ViewTable> under_;
  std::vector<std::uint64_t> mask_;
  std::vector<std::uint32_t> replaced_;
  std::vector<Stored, Uninitialized<Stored>> type_;  // rows x columns
  // Integer or double bits, a short text, or offset << 32 | length.
  std::vector<std::uint64_t, Uninitialized<std::uint64_t>> cell_;
  std::string arena_;                 // every text and blob, one after another
};

// The numbers of a monthly summary, with its two lists as entry positions in the view.
struct ViewSummary {
  double entradas = 0.0, saidas = 0.0, recebido = 0.0, pago = 0.0, aReceber = 0.0,
         aPagar = 0.0, lucro = 0.0, saldoInicial = 0.0, saldoFinal = 0.0, provisao = 0.0;
  std::vector<std::uint32_t> arr, pendentes;
  std::int64_t semConta = 0;
};

class LedgerView {
 public:
  // The columns a view keeps of the two large tables: those the rules and the pages'
  // lists read, and the fixed flag the copy of fixed entries picks its rows by, in table
  // order. Every column of the other five. A page that needs a
  // whole entry or settlement (the entry form, the settlement details) reads that one
  // record from the store; reading every column of every row would cost twice the plain
  // pass the view is measured against.
  static constexpr std::string_view ENTRY_COLUMNS[] = {
      "id",     "mes",     "data",     "vencimento", "tipo",    "categoria",   "descricao",
      "valor",  "status",  "contaId",  "cartaoId",   "parcelas", "parcelaAtual", "fixo"};
  static constexpr std::string_view SETTLEMENT_COLUMNS[] = {
      "id", "lancamentoId", "data", "contaId", "principal", "desconto", "valor",
      "criadoEm", "status", "saldoDepois"};

  using Index = std::uint32_t;
  using Indexes = std::vector<Index>;
  static constexpr Index NONE = 0xffffffffu;

  enum class Effective : unsigned char { Pendente, Pago, Cancelado };

  // A cut-off date looked up once, for the many entries asked about at that date.
  struct Cutoff {
    bool none = true;   // no cut-off: every date counts
    Index upper = 0;    // dates of the view ranked below this are <= the cut-off
  };

  // Reads every table of the connection in one read transaction (inside the
  // connection's own transaction when one is open). data_version, when given, receives
  // PRAGMA data_version as read inside that transaction. Where a connection of its own
  // would see the same rows, parts of the two large tables are read on threads of their
  // own meanwhile, unless one_thread; the view is the same either way.
  static std::shared_ptr<const LedgerView> read(sqlite3* db, std::int64_t* data_version = nullptr,
                                                bool one_thread = false);

  // The tables in the order of `changed`, as the connection names them.
  static constexpr std::string_view TABLE_NAMES[] = {
      "meses", "categorias", "cartoes", "contas", "ajustes_contas", "baixas", "lancamentos"};
  static constexpr std::size_t TABLE_COUNT = std::size(TABLE_NAMES);
  // `old` with the rows of the given rowids of each table read back (present or gone),
  // in one read transaction like read()'s: `old` itself when none of them differs from
  // what it holds; nullptr when `old` cannot be brought up to date so (a table read
  // without rowids, or whose columns changed), when a full read is due. Tables whose rows
  // did not change are shared with `old`.
  static std::shared_ptr<const LedgerView> update(
      sqlite3* db, const std::shared_ptr<const LedgerView>& old,
      const std::vector<std::int64_t> (&changed)[TABLE_COUNT], std::int64_t* data_version = nullptr);

  const ViewTable& entries() const { return *tables_[ENTRIES]; }
  const ViewTable& settlements() const { return *tables_[SETTLEMENTS]; }
  const ViewTable& adjustments() const { return *tables_[ADJUSTMENTS]; }
  const ViewTable& accounts() const { return *tables_[ACCOUNTS]; }
  const ViewTable& cards() const { return *tables_[CARDS]; }
  const ViewTable& categories() const { return *tables_[CATEGORIES]; }
  const ViewTable& month_rows() const { return *tables_[MONTHS]; }

  // The first row with that id text, or NONE.
  Index find_entry(std::string_view id) const;
  Index find_settlement(std::string_view id) const;
  Index find_account(std::string_view id) const;

  // Store::months: the month keys of the month rows and of the entries, ascending.
  const std::vector<std::string>& months() const { return months_; }
  // Number of entries of every month key that entries name, whatever their status.
  std::map<std::string, std::int64_t> entry_counts() const;
  // The entries whose mes is m, every status, in table order (Store::all "mes=?").
  Indexes month_entries(std::string_view m) const;

  Cutoff cutoff(std::string_view through) const;
  // Store::remaining of entry e.
  double remaining(Index e, std::string_view through = {}) const { return remaining(e, cutoff(through)); }
  double remaining(Index e, const Cutoff& c) const;
  // Store::remaining of an entry row as a caller holds it (its own status and valor),
  // with the view's settlements of its id.
  double remaining_of(const Row& entry, std::string_view through = {}) const;
  // Cancelado as stored; otherwise Pendente while something remains at the cut-off.
  Effective effective_status(Index e, const Cutoff& c) const;
  // Store::pending_entries.
  Indexes pending_entries(std::string_view m, bool prior_only = false) const;
  // Store::entry_settlements of entry e's id, as positions in settlements().
  Indexes entry_settlements(Index e, bool active_only = true) const;
  // The settlements dated m-01 to m-31 (as text), every status, in table order: what the
  // settlements history lists before it drops those whose entry is gone.
  Indexes month_settlements(std::string_view m) const;

  // Store::account_balance (0 for an unknown id) and Store::total_balance.
  double account_balance(std::string_view account_id, std::string_view through = {}) const;
  double total_balance(std::string_view through = {}) const;
  // The balance of every account row at one cut-off, in table order.
  std::vector<double> account_balances(std::string_view through = {}) const;
  // Store::opening_balances.
  std::map<std::string, double> opening_balances(const std::vector<std::string>& months) const;
  // Store::summary, its lists as positions; summary_rows gives them as row records.
  ViewSummary summary(std::string_view m) const;
  Summary summary_rows(std::string_view m) const;

  // The cards page's invoice of each card row for month m: the valor of the month's
  // expenses that are not cancelled and carry that card's id, added in table order.
  std::vector<double> card_invoices(std::string_view m) const;
  // The dashboard's due tile of each card row for month m: the pending balance, with no
  // cut-off, of each open expense of the summary's pendentes that carries the card's id,
  // added in their order; and whether the month has expenses on that card.
  struct CardDue {
    double total = 0.0;
    bool month_purchases = false;
  };
  std::vector<CardDue> card_dues(std::string_view m) const;
  // The accounts page's tile of each account row for month m: the valor of the month's
  // paid entries without card that name the account, income and expense apart, and the
  // account's balance at the month's last day.
  struct AccountMonth {
    double entradas = 0.0, saidas = 0.0, balance = 0.0;
  };
  std::vector<AccountMonth> account_months(std::string_view m) const;

  // Bytes the view holds (its arrays' capacity).
  std::size_t memory_bytes() const;
  // Whether parts of the large tables were read on threads of their own (see read).
  bool read_beside() const { return read_beside_; }

 private:
  friend class LedgerViewBuilder;
  enum { MONTHS, CATEGORIES, CARDS, ACCOUNTS, ADJUSTMENTS, SETTLEMENTS, ENTRIES, TABLES };
  enum Status : unsigned char { OTHER, PENDENTE, PAGO, CANCELADO };
  enum : unsigned char { BLANK_CONTA = 1, BLANK_CARTAO = 2 };

  // Texts to numbers 0, 1, 2... in order of first sight. Keys of up to 16 bytes are kept
  // in a dense array by number, beside 8-byte slots: a lookup touches its slot and one
  // key, never the text where the view keeps it, and the 100,000 entry ids take 3.6 MB.
  class TextIndex {
   public:
    void reserve(std::size_t n);
    Index intern(std::string_view key) { return intern(key, hash(key)); }
    Index find(std::string_view key) const { return find(key, hash(key)); }
    // With the key's hash already taken, so a loop can fetch the slot ahead of its use.
    Index intern(std::string_view key, std::uint64_t h);
    Index find(std::string_view key, std::uint64_t h) const;
    void prefetch(std::uint64_t h) const {
      if (shared_) return shared_->prefetch(h);
      fetch_ahead(&slots_[home(h)]);
    }
    // Once the slot is fetched: the key its first slot holds, which a lookup that finds
    // its key compares.
    void prefetch_key(std::uint64_t h) const {
      if (shared_) return shared_->prefetch_key(h);
      const Slot& s = slots_[home(h)];
      if (s.number != NONE) fetch_ahead(&keys_[s.number]);
    }
    static std::uint64_t hash(std::string_view key);
    std::size_t size() const { return shared_size_ + keys_.size(); }
    // Whether every key is kept in the index itself, none as a view of a table's text.
    bool self_contained() const { return long_.empty() && (!shared_ || shared_->self_contained()); }
    // Hands the keys to a part that copies of this index share, instead of copying them;
    // numbers stay as they are. Keys interned later are the copy's own, until they are
    // many beside the shared ones and the two are made one.
    void freeze();
    std::size_t memory_bytes() const;

   private:
    struct Slot {
      std::uint32_t tag;  // high bits of the hash; the length, or LONG, in the low ones
      Index number;
    };
    // A short key's bytes, zero-padded; a long key's place in long_.
    struct Key {
      std::uint64_t word[2];
    };
    static constexpr std::uint32_t LENGTH = 31, LONG = 31;
    std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h) & (slots_.size() - 1); }
    static std::uint32_t tag_of(std::string_view key, std::uint64_t h);
    std::string_view text_of(Index n, std::uint32_t tag) const;
    std::size_t probe(std::string_view key, std::uint64_t h) const;
    void grow(std::size_t size);
    std::vector<Slot> slots_ = std::vector<Slot>(16, Slot{0, NONE});
    std::vector<Key> keys_;
    std::vector<std::string_view> long_;
    // Keys numbered below shared_size_, before the index's own.
    std::shared_ptr<const TextIndex> shared_;
    Index shared_size_ = 0;
  };

  struct Move {
    Index account;
    Index date;  // rank of its date text, NONE when it has none
    double v;
  };

  Index date_lower(std::string_view d) const;  // ranks of dates < d
  Index date_upper(std::string_view d) const;  // ranks of dates <= d
  Index month_rank(std::string_view m) const;  // NONE unless an entry has exactly mes m
  // The grid of every account's balance at sorted, distinct cut-offs.
  ledger::BalanceGrid balances(std::vector<std::string> cuts) const;
  // The active settled amount of link l up to the cut-off.
  double settled(Index link, const Cutoff& c) const;
  double pending_at(Index e, const Cutoff& c) const;

  // Shared by the views updated from this one while a table's rows stay the same.
  std::shared_ptr<const ViewTable> tables_[TABLES];

  // Entries, by position.
  std::vector<double> e_valor_;
  std::vector<unsigned char> e_status_;
  std::vector<ledger::Kind> e_kind_;
  std::vector<Index> e_mes_;   // rank in mes_keys_, NONE for a mes that is not a text
  std::vector<Index> e_num_;   // the number of its id in entry_ids_, NONE for no text
  std::vector<unsigned char> e_blank_;  // BLANK_CONTA | BLANK_CARTAO
  // Written for every row as a view is made: the link of its id when a settlement names
  // it (else NONE), its pending balance while no settlement counts, and once every active
  // one counts.
  std::vector<Index, Uninitialized<Index>> e_link_;
  std::vector<double, Uninitialized<double>> e_plain_, e_full_;
  // Paid without card: the account and date rank it moves while no settlement names it.
  std::vector<Index> e_account_, e_date_;
  // By entry month: mes_keys_ ascending, the entries of key k at by_mes_[mes_at_[k]..].
  std::vector<std::string> mes_keys_;
  std::vector<Index> mes_at_, by_mes_;

  // Settlements, by position.
  std::vector<Index> s_link_, s_date_;
  std::vector<unsigned char> s_active_;
  std::vector<double> s_settles_;  // principal + desconto
  std::vector<double> s_valor_;
  std::vector<Index> s_account_;   // the account row it moves, NONE for none
  // By settlement entry: the settlements of link l at link_rows_[link_at_[l]..link_at_[l+1]].
  std::vector<Index> link_at_, link_rows_;
  // Links are the numbers of entry ids (entry_ids_): the first entry of an id gives the type.
  std::vector<ledger::Kind> link_kind_;
  // One past the latest date rank of its active settlements: a cut-off ranked at or
  // above it counts them all. NONE when one is undated (it counts only without cut-off).
  std::vector<Index> link_need_;

  // By account: what moves each account (the first account row of an id), in the order
  // the balances add them.
  std::vector<ledger::Account> accounts_;
  std::vector<Index> ref_lower_;  // per account: ranks below its reference date
  std::vector<Move> moves_, adjustment_moves_;
  std::size_t entry_moves_ = 0;  // moves_ begins with the entries' own, then the settlements'
  std::size_t duplicate_ids_ = 0;  // entries whose id an earlier entry already has

  // Every date text of entries, settlements and adjustments, ascending.
  std::vector<std::string> dates_;

  TextIndex entry_ids_, account_ids_;
  std::vector<Index> entry_first_, account_first_;

  std::vector<std::string> months_;
  bool read_beside_ = false;
};

}  // namespace valtemo
