#pragma once
// The full backup as a file format: the document's shape ("tipo", "versao", "geradoEm" and
// "dados" with one list of rows per table), its JSON text, and which shapes a restore
// takes. Rows travel as a stream of named values in both directions, so this unit knows
// nothing of where they come from or go to; the document form itself (a JSON tree) is in
// backup_document.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valtemo {

inline constexpr std::string_view BACKUP_KIND = "VALTEMO_BACKUP_COMPLETO";
inline constexpr int BACKUP_VERSION = 2;

// Order of the data part and of a restore's insertions; deletions run it backwards.
inline constexpr std::array<std::string_view, 7> BACKUP_TABLES = {
    "categorias", "cartoes", "contas", "meses", "lancamentos", "ajustes_contas", "baixas"};

// Where a table stands in BACKUP_TABLES.
constexpr std::optional<std::size_t> backup_table_index(std::string_view name) {
  for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k)
    if (BACKUP_TABLES[k] == name) return k;
  return std::nullopt;
}

// The refusal of a backup whose shape or values the ledger cannot take.
inline constexpr const char* BACKUP_INCOMPATIBLE = "Backup incompatível.";

// How messages name a row: "registro 2 de "categorias"" (n counts from 1).
std::string backup_row_label(std::string_view table, std::size_t n);

// ---- writing ----

// What a backup is written from: each table of BACKUP_TABLES in order, each row's values
// in the order of the columns its table was begun with.
class BackupRowsOut {
 public:
  virtual ~BackupRowsOut() = default;
  virtual void begin_table(std::size_t table, std::span<const std::string> columns) = 0;
  virtual void begin_row() = 0;
  virtual void null_value() = 0;
  virtual void int_value(std::int64_t n) = 0;
  virtual void real_value(double x) = 0;
  virtual void text_value(std::string_view s) = 0;  // JsonTextError when it is not UTF-8
  virtual void end_row() = 0;
  virtual void end_table() = 0;
};

// The backup's JSON text as backup_to_json_text writes the document, appended to `out`.
class BackupTextWriter final : public BackupRowsOut {
 public:
  BackupTextWriter(std::string& out, std::string_view generated_at);
  // A text written in parts: the tables from BACKUP_TABLES[first] on, as a writer of the
  // whole text writes them after the tables before. No finish().
  BackupTextWriter(std::string& out, std::size_t first);
  // Closes the document; call once, after the last table.
  void finish();

  // Bytes one row of these columns takes besides its values, for sizing the text ahead.
  static std::size_t row_layout_bytes(std::span<const std::string> columns);

  void begin_table(std::size_t table, std::span<const std::string> columns) override;
  void begin_row() override;
  void null_value() override;
  void int_value(std::int64_t n) override;
  void real_value(double x) override;
  void text_value(std::string_view s) override;
  void end_row() override;
  void end_table() override;

 private:
  void next_value();

  std::string& out_;
  std::vector<std::string> keys_;  // each column's text before its value
  std::size_t tables_ = 0, rows_ = 0, value_ = 0;
};

// ---- reading ----

// One value of a row as a backup holds it. A boolean reads as the integer 0 or 1; a list,
// a map or an integer beyond 64 bits is Unfit: no column can hold it.
struct BackupField {
  enum class Kind : unsigned char { Null, Int, Real, Text, Unfit };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  double d = 0;
  std::string text;  // keeps its capacity from row to row

  void set_null() { kind = Kind::Null; }
  void set_int(std::int64_t v) {
    kind = Kind::Int;
    i = v;
  }
  void set_real(double v) {
    kind = Kind::Real;
    d = v;
  }
  void set_text(std::string_view s) {
    kind = Kind::Text;
    text.assign(s);
  }
  void set_unfit() { kind = Kind::Unfit; }
};

// What a backup's rows are read into, one table at a time.
class BackupRowSink {
 public:
  virtual ~BackupRowSink() = default;
  // A row begins; after a row begun and never ended, the same row begins anew.
  virtual void begin_row() = 0;
  // Where the value of the row's member `key` goes, or nullptr to drop it. Called for each
  // member in the row's order, a repeated key again (its last value is the one left).
  virtual BackupField* field(std::string_view key) = 0;
  // n counts the table's rows from 1.
  virtual void end_row(std::size_t n) = 0;
};

// A backup whose shape was taken: the data part is a map (the whole document's "dados", or
// the document itself when it has none) holding a list under each table name, a months map
// under "meses" instead being given as month rows, and "ajustes_contas" and "baixas" allowed
// to be missing. Its rows are read table by table, each as often as asked.
//
// Refusals while reading rows: a list element that is not a map ("o registro N de ... não é
// um objeto"), and whatever the sink throws.
class BackupRows {
 public:
  virtual ~BackupRows() = default;
  // The rows of BACKUP_TABLES[table], in order; none for a table the backup leaves out.
  virtual void read_table(std::size_t table, BackupRowSink& sink) = 0;
};

// What the one reading that checks a backup's text as JSON notes of it: the kind and place
// (byte offset) of the top value, of "dados" and of the seven tables at the top and inside
// the last "dados". For a repeated key, its last value.
struct BackupTextOutline {
  struct Place {
    enum class Kind : unsigned char { Missing, Map, List, Other } kind = Kind::Missing;
    std::size_t at = 0;
  };
  bool top_is_map = false;
  Place dados;
  std::array<Place, BACKUP_TABLES.size()> top_tables, dados_tables;
};

// The whole text read once: JsonTextError as parse_json_text for a text that is not JSON,
// and nothing else refused.
BackupTextOutline outline_backup_text(std::string_view text);

// A backup's JSON text whose outline outline_backup_text gave: its shape is taken here
// (UserError BACKUP_INCOMPATIBLE, or the months map's own UserError), without reading the
// text again. The rows are then read straight from the text, each table's list once per
// read_table, and the text must outlive the result. Outcomes and errors are those of
// read_backup_document(parse_json_text(text)).
std::unique_ptr<BackupRows> read_backup_text(std::string_view text,
                                             const BackupTextOutline& outline);
// Both steps.
std::unique_ptr<BackupRows> read_backup_text(std::string_view text);

// A text that is still arriving, front to back.
class ArrivingText {
 public:
  struct Arrived {
    std::string_view text;  // every byte arrived so far
    bool whole;             // and nothing more is to come
  };
  virtual ~ArrivingText() = default;
  // Waits until at least `end` bytes have arrived, or all of them. Throws
  // BackupTextNotAsWritten once the text will not arrive whole.
  virtual Arrived at_least(std::size_t end) = 0;
};

// A backup's rows read from its text before the text has been checked and outlined, for a
// text shaped as this program writes it: the top value a map with a "dados" map that holds
// the tables' lists in the order of BACKUP_TABLES (those that may be missing left out). On
// a text shaped any other way read_table throws BackupTextNotAsWritten, and on one that is
// no JSON it may throw JsonTextError; the rows already read are then to be dropped. Once
// the outline is known, as_outlined tells whether the rows read were exactly those
// read_backup_text(text, outline) gives. The text must outlive it.
//
// From an ArrivingText the rows are read while the text still arrives; each step waits only
// for the bytes it reads.
struct BackupTextNotAsWritten {};
class BackupTextAsWritten final : public BackupRows {
 public:
  explicit BackupTextAsWritten(std::string_view text);
  // ahead: how far past a step's start the text is waited for before the step is tried.
  explicit BackupTextAsWritten(ArrivingText& text, std::size_t ahead = std::size_t(1) << 20);
  // Tables only in the order of BACKUP_TABLES, each once.
  void read_table(std::size_t table, BackupRowSink& sink) override;
  // text: the whole text the outline is of, which the rows must have been read from.
  bool as_outlined(const BackupTextOutline& outline, std::string_view text) const;

 private:
  // Where the reading stands: what a step that found the text cut short goes back to.
  struct State {
    std::size_t i = 0, members = 0, next = 0, dados_at = std::string_view::npos;
    bool inside = false;  // i is inside the "dados" map
    std::array<std::size_t, BACKUP_TABLES.size()> at;
  };

  // Runs one step of the reading. On a text still arriving, a step that fails may have met
  // its end before its own: it is run again from where it began, once twice as much of the
  // text past that point has arrived, until the text is whole.
  template <class Step>
  void step(Step&& s);
  void arrive(std::size_t end);
  // A value read up to the end of what has arrived may go on past it (a number).
  void not_at_end() const;
  void enter();
  void read_list(std::size_t table, BackupRowSink& sink);
  void skip_space();
  void expect(char c);
  bool at(char c) const { return s_.i < text_.size() && text_[s_.i] == c; }
  // The member at i (after the comma before it, when it is not the first) up to its value:
  // its key; members counts it.
  std::string member();

  ArrivingText* arriving_ = nullptr;
  std::size_t ahead_ = 0;
  std::string_view text_;
  bool whole_ = true;
  State s_;
};

}  // namespace valtemo
