#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

using nlohmann::ordered_json;

namespace {

// Order of the data part and of a restore's insertions; deletions run it backwards.
constexpr std::string_view BACKUP_TABLES[] = {"categorias",  "cartoes",        "contas", "meses",
                                              "lancamentos", "ajustes_contas", "baixas"};
constexpr std::size_t TABLE_COUNT = std::size(BACKUP_TABLES);

constexpr const char* INCOMPATIBLE = "Backup incompatível.";

ordered_json to_json(const Value& v) {
  const auto& s = v.storage();
  if (auto i = std::get_if<std::int64_t>(&s)) return *i;
  if (auto d = std::get_if<double>(&s)) return *d;
  if (auto t = std::get_if<std::string>(&s)) return *t;
  return nullptr;
}

std::string row_label(std::string_view table, std::size_t n) {
  std::string out = "registro ";
  out += std::to_string(n);
  out += " de \"";
  out += table;
  out += '"';
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// ---- one row of a restore, from a document or from a text ----

// A row value as the document or the text gives it. The row rules make it a database value
// (null, integer, real or text) or refuse it.
struct Cell {
  enum class Kind : unsigned char { Null, Bool, Int, Uint, Real, Text, Other };  // Other: list, map
  Kind kind = Kind::Null;
  std::int64_t i = 0;  // also a boolean's 0 or 1
  std::uint64_t u = 0;
  double d = 0;
  std::string text;  // keeps its capacity from row to row

  void set_int(std::int64_t v) {
    kind = Kind::Int;
    i = v;
  }
  void set_text(std::string_view s) {
    kind = Kind::Text;
    text.assign(s);
  }
};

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
  Cell& put(int col) {
    auto c = static_cast<std::size_t>(col);
    if (!named_[c]) {
      named_[c] = true;
      order_.push_back(static_cast<unsigned char>(c));
    }
    return cells_[c];
  }
  bool has(int col) const { return col >= 0 && named_[static_cast<std::size_t>(col)]; }
  Cell& at(int col) { return cells_[static_cast<std::size_t>(col)]; }

 private:
  const Table& table_;
  Places p_;
  std::vector<Cell> cells_;
  std::vector<bool> named_;
  std::vector<unsigned char> order_;
};

// A document value as a database value. Lists, objects and integers a 64-bit column cannot
// hold are refused: no reader of the ledger could make sense of them.
void to_column_value(Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Bool: c.kind = Cell::Kind::Int; break;
    case Cell::Kind::Uint:
      if (c.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw UserError(INCOMPATIBLE);
      c.set_int(static_cast<std::int64_t>(c.u));
      break;
    case Cell::Kind::Other: throw UserError(INCOMPATIBLE);
    default: break;
  }
}

// fechado and fixo: an integer, a real cut toward zero, or text of a whole decimal number.
std::optional<std::int64_t> whole_number(const Cell& v) {
  if (v.kind == Cell::Kind::Int) return v.i;
  if (v.kind == Cell::Kind::Real) {
    double t = std::trunc(v.d);
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  if (v.kind != Cell::Kind::Text) return std::nullopt;
  std::string_view s = v.text;
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (n > max + 1) return std::nullopt;
    return n == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  }
  if (n > max) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// The first n characters (code points) of s.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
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
  const Cell& due = r.at(p.vencimento);
  if (due.kind != Cell::Kind::Text) {
    std::string message = "Backup incompatível: o ";
    message += row_label(r.table().name, n);
    message += " não traz \"vencimento\" como texto.";
    throw UserError(message);
  }
  if (!r.has(p.mes)) r.put(p.mes).set_text(first_chars(due.text, 7));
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
    Cell& c = r.at(col);
    to_column_value(c);
    const std::string_view name = t.columns[col].name;
    if (name == "fechado" || name == "fixo") {
      auto whole = whole_number(c);
      if (!whole) {
        std::string message = "Backup incompatível: \"";
        message += name;
        message += "\" não é um número inteiro no ";
        message += row_label(t.name, n);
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
    if (!r.has(mes) || r.at(mes).kind != Cell::Kind::Text || !is_month_key(r.at(mes).text))
      throw UserError(INCOMPATIBLE);
  }
  for (unsigned char col : r.order()) {
    Cell& c = r.at(col);
    if (t.columns[col].type != ColumnType::Real || c.kind != Cell::Kind::Text) continue;
    auto amount = parse_plain_number(c.text);
    if (!amount) throw UserError(INCOMPATIBLE);
    c.kind = Cell::Kind::Real;
    c.d = *amount;
  }
  if (r.order().empty()) throw UserError(INCOMPATIBLE);
}

// Inserts completed rows of one table, one statement per set of columns named.
class Inserter {
 public:
  Inserter(SQLite::Database& db, const Table& t) : db_(db), table_(t) {}

  void insert(RowCells& r) {
    SQLite::Statement& st = statement(r.order());
    int index = 1;
    for (unsigned char col : r.order()) {
      const Cell& c = r.at(col);
      switch (c.kind) {
        case Cell::Kind::Int: st.bind(index, static_cast<int64_t>(c.i)); break;
        case Cell::Kind::Real: st.bind(index, c.d); break;
        case Cell::Kind::Text: st.bindNoCopy(index, c.text); break;
        default: st.bind(index); break;
      }
      ++index;
    }
    st.exec();
  }

 private:
  struct Prepared {
    std::vector<unsigned char> columns;
    std::unique_ptr<SQLite::Statement> st;
  };
  static constexpr std::size_t KEPT = 16;

  SQLite::Statement& statement(const std::vector<unsigned char>& columns) {
    for (Prepared& p : prepared_)
      if (p.columns == columns) {
        p.st->reset();
        return *p.st;
      }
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
    if (prepared_.size() == KEPT) prepared_.erase(prepared_.begin());
    prepared_.push_back({columns, std::make_unique<SQLite::Statement>(db_, sql)});
    return *prepared_.back().st;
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

void fill_cell(Cell& c, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: c.kind = Cell::Kind::Null; break;
    case ordered_json::value_t::boolean:
      c.kind = Cell::Kind::Bool;
      c.i = v.get<bool>() ? 1 : 0;
      break;
    case ordered_json::value_t::number_integer: c.set_int(v.get<std::int64_t>()); break;
    case ordered_json::value_t::number_unsigned:
      c.kind = Cell::Kind::Uint;
      c.u = v.get<std::uint64_t>();
      break;
    case ordered_json::value_t::number_float:
      c.kind = Cell::Kind::Real;
      c.d = v.get<double>();
      break;
    case ordered_json::value_t::string: c.set_text(v.get_ref<const std::string&>()); break;
    default: c.kind = Cell::Kind::Other; break;
  }
}

[[noreturn]] void not_a_map(std::string_view table, std::size_t n) {
  std::string message = "Backup incompatível: o ";
  message += row_label(table, n);
  message += " não é um objeto.";
  throw UserError(message);
}

// The rows of one table's list in a text, read and inserted one at a time.
class TextRows final : public JsonEvents {
 public:
  TextRows(RowCells& cells, FileColumns& columns, Inserter& inserter)
      : cells_(cells), columns_(columns), inserter_(inserter) {}

  void null_value() override {
    if (Cell* c = scalar()) c->kind = Cell::Kind::Null;
  }
  void bool_value(bool b) override {
    if (Cell* c = scalar()) {
      c->kind = Cell::Kind::Bool;
      c->i = b ? 1 : 0;
    }
  }
  void int_value(std::int64_t n) override {
    if (Cell* c = scalar()) c->set_int(n);
  }
  void real_value(double x) override {
    if (Cell* c = scalar()) {
      c->kind = Cell::Kind::Real;
      c->d = x;
    }
  }
  void string_value(std::string_view s) override {
    if (Cell* c = scalar()) c->set_text(s);
  }
  void begin_object(std::size_t) override {
    if (depth_ == 1) {
      ++n_;
      cells_.clear();
    } else {
      nested();
    }
    ++depth_;
  }
  void begin_array(std::size_t) override {
    if (depth_ > 0) nested();
    ++depth_;
  }
  void key(std::string_view k) override {
    if (depth_ != 2) return;
    const int col = columns_.find(k);
    target_ = col < 0 ? nullptr : &cells_.put(col);
  }
  void end_object(std::size_t) override {
    if (--depth_ != 1) return;
    complete_row(cells_, n_);
    inserter_.insert(cells_);
  }
  void end_array(std::size_t) override { --depth_; }

 private:
  // The cell a value at this depth fills, if any; a list element that is no map stops here.
  Cell* scalar() {
    if (depth_ == 1) {
      ++n_;
      not_a_map(cells_.table().name, n_);
    }
    if (depth_ != 2) return nullptr;
    return std::exchange(target_, nullptr);
  }
  void nested() {
    if (Cell* c = scalar()) c->kind = Cell::Kind::Other;
  }

  RowCells& cells_;
  FileColumns& columns_;
  Inserter& inserter_;
  int depth_ = 0;  // containers open, the table's list included
  std::size_t n_ = 0;
  Cell* target_ = nullptr;
};

// Where each table's rows are: a document's list, or the list that starts at an offset of
// the text; neither for a table the document leaves out.
struct Source {
  const ordered_json* list = nullptr;
  std::size_t at = std::string_view::npos;
};

// The common end of both restores: every table emptied and filled again in one
// transaction.
void replace_all(Store& store, const std::array<Source, TABLE_COUNT>& sources,
                 std::string_view text) {
  SQLite::Database& db = store.con();
  std::vector<FileColumns> columns;
  for (std::string_view name : BACKUP_TABLES) columns.emplace_back(db, require_table(name));

  // Refilling every table inserts random-id keys all over their key indexes, which thrash
  // the connection's default 2 MB page cache. A larger cache for this call alone (it lives
  // in memory, nothing of it reaches the file) keeps a large restore fast.
  struct CacheScope {
    SQLite::Database& db;
    int saved;
    explicit CacheScope(SQLite::Database& d)
        : db(d), saved(d.execAndGet("PRAGMA cache_size").getInt()) {
      db.exec("PRAGMA cache_size=-32768");
    }
    ~CacheScope() {
      try {
        db.exec("PRAGMA cache_size=" + std::to_string(saved));
      } catch (...) {
      }
    }
  } cache(db);

  store.transaction([&] {
    for (auto it = std::rbegin(BACKUP_TABLES); it != std::rend(BACKUP_TABLES); ++it)
      db.exec("DELETE FROM " + std::string(require_table(*it).name));

    for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
      const Table& t = require_table(BACKUP_TABLES[k]);
      RowCells cells(t);
      Inserter inserter(db, t);
      if (sources[k].list) {
        std::size_t n = 0;
        for (const ordered_json& doc_row : *sources[k].list) {
          ++n;
          if (!doc_row.is_object()) not_a_map(t.name, n);
          cells.clear();
          for (const auto& [key, v] : doc_row.items()) {
            const int col = columns[k].find(key);
            if (col >= 0) fill_cell(cells.put(col), v);  // else a field of another format
          }
          complete_row(cells, n);
          inserter.insert(cells);
        }
      } else if (sources[k].at != std::string_view::npos) {
        TextRows rows(cells, columns[k], inserter);
        read_json_value(text, sources[k].at, rows);
      }
    }
  });
}

// The month map of older documents (month key to month data) as month rows.
ordered_json months_from_map(const ordered_json& map) {
  ordered_json rows = ordered_json::array();
  for (const auto& [key, data] : map.items()) {
    if (!data.is_object())
      throw UserError("Backup incompatível: um mês de \"meses\" não traz seus dados como objeto.");
    if (data.contains("mes"))
      throw UserError(
          "Backup incompatível: os dados de um mês de \"meses\" repetem a chave \"mes\".");
    ordered_json row = ordered_json::object();
    row["mes"] = key;
    for (const auto& [k, v] : data.items()) row[k] = v;
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- the outline of a backup text ----

std::optional<std::size_t> table_index(std::string_view name) {
  for (std::size_t k = 0; k < TABLE_COUNT; ++k)
    if (BACKUP_TABLES[k] == name) return k;
  return std::nullopt;
}

// The kind and place of one member's value; for a repeated key, of its last value.
struct Span {
  enum class Kind { Missing, Map, List, Other } kind = Kind::Missing;
  std::size_t at = 0;
};

// What the restore needs to know of a text before it changes anything: whether the top is a
// map, and where "dados" and the seven tables are, at the top and inside the last "dados".
class Outline final : public JsonEvents {
 public:
  bool top_is_map = false;
  Span dados;
  std::array<Span, TABLE_COUNT> top_tables, dados_tables;

  void null_value() override { value(Span::Kind::Other, 0); }
  void bool_value(bool) override { value(Span::Kind::Other, 0); }
  void int_value(std::int64_t) override { value(Span::Kind::Other, 0); }
  void real_value(double) override { value(Span::Kind::Other, 0); }
  void string_value(std::string_view) override { value(Span::Kind::Other, 0); }
  void begin_object(std::size_t at) override {
    value(Span::Kind::Map, at);
    ++depth_;
  }
  void begin_array(std::size_t at) override {
    value(Span::Kind::List, at);
    ++depth_;
  }
  void end_object(std::size_t) override { --depth_; }
  void end_array(std::size_t) override { --depth_; }
  void key(std::string_view k) override {
    if (depth_ == 1) {
      in_dados_ = k == "dados";
      if (in_dados_) {
        dados_tables = {};  // only the last "dados" counts
        next_ = &dados;
      } else {
        auto t = table_index(k);
        next_ = t ? &top_tables[*t] : nullptr;
      }
    } else if (depth_ == 2 && in_dados_ && dados.kind == Span::Kind::Map) {
      auto t = table_index(k);
      next_ = t ? &dados_tables[*t] : nullptr;
    }
  }

 private:
  // A value starts at the current depth; only the member named by the last key is noted.
  void value(Span::Kind kind, std::size_t at) {
    if (depth_ == 0) top_is_map = kind == Span::Kind::Map;
    if (next_ && (depth_ == 1 || depth_ == 2)) *next_ = Span{kind, at};
    next_ = nullptr;
  }

  int depth_ = 0;
  bool in_dados_ = false;
  Span* next_ = nullptr;
};

// ---- the backup text ----

// A table's rows as they are written: the key texts made once, values straight from SQLite.
class TableWriter {
 public:
  TableWriter(sqlite3* db, std::string_view table) : db_(db) {
    std::string sql = "SELECT * FROM ";
    sql += table;
    sqlite3_stmt* st = nullptr;
    if (int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr); rc != SQLITE_OK)
      throw SQLite::Exception(db, rc);
    st_.reset(st);
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      std::string key;
      append_json_string(key, sqlite3_column_name(st, i));
      key += ": ";
      keys_.push_back(std::move(key));
    }
  }

  // Bytes of one row's text besides its values.
  std::size_t layout_size() const {
    std::size_t n = 16;
    for (const std::string& k : keys_) n += k.size() + 12;
    return n;
  }

  // Steps to the next row; false after the last.
  bool step() {
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SQLite::Exception(db_, rc);
  }

  void write_row(std::string& out) const {
    sqlite3_stmt* st = st_.get();
    if (keys_.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) out += ',';
      append_json_newline(out, 4);
      out += keys_[i];
      // One call into the connection per value; reading the value itself then takes no
      // lock, which is safe as the connection serves one thread.
      sqlite3_value* v = sqlite3_column_value(st, static_cast<int>(i));
      switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: append_json_integer(out, sqlite3_value_int64(v)); break;
        case SQLITE_FLOAT: append_json_real(out, sqlite3_value_double(v)); break;
        case SQLITE_NULL: out += "null"; break;
        default: {  // text; a blob is written as its bytes, as the row records read it
          const void* bytes = sqlite3_value_blob(v);
          const auto size = static_cast<std::size_t>(sqlite3_value_bytes(v));
          append_json_string(out, std::string_view(static_cast<const char*>(bytes), size));
        }
      }
    }
    append_json_newline(out, 3);
    out += '}';
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> st_;
  std::vector<std::string> keys_;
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

ordered_json Store::backup() {
  ordered_json doc = ordered_json::object();
  doc["tipo"] = "VALTEMO_BACKUP_COMPLETO";
  doc["versao"] = 2;
  doc["geradoEm"] = now_timestamp();
  ordered_json dados = ordered_json::object();
  // One read transaction: another instance's write cannot land between two of the tables.
  transaction([&] {
    for (std::string_view name : BACKUP_TABLES) {
      ordered_json rows = ordered_json::array();
      for (const Row& r : all(name)) {
        ordered_json o = ordered_json::object();
        for (const auto& [k, v] : r) o[k] = to_json(v);
        rows.push_back(std::move(o));
      }
      dados[std::string(name)] = std::move(rows);
    }
  });
  doc["dados"] = std::move(dados);
  return doc;
}

std::string Store::backup_text() {
  const std::string when = now_timestamp();
  std::string out;
  transaction([&] {
    sqlite3* db = con_->getHandle();
    std::vector<TableWriter> tables;
    tables.reserve(TABLE_COUNT);
    // The text is sized once: each row's keys and layout exactly, its values at most about
    // twice the file's bytes. Pages of the reserve that stay unwritten are never touched.
    std::error_code ec;
    const auto file_bytes = std::filesystem::file_size(path_, ec);
    std::size_t estimate = 4096 + (ec ? 0 : 2 * static_cast<std::size_t>(file_bytes));
    for (std::string_view name : BACKUP_TABLES) {
      const Table& t = require_table(name);
      tables.emplace_back(db, t.name);
      estimate += static_cast<std::size_t>(row_count(db, t.name)) * tables.back().layout_size();
    }
    out.reserve(estimate);

    out += '{';
    append_json_newline(out, 1);
    out += "\"tipo\": \"VALTEMO_BACKUP_COMPLETO\",";
    append_json_newline(out, 1);
    out += "\"versao\": 2,";
    append_json_newline(out, 1);
    out += "\"geradoEm\": ";
    append_json_string(out, when);
    out += ',';
    append_json_newline(out, 1);
    out += "\"dados\": {";
    for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
      if (k) out += ',';
      append_json_newline(out, 2);
      append_json_string(out, BACKUP_TABLES[k]);
      out += ": ";
      if (!tables[k].step()) {
        out += "[]";
        continue;
      }
      out += '[';
      bool first = true;
      do {
        if (!first) out += ',';
        first = false;
        append_json_newline(out, 3);
        tables[k].write_row(out);
      } while (tables[k].step());
      append_json_newline(out, 2);
      out += ']';
    }
    append_json_newline(out, 1);
    out += '}';
    append_json_newline(out, 0);
    out += '}';
  });
  return out;
}

void Store::restore(const ordered_json& raw) {
  if (!raw.is_object()) throw UserError(INCOMPATIBLE);
  auto dados = raw.find("dados");
  const ordered_json& part = dados != raw.end() ? *dados : raw;
  if (!part.is_object()) throw UserError(INCOMPATIBLE);

  std::array<Source, TABLE_COUNT> sources;
  for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
    const std::string_view name = BACKUP_TABLES[k];
    auto it = part.find(name);
    if (it == part.end() && (name == "ajustes_contas" || name == "baixas")) continue;
    if (it == part.end() || !(it->is_array() || (name == "meses" && it->is_object())))
      throw UserError(INCOMPATIBLE);
    sources[k].list = &*it;
  }
  ordered_json months;  // the month rows when the document gives them as a map
  for (std::size_t k = 0; k < TABLE_COUNT; ++k)
    if (BACKUP_TABLES[k] == "meses" && sources[k].list->is_object()) {
      months = months_from_map(*sources[k].list);
      sources[k].list = &months;
    }
  replace_all(*this, sources, {});
}

void Store::restore_text(std::string_view text) {
  // The whole text is read once before anything else, so a text that is not JSON fails as
  // parse_json_text fails, whatever its content.
  Outline outline;
  read_json_text(text, outline);

  if (!outline.top_is_map) throw UserError(INCOMPATIBLE);
  const bool has_dados = outline.dados.kind != Span::Kind::Missing;
  if (has_dados && outline.dados.kind != Span::Kind::Map) throw UserError(INCOMPATIBLE);
  const auto& spans = has_dados ? outline.dados_tables : outline.top_tables;

  std::array<Source, TABLE_COUNT> sources;
  std::optional<std::size_t> months_map;
  for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
    const std::string_view name = BACKUP_TABLES[k];
    const Span& s = spans[k];
    if (s.kind == Span::Kind::Missing && (name == "ajustes_contas" || name == "baixas")) continue;
    if (s.kind == Span::Kind::List)
      sources[k].at = s.at;
    else if (name == "meses" && s.kind == Span::Kind::Map)
      months_map = k;
    else
      throw UserError(INCOMPATIBLE);
  }
  ordered_json months;  // older files' month map: small, read as a document
  if (months_map) {
    months = months_from_map(parse_json_value(text, spans[*months_map].at));
    sources[*months_map].list = &months;
  }
  replace_all(*this, sources, text);
}

}  // namespace valtemo
