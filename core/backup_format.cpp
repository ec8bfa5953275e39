/*
 * Writes a backup as JSON text or as a JSON document, and reads either one back as rows handed to
 * a sink. Both writers take the same calls: begin_table, then for each row begin_row, its values
 * in column order and end_row, then end_table. A text is normally read twice: the first pass
 * checks it and notes where each table's value starts, the second reads a table's list from that
 * offset. BackupTextAsWritten reads rows in a single pass instead, even while the text is still
 * arriving, and throws BackupTextNotAsWritten on a layout it does not follow. Its as_outlined then
 * tells whether those rows are the ones the outline leads to.
 */
#include "core/backup_format.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/backup_document.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace valtemo {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t TABLE_COUNT = BACKUP_TABLES.size();

// Asked by the document reader and both text readers, so they agree on which tables may be absent.
// Such a table yields no rows; the absence of another one refuses the backup.
bool may_be_missing(std::string_view table) {
  // Tables that older versions did not have yet.
  return table == "ajustes_contas" || table == "baixas";
}

// n counts from 1, so the third element of "baixas" gives: Backup incompatível: o registro 3 de
// "baixas" não é um objeto.
[[noreturn]] void not_a_map(std::string_view table, std::size_t n) {
  std::string message = "Backup incompatível: o ";
  message += backup_row_label(table, n);
  message += " não é um objeto.";
  throw UserError(message);
}

// Booleans become 1 or 0, since a field has no boolean form. Lists and maps fall to the default
// and are marked unfit rather than thrown here, which leaves the verdict to whoever holds the
// field.
void fill(BackupField& f, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: f.set_null(); break;
    case ordered_json::value_t::boolean: f.set_int(v.get<bool>() ? 1 : 0); break;
    case ordered_json::value_t::number_integer: f.set_int(v.get<std::int64_t>()); break;
    case ordered_json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // 9223372036854775807 still fits a signed 64-bit integer; 9223372036854775808 would turn
      // negative in the cast below, so it is marked unfit instead.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        f.set_unfit();
      else
        f.set_int(static_cast<std::int64_t>(u));
      break;
    }
    case ordered_json::value_t::number_float: f.set_real(v.get<double>()); break;
    case ordered_json::value_t::string: f.set_text(v.get_ref<const std::string&>()); break;
    default: f.set_unfit(); break;
  }
}

// The rows of one table's list in a document.
void read_list(const ordered_json& list, std::string_view table, BackupRowSink& sink) {
  // Rows are handed over as they are met, so when element 3 is refused the sink has already
  // received rows 1 and 2.
  std::size_t n = 0;
  for (const ordered_json& row : list) {
    ++n;
    if (!row.is_object()) not_a_map(table, n);
    sink.begin_row();
    for (const auto& [key, v] : row.items())
      if (BackupField* f = sink.field(key)) fill(*f, v);  // else a field of another format
    sink.end_row(n);
  }
}

// The month map of older documents (month key to month data) as month rows.
ordered_json months_from_map(const ordered_json& map) {
  // {"K": {"a": 1}} becomes [{"mes": "K", "a": 1}], the same shape as a list of month rows, so
  // read_list serves both. An empty map gives an empty list.
  ordered_json rows = ordered_json::array();
  for (const auto& [key, data] : map.items()) {
    if (!data.is_object())
      throw UserError(
          "Backup incompatível: um mês de \"meses\" não traz seus dados como objeto.");
    // The copy loop below would let this inner "mes" overwrite the map's key, and the row would
    // land under another month.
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

// Holds pointers into the caller's document, which must outlive it unchanged. One pointer may lead
// to its own months_, so the object must also stay where it was built.
class DocumentRows final : public BackupRows {
 public:
  explicit DocumentRows(const ordered_json& raw) {
    if (!raw.is_object()) throw UserError(BACKUP_INCOMPATIBLE);
    auto dados = raw.find("dados");
    // Without "dados" the tables are looked for at the top level. With it, only its own members
    // count, and tables beside it are ignored.
    const ordered_json& part = dados != raw.end() ? *dados : raw;
    if (!part.is_object()) throw UserError(BACKUP_INCOMPATIBLE);

    for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
      const std::string_view name = BACKUP_TABLES[k];
      auto it = part.find(name);
      // The slot stays null, which read_table takes as a table without rows.
      if (it == part.end() && may_be_missing(name)) continue;
      if (it == part.end() || !(it->is_array() || (name == "meses" && it->is_object())))
        throw UserError(BACKUP_INCOMPATIBLE);
      lists_[k] = &*it;
    }
    // Runs after every table has been checked, so a missing table is reported before a malformed
    // month. The pointer is not null for "meses", since that table may not be missing.
    for (std::size_t k = 0; k < TABLE_COUNT; ++k)
      if (BACKUP_TABLES[k] == "meses" && lists_[k]->is_object()) {
        months_ = months_from_map(*lists_[k]);
        lists_[k] = &months_;
      }
  }

  void read_table(std::size_t table, BackupRowSink& sink) override {
    if (lists_[table]) read_list(*lists_[table], BACKUP_TABLES[table], sink);
  }

 private:
  std::array<const ordered_json*, TABLE_COUNT> lists_{};
  ordered_json months_;  // the month rows when the document gives them as a map
};

// ---- the outline of a backup text ----

using Place = BackupTextOutline::Place;

// Notes the outline while the text is read.
class Outline final : public JsonEvents {
 public:
  explicit Outline(BackupTextOutline& out) : o_(out) {}

  // Scalars are noted too, as Other: a table or "dados" holding a number must be told apart from
  // one that is absent, because only absence can be accepted.
  void null_value() override { value(Place::Kind::Other, 0); }
  void bool_value(bool) override { value(Place::Kind::Other, 0); }
  void int_value(std::int64_t) override { value(Place::Kind::Other, 0); }
  void real_value(double) override { value(Place::Kind::Other, 0); }
  void string_value(std::string_view) override { value(Place::Kind::Other, 0); }
  // The place is noted before the depth grows, because the map is itself a value of the container
  // around it.
  void begin_object(std::size_t at) override {
    value(Place::Kind::Map, at);
    ++depth_;
  }
  void begin_array(std::size_t at) override {
    value(Place::Kind::List, at);
    ++depth_;
  }
  void end_object(std::size_t) override { --depth_; }
  void end_array(std::size_t) override { --depth_; }
  // Traced on {"dados": {"baixas": []}}: the key "dados" at depth 1 aims next_ at o_.dados, and
  // the map that follows is noted there and raises the depth to 2. The key "baixas" then aims
  // next_ at its slot in dados_tables, and the list's offset goes there. A name given twice
  // overwrites its slot, so the last one stands.
  void key(std::string_view k) override {
    if (depth_ == 1) {
      in_dados_ = k == "dados";
      if (in_dados_) {
        o_.dados_tables = {};  // only the last "dados" counts
        next_ = &o_.dados;
      } else {
        auto t = backup_table_index(k);
        next_ = t ? &o_.top_tables[*t] : nullptr;
      }
    } else if (depth_ == 2 && in_dados_ && o_.dados.kind == Place::Kind::Map) {
      auto t = backup_table_index(k);
      next_ = t ? &o_.dados_tables[*t] : nullptr;
    }
  }

 private:
  // A value starts at the current depth; only the member named by the last key is noted.
  void value(Place::Kind kind, std::size_t at) {
    if (depth_ == 0) o_.top_is_map = kind == Place::Kind::Map;
    if (next_ && (depth_ == 1 || depth_ == 2)) *next_ = Place{kind, at};
    // Cleared after each value, so the elements inside a noted list cannot overwrite the list's
    // own place.
    next_ = nullptr;
  }

  BackupTextOutline& o_;
  int depth_ = 0;
  bool in_dados_ = false;
  Place* next_ = nullptr;
};

// The rows of one table's list in a text, handed to the sink one at a time.
class TextListReader final : public JsonEvents {
 public:
  // Depth tells what an event means: 1 is inside the table's list, 2 inside a row, 3 and beyond
  // inside a nested value, whose contents are passed over.
  TextListReader(std::string_view table, BackupRowSink& sink) : table_(table), sink_(sink) {}

  void null_value() override {
    if (BackupField* f = scalar()) f->set_null();
  }
  void bool_value(bool b) override {
    if (BackupField* f = scalar()) f->set_int(b ? 1 : 0);
  }
  void int_value(std::int64_t n) override {
    if (BackupField* f = scalar()) f->set_int(n);
  }
  void real_value(double x) override {
    if (BackupField* f = scalar()) f->set_real(x);
  }
  void string_value(std::string_view s) override {
    if (BackupField* f = scalar()) f->set_text(s);
  }
  // At depth 1 a map is a new row. Deeper it is a value: directly in a row it makes its field
  // unfit, and further down it changes nothing.
  void begin_object(std::size_t) override {
    if (depth_ == 1) {
      ++n_;
      sink_.begin_row();
    } else {
      nested();
    }
    ++depth_;
  }
  // At depth 0 this is the table's list itself. A list in place of a row reaches scalar() through
  // nested() and is refused there.
  void begin_array(std::size_t) override {
    if (depth_ > 0) nested();
    ++depth_;
  }
  // Null for a name the sink does not know, so the value that follows is read and dropped.
  void key(std::string_view k) override {
    if (depth_ == 2) target_ = sink_.field(k);
  }
  void end_object(std::size_t) override {
    if (--depth_ == 1) sink_.end_row(n_);
  }
  void end_array(std::size_t) override { --depth_; }

  // Rows begun so far.
  std::size_t rows() const { return n_; }
  // Inside the list again, before a row that is to be read (again) as row n + 1.
  void restart_row(std::size_t n) {
    // Resets a row that broke off midway. The sink then gets begin_row a second time with no
    // end_row in between, so begin_row has to discard what the unfinished row had filled.
    depth_ = 1;
    n_ = n;
    target_ = nullptr;
  }

 private:
  // The field a value at this depth fills, if any; a list element that is no map stops here.
  BackupField* scalar() {
    // The refused element counts itself: in [{}, 5] the map is row 1 and the 5 is reported as
    // registro 2.
    if (depth_ == 1) not_a_map(table_, ++n_);
    if (depth_ != 2) return nullptr;
    // Handing the target out clears it, so one key fills its field at most once.
    return std::exchange(target_, nullptr);
  }
  void nested() {
    if (BackupField* f = scalar()) f->set_unfit();
  }

  std::string_view table_;
  BackupRowSink& sink_;
  int depth_ = 0;  // containers open, the table's list included
  std::size_t n_ = 0;
  BackupField* target_ = nullptr;
};

class TextRows final : public BackupRows {
 public:
  // The outline comes from a reading of the whole text, so a text that is not JSON has
  // failed as parse_json_text fails before any of this, whatever its content.
  TextRows(std::string_view text, const BackupTextOutline& outline) : text_(text) {
    // All checks on the tables' presence and kind happen in this constructor, before a sink sees
    // any row.
    if (!outline.top_is_map) throw UserError(BACKUP_INCOMPATIBLE);
    const bool has_dados = outline.dados.kind != Place::Kind::Missing;
    if (has_dados && outline.dados.kind != Place::Kind::Map) throw UserError(BACKUP_INCOMPATIBLE);
    const auto& spans = has_dados ? outline.dados_tables : outline.top_tables;

    std::optional<std::size_t> months_map;
    for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
      const std::string_view name = BACKUP_TABLES[k];
      const Place& s = spans[k];
      if (s.kind == Place::Kind::Missing && may_be_missing(name)) continue;
      // A missing table that may not be missing also runs through to the refusal at the end of
      // this chain.
      if (s.kind == Place::Kind::List)
        at_[k] = s.at;
      else if (name == "meses" && s.kind == Place::Kind::Map)
        months_map = k;
      else
        throw UserError(BACKUP_INCOMPATIBLE);
    }
    if (months_map) {  // older files' month map: small, read as a document
      months_ = months_from_map(parse_json_value(text, spans[*months_map].at));
      months_table_ = *months_map;
    }
  }

  void read_table(std::size_t table, BackupRowSink& sink) override {
    // months_table_ stays at TABLE_COUNT, which no table index equals, unless the months came as a
    // map.
    if (table == months_table_) {
      read_list(months_, BACKUP_TABLES[table], sink);
    } else if (at_[table] != std::string_view::npos) {
      TextListReader rows(BACKUP_TABLES[table], sink);
      read_json_value(text_, at_[table], rows);
    }
  }

 private:
  // A view only: the text must stay alive and unchanged until the last read_table, as at_ holds
  // offsets into it.
  std::string_view text_;
  std::array<std::size_t, TABLE_COUNT> at_ = filled(std::string_view::npos);
  std::size_t months_table_ = TABLE_COUNT;
  ordered_json months_;

  // npos marks an absent table. The zeros of a plain {} could not, since 0 is an offset like any
  // other.
  static std::array<std::size_t, TABLE_COUNT> filled(std::size_t v) {
    std::array<std::size_t, TABLE_COUNT> a;
    a.fill(v);
    return a;
  }
};

}  // namespace

std::string backup_row_label(std::string_view table, std::size_t n) {
  std::string out = "registro ";
  out += std::to_string(n);
  out += " de \"";
  out += table;
  out += '"';
  return out;
}

// ---- the text ----

BackupTextWriter::BackupTextWriter(std::string& out, std::string_view generated_at) : out_(out) {
  // Leaves the "dados" map open for the tables; finish() closes it. Line breaks are indented by
  // level: 1 for top members, 2 for tables, 3 for rows, 4 for fields.
  out_ += '{';
  append_json_newline(out_, 1);
  out_ += "\"tipo\": ";
  append_json_string(out_, BACKUP_KIND);
  out_ += ',';
  append_json_newline(out_, 1);
  out_ += "\"versao\": ";
  append_json_integer(out_, BACKUP_VERSION);
  out_ += ',';
  append_json_newline(out_, 1);
  out_ += "\"geradoEm\": ";
  append_json_string(out_, generated_at);
  out_ += ',';
  append_json_newline(out_, 1);
  out_ += "\"dados\": {";
}

// Continues a text whose head and first tables are written elsewhere: no head is added, and with
// first above 0 the next begin_table starts with a comma.
BackupTextWriter::BackupTextWriter(std::string& out, std::size_t first) : out_(out), tables_(first) {}

void BackupTextWriter::finish() {
  append_json_newline(out_, 1);
  out_ += '}';
  append_json_newline(out_, 0);
  out_ += '}';
}

// A size estimate for one row without its values. A single column "mes" counts 5 bytes quoted, 2
// for the colon and space and 12 for separator, line break and indent; with the 16 for the row
// itself that makes 35.
std::size_t BackupTextWriter::row_layout_bytes(std::span<const std::string> columns) {
  std::size_t n = 16;
  for (const std::string& c : columns) {
    std::string key;
    append_json_string(key, c);
    n += key.size() + 2 + 12;
  }
  return n;
}

void BackupTextWriter::begin_table(std::size_t table, std::span<const std::string> columns) {
  if (tables_++) out_ += ',';
  append_json_newline(out_, 2);
  append_json_string(out_, BACKUP_TABLES[table]);
  out_ += ": ";
  // Each value's text before it, in one piece: what ends the one before (or opens the
  // row), the line break and indent, the quoted name and ": ".
  keys_.clear();
  // For columns a and b the pieces open with { and a comma respectively, so each value later costs
  // one append and no escaping of its name.
  for (const std::string& c : columns) {
    std::string key(1, keys_.empty() ? '{' : ',');
    append_json_newline(key, 4);
    append_json_string(key, c);
    key += ": ";
    keys_.push_back(std::move(key));
  }
  rows_ = 0;
}

void BackupTextWriter::begin_row() {
  // The list's bracket is written by its first row, so end_table must write both brackets when no
  // row came.
  out_ += rows_++ ? ',' : '[';
  append_json_newline(out_, 3);
  value_ = 0;
}

// Values carry no column name; their order alone matches them to columns. A row may give at most
// one value per column.
void BackupTextWriter::next_value() { out_ += keys_[value_++]; }

void BackupTextWriter::null_value() {
  next_value();
  out_ += "null";
}
void BackupTextWriter::int_value(std::int64_t n) {
  next_value();
  append_json_integer(out_, n);
}
void BackupTextWriter::real_value(double x) {
  next_value();
  append_json_real(out_, x);
}
void BackupTextWriter::text_value(std::string_view s) {
  next_value();
  append_json_string(out_, s);
}

void BackupTextWriter::end_row() {
  // The opening brace is part of the first column's piece, so a row without values has not written
  // it yet.
  if (value_ == 0) {
    out_ += "{}";
    return;
  }
  append_json_newline(out_, 3);
  out_ += '}';
}

void BackupTextWriter::end_table() {
  if (rows_ == 0) {
    out_ += "[]";
    return;
  }
  append_json_newline(out_, 2);
  out_ += ']';
}

BackupTextOutline outline_backup_text(std::string_view text) {
  BackupTextOutline out;
  Outline notes(out);
  // Goes through the whole text, so malformed JSON anywhere in it throws here, before rows are
  // read.
  read_json_text(text, notes);
  return out;
}

// The outline must come from this same text, since its offsets are used as they stand.
std::unique_ptr<BackupRows> read_backup_text(std::string_view text,
                                             const BackupTextOutline& outline) {
  return std::make_unique<TextRows>(text, outline);
}

std::unique_ptr<BackupRows> read_backup_text(std::string_view text) {
  return read_backup_text(text, outline_backup_text(text));
}

// ---- rows read before the outline ----

namespace {

// The text of a JSON string value, copied.
class StringText final : public JsonEvents {
 public:
  std::string text;
  void null_value() override {}
  void bool_value(bool) override {}
  void int_value(std::int64_t) override {}
  void real_value(double) override {}
  void string_value(std::string_view s) override { text.assign(s); }
  void begin_object(std::size_t) override {}
  void key(std::string_view) override {}
  void end_object(std::size_t) override {}
  void begin_array(std::size_t) override {}
  void end_array(std::size_t) override {}
};

}  // namespace

BackupTextAsWritten::BackupTextAsWritten(std::string_view text) : text_(text) {
  s_.at.fill(std::string_view::npos);
}

// ahead is how many bytes past its start a step first waits for. It is at least 1, as 0 would ask
// for nothing beyond the current position.
BackupTextAsWritten::BackupTextAsWritten(ArrivingText& text, std::size_t ahead)
    : arriving_(&text), ahead_(std::max<std::size_t>(ahead, 1)), whole_(false) {
  s_.at.fill(std::string_view::npos);
}

// A value that ends exactly where the arrived text ends may be cut short: 12 may be the start of
// 123. Throwing makes step() wait for more and read it again.
void BackupTextAsWritten::not_at_end() const {
  if (!whole_ && s_.i >= text_.size()) throw BackupTextNotAsWritten{};
}

// The view may be replaced here, which is why positions are kept as offsets and not as pointers.
void BackupTextAsWritten::arrive(std::size_t end) {
  if (whole_ || text_.size() >= end) return;
  const ArrivingText::Arrived got = arriving_->at_least(end);
  text_ = got.text;
  whole_ = got.whole;
}

// Runs s, and on a failure that more text might cure puts the state back and tries again. So s may
// run several times: whatever it changes outside s_ must be reset at its own start. A UserError is
// not caught and passes straight on.
template <class Step>
void BackupTextAsWritten::step(Step&& s) {
  const State from = s_;
  std::size_t ahead = ahead_;
  for (;;) {
    arrive(from.i + ahead);
    try {
      s();
      return;
    } catch (const JsonTextError&) {
      // With the whole text at hand, waiting cannot help and the failure is final.
      if (whole_) throw;
    } catch (const BackupTextNotAsWritten&) {
      if (whole_) throw;
    }
    s_ = from;
    // Starting at 100 with 64 ahead and 164 bytes arrived, the next try waits for 128 ahead, up to
    // 228. Doubling keeps the repeated reading of one long value in proportion to its length.
    ahead = 2 * std::max(ahead, text_.size() - from.i);
  }
}

void BackupTextAsWritten::skip_space() {
  while (s_.i < text_.size() && (text_[s_.i] == ' ' || text_[s_.i] == '\n' ||
                                 text_[s_.i] == '\r' || text_[s_.i] == '\t'))
    ++s_.i;
}

void BackupTextAsWritten::expect(char c) {
  skip_space();
  if (!at(c)) throw BackupTextNotAsWritten{};
  ++s_.i;
}

// Reads the comma due after an earlier member, the name and the colon, and stops at the value's
// first character. The count lives in s_, so a repeated step expects the comma just as the first
// try did.
std::string BackupTextAsWritten::member() {
  if (s_.members++ > 0) expect(',');
  skip_space();
  if (!at('"')) throw BackupTextNotAsWritten{};
  StringText key;
  s_.i = read_json_value(text_, s_.i, key);
  expect(':');
  skip_space();
  return std::move(key.text);
}

// Skips the members before "dados" and stops just inside its map. The count restarts because the
// first member of the inner map has no comma before it.
void BackupTextAsWritten::enter() {
  step([&] {
    expect('{');
    IgnoredJsonEvents ignored;
    for (;;) {
      skip_space();
      if (at('}')) throw BackupTextNotAsWritten{};  // no "dados"
      if (member() == "dados") break;
      s_.i = read_json_value(text_, s_.i, ignored);
      not_at_end();
    }
    if (!at('{')) throw BackupTextNotAsWritten{};
    s_.dados_at = s_.i++;
    s_.members = 0;
    s_.inside = true;
  });
}

void BackupTextAsWritten::read_table(std::size_t table, BackupRowSink& sink) {
  // Tables must be asked for in index order, each once, because the text is read forwards only.
  if (table != s_.next) throw BackupTextNotAsWritten{};
  if (!s_.inside) enter();
  IgnoredJsonEvents ignored;
  for (;;) {
    enum { Other, Ended, Found } seen = Other;
    step([&] {
      seen = Other;
      skip_space();
      // The closing brace is not stepped over, so a later table that is asked for meets the same
      // end.
      if (at('}')) {
        // The map ends without it.
        if (!may_be_missing(BACKUP_TABLES[table])) throw BackupTextNotAsWritten{};
        seen = Ended;
        return;
      }
      const auto t = backup_table_index(member());
      if (!t) {
        s_.i = read_json_value(text_, s_.i, ignored);
        not_at_end();
        return;
      }
      // Another table first, or one again.
      if (*t != table || !at('[')) throw BackupTextNotAsWritten{};
      // The list is left to read_list, outside this step: a retry here would otherwise hand rows
      // already delivered to the sink again.
      seen = Found;
    });
    if (seen == Ended) break;
    if (seen == Found) {
      read_list(table, sink);
      break;
    }
  }
  ++s_.next;
}

// The list at i, element by element, so that a step waits only for its own element.
void BackupTextAsWritten::read_list(std::size_t table, BackupRowSink& sink) {
  s_.at[table] = s_.i;
  TextListReader rows(BACKUP_TABLES[table], sink);
  // Elements are read one by one and the brackets by hand, so the reader is told of the list's
  // start to bring it to depth 1.
  rows.begin_array(s_.i++);
  char c = 0;
  // What follows the spaces at i; a step that meets the end of what has arrived waits.
  auto next = [&] {
    skip_space();
    if (s_.i >= text_.size()) throw BackupTextNotAsWritten{};
    c = text_[s_.i];
  };
  step(next);
  if (c != ']') {
    for (;;) {
      // Rows completed before this element. If row 2 is cut off, each retry restarts with n = 1,
      // and the row still ends as number 2.
      const std::size_t n = rows.rows();
      step([&] {
        rows.restart_row(n);
        skip_space();
        // Anything but a map is refused as it begins, and where it ends (a number) may not
        // have arrived yet: it is read once the text is whole.
        if (!whole_ && !at('{')) throw BackupTextNotAsWritten{};
        // A map's last event ends the row, so nothing may fail after it.
        s_.i = read_json_value(text_, s_.i, rows);
      });
      step(next);
      if (c == ']') break;
      if (c != ',') throw BackupTextNotAsWritten{};
      ++s_.i;
    }
  }
  rows.end_array(++s_.i);
}

// This reader takes the first "dados" it meets and does not look past the tables it needs, while
// the outline keeps the last of any repeated name. With two "dados" maps the offsets differ and
// the answer is false, so the rows read must not be taken for the backup's.
bool BackupTextAsWritten::as_outlined(const BackupTextOutline& outline,
                                      std::string_view text) const {
  // Read from these very bytes: the text the outline is of, or what had arrived of it.
  if (text_.data() != text.data() || text_.size() > text.size()) return false;
  if (s_.next != TABLE_COUNT || !outline.top_is_map || outline.dados.kind != Place::Kind::Map ||
      outline.dados.at != s_.dados_at)
    return false;
  for (std::size_t k = 0; k < TABLE_COUNT; ++k) {
    const Place& p = outline.dados_tables[k];
    // A table not found here must be missing in the outline as well; one that was read must be a
    // list at the same offset.
    if (s_.at[k] == std::string_view::npos ? p.kind != Place::Kind::Missing
                                           : p.kind != Place::Kind::List || p.at != s_.at[k])
      return false;
  }
  return true;
}

// ---- the document ----

BackupDocumentWriter::BackupDocumentWriter(std::string_view generated_at)
    : doc_(ordered_json::object()) {
  // The same members in the same order as BackupTextWriter writes them; ordered_json keeps
  // insertion order.
  doc_["tipo"] = BACKUP_KIND;
  doc_["versao"] = BACKUP_VERSION;
  doc_["geradoEm"] = generated_at;
  doc_["dados"] = ordered_json::object();
}

// Moves the document out, so it is the last call on a writer.
ordered_json BackupDocumentWriter::take() { return std::move(doc_); }

void BackupDocumentWriter::begin_table(std::size_t table,
                                       std::span<const std::string> columns) {
  table_ = table;
  // Copied, so the caller's names need not outlive this call.
  columns_.assign(columns.begin(), columns.end());
  rows_ = ordered_json::array();
}

void BackupDocumentWriter::begin_row() {
  row_ = ordered_json::object();
  value_ = 0;
}

void BackupDocumentWriter::put(ordered_json v) { row_[columns_[value_++]] = std::move(v); }
void BackupDocumentWriter::null_value() { put(nullptr); }
void BackupDocumentWriter::int_value(std::int64_t n) { put(n); }
void BackupDocumentWriter::real_value(double x) { put(x); }
void BackupDocumentWriter::text_value(std::string_view s) { put(std::string(s)); }
void BackupDocumentWriter::end_row() { rows_.push_back(std::move(row_)); }
void BackupDocumentWriter::end_table() {
  // The table enters the document only here; one without rows is stored as an empty list, matching
  // the [] of the text form.
  doc_["dados"][std::string(BACKUP_TABLES[table_])] = std::move(rows_);
}

// The shape of the document is checked in this call; single rows are checked only as read_table
// reaches them.
std::unique_ptr<BackupRows> read_backup_document(const ordered_json& raw) {
  return std::make_unique<DocumentRows>(raw);
}

}  // namespace valtemo
