// Store::restore_text on any text: it either takes the whole text or throws and leaves
// every row as it was. It also reads a text exactly as the document path reads the same
// text parsed (same outcome, same message, same rows), and what it restored backs up into
// a text that restores to the same rows again. Rows read before the text's outline is known,
// as a restore beside its check reads them, are given up or are the outlined rows.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/backup_format.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/store.h"
#include "core/store_backup.h"

namespace {

namespace fs = std::filesystem;
using namespace valtemo;

[[noreturn]] void fault(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** restore_text: %s\n%s\n", what, detail.c_str());
  std::abort();
}

fs::path scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "valtemo-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fault("no scratch folder");
  return pattern;
}

// Two stores on files of their own, one per restore path, both on the same first-start
// data. One pair serves the whole process; a restore that succeeded is undone by
// restoring the first-start text again.
struct Stores {
  fs::path dir = scratch_folder();
  Store text{dir / "text.sqlite3"};
  Store doc{dir / "doc.sqlite3"};
  std::string baseline;

  Stores() {
    // Durability is not under test: no sync per transaction.
    for (Store* s : {&text, &doc}) s->con().exec("PRAGMA synchronous=OFF");
    baseline = text.backup_text();
    doc.restore_text(baseline);
  }
  ~Stores() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Stores& stores() {
  static Stores s;
  return s;
}

// The rows of a backup text: everything from the data part on ("geradoEm" comes before).
std::string rows_of(const std::string& backup) {
  const auto at = backup.find("\"dados\"");
  if (at == std::string::npos) fault("a backup text without its data part", backup);
  return backup.substr(at);
}

bool is_hex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Ids the restore made for rows that had none differ between two restores: each quoted
// 16-hex-digit text that the input does not hold is masked.
std::string mask_new_ids(std::string rows, std::string_view input) {
  for (std::size_t at = rows.find('"'); at != std::string::npos && at + 17 < rows.size();
       at = rows.find('"', at + 1)) {
    std::string_view id(rows.data() + at + 1, 16);
    if (rows[at + 17] == '"' && is_hex16(id) && input.find(id) == std::string_view::npos)
      rows.replace(at + 1, 16, std::string(16, '*'));
  }
  return rows;
}

struct Outcome {
  bool ok = true;
  std::string kind, message;
};

template <class F>
Outcome attempt(F f) {
  Outcome o;
  try {
    f();
  } catch (const JsonTextError& e) {
    o = {false, "JsonTextError", e.what()};
  } catch (const UserError& e) {
    o = {false, "UserError", e.what()};
  } catch (const std::exception& e) {
    o = {false, typeid(e).name(), e.what()};
  }
  if (!o.ok) {
    // Shown to the user as it is: it must be text.
    std::string quoted;
    try {
      append_json_string(quoted, o.message);
    } catch (const JsonTextError&) {
      fault("an error message that is not UTF-8", o.kind);
    }
  }
  return o;
}

// After a refusal: no transaction left open and every row as before.
void unchanged(Store& s, const std::string& before, const Outcome& o, const char* path) {
  if (sqlite3_get_autocommit(s.con().getHandle()) == 0)
    fault("a refused restore left its transaction open", path);
  if (rows_of(s.backup_text()) != before)
    fault("a refused restore changed rows", std::string(path) + ": " + o.kind + ": " + o.message);
}

// Every row a reading hands over, each member with its value, as one text.
class Recorder final : public BackupRowSink {
 public:
  std::string rows;
  void begin_row() override { fields_.clear(); }
  BackupField* field(std::string_view key) override {
    fields_.emplace_back(std::string(key), BackupField());
    return &fields_.back().second;
  }
  void end_row(std::size_t n) override {
    rows += std::to_string(n) + ":";
    for (const auto& [k, f] : fields_)
      rows += ' ' + k + '=' + std::to_string(static_cast<int>(f.kind)) + '/' + std::to_string(f.i) +
              '/' + std::to_string(f.d) + '/' + f.text;
    rows += '\n';
  }

 private:
  std::vector<std::pair<std::string, BackupField>> fields_;
};

std::string every_row(BackupRows& rows) {
  std::string out;
  for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k) {
    Recorder r;
    rows.read_table(k, r);
    out += std::string(BACKUP_TABLES[k]) + ":\n" + r.rows;
  }
  return out;
}

// A text that arrives exactly as far as it is waited for.
class Arriving final : public ArrivingText {
 public:
  explicit Arriving(std::string_view text) : text_(text) {}
  Arrived at_least(std::size_t end) override {
    if (end >= text_.size()) return {text_, true};
    return {text_.substr(0, end), false};
  }

 private:
  std::string_view text_;
};

// The rows of every table, or how the reading ended.
std::string outcome_of(BackupRows& rows) {
  try {
    return every_row(rows);
  } catch (const BackupTextNotAsWritten&) {
    return "given up";
  } catch (const JsonTextError&) {
    return "no JSON";
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
}

void read_as_written(std::string_view input) {
  BackupTextAsWritten walk(input);
  const std::string walked = outcome_of(walk);
  // Read while it arrives, however far each step waits, it reads as it does whole.
  for (std::size_t ahead : {1, 5, 64}) {
    Arriving arriving(input);
    BackupTextAsWritten piecewise(arriving, ahead);
    if (outcome_of(piecewise) != walked) fault("a text read as it arrives reads otherwise whole");
  }
  // Given up, no JSON or refused: the rows of a table name come first otherwise.
  if (walked.find(':') == std::string::npos || walked.rfind("refused: ", 0) == 0) return;
  BackupTextOutline outline;
  try {
    outline = outline_backup_text(input);
  } catch (const JsonTextError&) {
    return;  // the check refuses it
  }
  if (!walk.as_outlined(outline, input)) return;
  std::string outlined;
  try {
    outlined = every_row(*read_backup_text(input, outline));
  } catch (const std::exception& e) {
    fault("rows read as written that the outlined reading refuses", e.what());
  }
  if (walked != outlined) fault("rows read as written differ from the outlined rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Stores& s = stores();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string before = rows_of(s.baseline);

  read_as_written(input);
  const Outcome by_text = attempt([&] { s.text.restore_text(input); });
  const Outcome by_doc = attempt([&] { restore_document(s.doc, parse_json_text(input)); });

  if (!by_text.ok) unchanged(s.text, before, by_text, "text");
  if (!by_doc.ok) unchanged(s.doc, before, by_doc, "document");
  if (by_text.ok != by_doc.ok || by_text.kind != by_doc.kind ||
      by_text.message != by_doc.message)
    fault("the text and document paths disagree",
          "text: " + (by_text.ok ? std::string("ok") : by_text.kind + ": " + by_text.message) +
              "\ndocument: " +
              (by_doc.ok ? std::string("ok") : by_doc.kind + ": " + by_doc.message));

  if (by_text.ok) {
    const std::string backup = s.text.backup_text();
    const std::string rows = rows_of(backup);
    if (mask_new_ids(rows, input) != mask_new_ids(rows_of(s.doc.backup_text()), input))
      fault("the text and document paths restored different rows");
    // What was restored is a ledger: its own backup must restore to the same rows.
    const Outcome again = attempt([&] { s.text.restore_text(backup); });
    if (!again.ok) fault("a backup of restored rows is refused", again.kind + ": " + again.message);
    if (rows_of(s.text.backup_text()) != rows)
      fault("a backup of restored rows restores to other rows");
  }
  if (by_text.ok) s.text.restore_text(s.baseline);
  if (by_doc.ok) s.doc.restore_text(s.baseline);
  return 0;
}
