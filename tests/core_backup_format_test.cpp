// The backup format on its own: no store and no database, only rows streamed in and out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/backup_document.h"
#include "core/backup_format.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace valtemo {
namespace {

using nlohmann::ordered_json;

// Each row as the sink is left holding it: members in the order first named, each with its
// last value; keys starting with "x" are dropped, as a store drops keys that are no column.
class Recorder final : public BackupRowSink {
 public:
  std::vector<std::string> rows;

  void begin_row() override { fields_.clear(); }
  BackupField* field(std::string_view key) override {
    if (key.substr(0, 1) == "x") return nullptr;
    for (auto& [k, f] : fields_)
      if (k == key) return &f;
    return &fields_.emplace_back(std::string(key), BackupField()).second;
  }
  void end_row(std::size_t n) override {
    std::string r = std::to_string(n) + ":";
    for (const auto& [k, f] : fields_) {
      r += ' ' + k + '=';
      switch (f.kind) {
        case BackupField::Kind::Null: r += "null"; break;
        case BackupField::Kind::Int: r += 'i' + std::to_string(f.i); break;
        case BackupField::Kind::Real:
          r += std::isnan(f.d) ? std::string("rNaN") : 'r' + std::to_string(f.d);
          break;
        case BackupField::Kind::Text: r += "t'" + f.text + "'"; break;
        case BackupField::Kind::Unfit: r += "unfit"; break;
      }
    }
    rows.push_back(std::move(r));
  }

 private:
  std::vector<std::pair<std::string, BackupField>> fields_;
};

std::vector<std::string> every_row(BackupRows& backup) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k) {
    Recorder r;
    backup.read_table(k, r);
    out.push_back(std::string(BACKUP_TABLES[k]) + ":");
    out.insert(out.end(), r.rows.begin(), r.rows.end());
  }
  return out;
}

// A bare data part with the given list of entries (the other tables empty) and months.
std::string data(const std::string& entries, const std::string& months = "[]") {
  return R"({"categorias": [], "cartoes": [], "contas": [], "meses": )" + months +
         R"(, "lancamentos": )" + entries + "}";
}

std::vector<std::string> entries_of(const std::vector<std::string>& rows) {
  auto at = std::find(rows.begin(), rows.end(), "lancamentos:");
  if (at == rows.end()) return {};
  return {at + 1, std::find(at, rows.end(), "ajustes_contas:")};
}

TEST(BackupFormat, BothReadersHandTheSinkTheSameRows) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;  // the rows the sink holds for lancamentos
  };
  const Case cases[] = {
      {"valores de cada tipo",
       "{\"dados\": " + data(R"([{"id": "l", "b": true, "n": null, "r": 1.5, "w": NaN,
                                 "i": -3, "l": [1, {"a": 2}], "m": {"x": [3]}}])") + "}",
       {"1: id=t'l' b=i1 n=null r=r1.500000 w=rNaN i=i-3 l=unfit m=unfit"}},
      {"chave repetida e chaves descartadas",
       data(R"([{"a": 1, "x1": 2, "a": "dois", "b": [], "b": 3}, {}])"),
       {"1: a=t'dois' b=i3", "2:"}},
      {"sem ajustes nem baixas, e outras chaves", "{\"outra\": 1, \"dados\": " +
           data(R"([{"id": "a"}])") + ", \"lancamentos\": 5}",
       {"1: id=t'a'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_text = every_row(*read_backup_text(c.text));
    const ordered_json doc = parse_json_text(c.text);
    EXPECT_EQ(every_row(*read_backup_document(doc)), from_text);
    EXPECT_EQ(entries_of(from_text), c.entries);
  }
  // The months map becomes rows that begin with their key.
  const std::string months =
      data("[]", R"({"2026-09": {"fechado": 1, "x": 0}, "2026-10": {}})");
  const auto rows = every_row(*read_backup_text(months));
  EXPECT_EQ(every_row(*read_backup_document(parse_json_text(months))), rows);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "1: mes=t'2026-09' fechado=i1"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "2: mes=t'2026-10'"), rows.end());
}

TEST(BackupFormat, AnElementThatIsNoMapStopsBothReadersWithItsNumber) {
  const std::string text = data(R"([{"id": "l"}, 7])");
  const ordered_json doc = parse_json_text(text);
  for (bool from_text : {true, false}) {
    SCOPED_TRACE(from_text);
    auto backup = from_text ? read_backup_text(text) : read_backup_document(doc);
    Recorder r;
    try {
      backup->read_table(4, r);
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(),
                   "Backup incompatível: o registro 2 de \"lancamentos\" não é um objeto.");
    }
    EXPECT_EQ(r.rows, std::vector<std::string>{"1: id=t'l'"});
  }
}

// Both writers, fed one stream, give the same text: the document's text is the format.
TEST(BackupFormat, TheTextWriterWritesWhatTheDocumentWriterBuilds) {
  auto feed = [](BackupRowsOut& out) {
    const std::vector<std::string> columns = {"id", "nome", "valor", "n", "vazio"};
    const std::vector<std::string> none;
    for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k) {
      if (k == 2) {  // a table with no columns: its rows are empty maps
        out.begin_table(k, none);
        out.begin_row();
        out.end_row();
        out.end_table();
        continue;
      }
      out.begin_table(k, columns);
      for (std::size_t r = 0; r < k % 3; ++r) {  // some tables empty
        out.begin_row();
        out.text_value("id" + std::to_string(r));
        out.text_value("Alimentação 🍔 \"x\"\n");
        out.real_value(r ? std::numeric_limits<double>::quiet_NaN() : 1000.0);
        out.int_value(-static_cast<std::int64_t>(r));
        out.null_value();
        out.end_row();
      }
      out.end_table();
    }
  };
  std::string text;
  BackupTextWriter writer(text, "2026-09-25T14:03:07.123456");
  feed(writer);
  writer.finish();
  BackupDocumentWriter doc("2026-09-25T14:03:07.123456");
  feed(doc);
  const ordered_json d = doc.take();
  EXPECT_EQ(text, backup_to_json_text(d));
  EXPECT_EQ(d["tipo"], "VALTEMO_BACKUP_COMPLETO");
  EXPECT_EQ(d["versao"], 2);
  EXPECT_TRUE(d["dados"]["categorias"].empty());
  EXPECT_EQ(d["dados"]["contas"], ordered_json::parse("[{}]"));
}

// Rows read before the text's outline is known are the outlined rows for a text shaped as
// the writer writes it; a text shaped any other way is given up, during the reading or
// once the outline shows the rows were not the text's.
TEST(BackupFormat, RowsReadAsWrittenAreTheOutlinedRowsOrAreGivenUp) {
  std::string written;
  {
    BackupTextWriter writer(written, "2026-09-25T14:03:07.123456");
    const std::vector<std::string> columns = {"id", "nome"};
    for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k) {
      writer.begin_table(k, columns);
      for (std::size_t r = 0; r < k % 3; ++r) {
        writer.begin_row();
        writer.text_value("id" + std::to_string(k) + "-" + std::to_string(r));
        writer.text_value("Alimentação 🍔 \"x\"\n");
        writer.end_row();
      }
      writer.end_table();
    }
    writer.finish();
  }
  const std::string lists = R"("cartoes": [], "contas": [], "meses": [], "lancamentos": [{"id": "l"}])";
  enum Outcome { Taken, GivenUpReading, GivenUpOutlined };
  const struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"o texto do programa", written, Taken},
      {"sem ajustes nem baixas, com outros membros e quebras CRLF",
       "{\"tipo\": 1,\r\n \"dados\": {\"x\": {\"categorias\": []}, \"categorias\": [{\"id\": \"c\"}],\t" +
           lists + ", \"y\": 2}, \"lancamentos\": 5}",
       Taken},
      {"dados repetido", "{\"dados\": {\"categorias\": [], " + lists + "}, \"dados\": {\"categorias\": [], " +
           lists + "}}",
       GivenUpOutlined},
      {"tabela repetida antes das que faltam", "{\"dados\": {\"categorias\": [], " + lists + R"(, "categorias": [{}]}})",
       GivenUpReading},
      {"a última tabela repetida", "{\"dados\": {\"categorias\": [], " + lists +
           R"(, "ajustes_contas": [], "baixas": [], "baixas": [{}]}})",
       GivenUpOutlined},
      {"tabelas fora de ordem", "{\"dados\": {\"cartoes\": [], \"categorias\": [], " + lists + "}}",
       GivenUpReading},
      {"meses como mapa", R"({"dados": {"categorias": [], "cartoes": [], "contas": [], "meses": {}, "lancamentos": []}})",
       GivenUpReading},
      {"sem dados", "{\"categorias\": [], " + lists + "}", GivenUpReading},
      {"dados que não é mapa", R"({"dados": []})", GivenUpReading},
      {"falta uma tabela obrigatória", R"({"dados": {"categorias": [], "cartoes": []}})", GivenUpReading},
      {"lista no topo", "[]", GivenUpReading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupTextOutline outline = outline_backup_text(c.text);
    BackupTextAsWritten walk(c.text);
    std::vector<std::string> rows;
    try {
      rows = every_row(walk);
    } catch (const BackupTextNotAsWritten&) {
      EXPECT_EQ(c.outcome, GivenUpReading);
      continue;
    }
    EXPECT_EQ(walk.as_outlined(outline, c.text), c.outcome == Taken);
    if (c.outcome == Taken) {
      EXPECT_EQ(rows, every_row(*read_backup_text(c.text, outline)));
    }
  }
  // A text that is no JSON past the tables is read as written: the check refuses it.
  const std::string cut = written.substr(0, written.size() - 1);
  BackupTextAsWritten walk(cut);
  EXPECT_NO_THROW(every_row(walk));
  EXPECT_THROW(outline_backup_text(cut), JsonTextError);
  // Tables only in order, each once.
  BackupTextAsWritten twice(written);
  Recorder r;
  EXPECT_THROW(twice.read_table(1, r), BackupTextNotAsWritten);
}

// A text that arrives exactly as far as it is waited for, and, past `drop`, never whole.
class Arriving final : public ArrivingText {
 public:
  explicit Arriving(std::string_view text, std::size_t drop = std::string_view::npos)
      : text_(text), drop_(drop) {}
  std::size_t asked = 0;
  Arrived at_least(std::size_t end) override {
    ++asked;
    if (end > drop_) throw BackupTextNotAsWritten{};
    if (end >= text_.size()) return {text_, true};
    return {text_.substr(0, end), false};
  }

 private:
  std::string_view text_;
  std::size_t drop_;
};

// How a reading of every table ended: its rows, or what it threw.
std::vector<std::string> outcome_of(BackupRows& rows) {
  try {
    return every_row(rows);
  } catch (const BackupTextNotAsWritten&) {
    return {"given up"};
  } catch (const JsonTextError&) {
    return {"no JSON"};
  } catch (const UserError& e) {
    return {std::string("refused: ") + e.what()};
  }
}

// Read while it arrives, whatever the text and however far each step waits, the rows and
// the outcome are those of the text read whole: a step that meets the end of what has
// arrived is run again once more has.
TEST(BackupFormat, RowsReadAsTheTextArrivesAreTheRowsOfTheWholeText) {
  std::string written;
  {
    BackupTextWriter writer(written, "2026-09-25T14:03:07.123456");
    const std::vector<std::string> columns = {"id", "valor", "descricao"};
    for (std::size_t k = 0; k < BACKUP_TABLES.size(); ++k) {
      writer.begin_table(k, columns);
      for (std::size_t r = 0; r < 2 + k % 3; ++r) {
        writer.begin_row();
        writer.text_value("id" + std::to_string(k) + "-" + std::to_string(r));
        writer.real_value(1234.5 * static_cast<double>(r));
        writer.text_value(r == 1 ? std::string(3000, 'x') : "Alimentação 🍔 \"x\"\n");
        writer.end_row();
      }
      writer.end_table();
    }
    writer.finish();
  }
  const std::string lists = R"("cartoes": [], "contas": [], "meses": [], "lancamentos": [{"id": "l"}])";
  const std::string cases[] = {
      written,
      written.substr(0, written.size() / 2),
      // Numbers, words and long runs of spaces where a step may end.
      "{\"tipo\": 12345, \"versao\": -1.5e3, \"x\": [true, null, NaN, -Infinity]," +
          std::string(500, ' ') + "\"dados\": {\"x\": 987654, \"categorias\": [{\"id\": 1}" +
          std::string(300, ' ') + ",\t{\"id\": 22}], \"y\": 31415, " + lists + ", \"z\": 2}}",
      "{\"dados\": {\"categorias\": [], " + lists + R"(, "categorias": [{}]}})",
      "{\"dados\": {\"categorias\": [ ], \"cartoes\": [] , " + lists + "}}",
      R"({"dados": {"categorias": [{"id": "a"} {"id": "b"}]}})",
      R"({"dados": {"categorias": [{"id": "a"},]}})",
      R"({"dados": {"categorias": [7]}})",
      R"({"dados": {"categorias": [{"id": 1},   99999999999999999999999]}})",
      R"({"dados": {"categorias": [], "cartoes": [], "contas": [], "meses": {}, "lancamentos": []}})",
      R"({"dados": {"categorias": [{"id": "\u00e7)",
      R"({"dados": 12)",
      "[]",
      "",
  };
  for (const std::string& text : cases) {
    BackupTextAsWritten whole(text);
    const std::vector<std::string> expected = outcome_of(whole);
    bool taken = false;
    if (expected.size() != 1 || expected[0] != "given up") {
      try {
        taken = whole.as_outlined(outline_backup_text(text), text);
      } catch (const JsonTextError&) {
      }
    }
    std::vector<std::size_t> aheads = {1000, 1 << 20};
    for (std::size_t a = 1; a <= 80; ++a) aheads.push_back(a);
    for (std::size_t ahead : aheads) {
      SCOPED_TRACE(text.substr(0, 60) + " / " + std::to_string(ahead));
      Arriving arriving(text);
      BackupTextAsWritten walk(arriving, ahead);
      EXPECT_EQ(outcome_of(walk), expected);
      if (taken) {
        EXPECT_TRUE(walk.as_outlined(outline_backup_text(text), text));
      }
      if (ahead < 64 && text.size() > 1000) {
        EXPECT_GT(arriving.asked, 3u);
      }
    }
  }
  // Read from other bytes than the text the outline is of: not as outlined.
  const std::string copy = written;
  BackupTextAsWritten walk(copy);
  outcome_of(walk);
  EXPECT_FALSE(walk.as_outlined(outline_backup_text(written), written));
  // A text that will not arrive whole is given up.
  Arriving dropped(written, written.size() / 2);
  BackupTextAsWritten cut(dropped, 64);
  EXPECT_THROW(every_row(cut), BackupTextNotAsWritten);
  EXPECT_GT(dropped.asked, 1u);
}

}  // namespace
}  // namespace valtemo
