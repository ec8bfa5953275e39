#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/schema.h"
#include "core/sql.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

using nlohmann::ordered_json;

namespace {

// Order of the data part and of a restore's insertions; deletions run it backwards.
constexpr std::string_view BACKUP_TABLES[] = {"categorias",  "cartoes",        "contas", "meses",
                                              "lancamentos", "ajustes_contas", "baixas"};

constexpr const char* INCOMPATIBLE = "Backup incompatível.";

ordered_json to_json(const Value& v) {
  const auto& s = v.storage();
  if (auto i = std::get_if<std::int64_t>(&s)) return *i;
  if (auto d = std::get_if<double>(&s)) return *d;
  if (auto t = std::get_if<std::string>(&s)) return *t;
  return nullptr;
}

std::string row_label(std::string_view table, std::size_t n) {
  return "registro " + std::to_string(n) + " de \"" + std::string(table) + "\"";
}

// A document value as a database value. Lists, objects and integers a 64-bit column cannot
// hold are refused: no reader of the ledger could make sense of them.
Value to_value(const ordered_json& j) {
  switch (j.type()) {
    case ordered_json::value_t::null: return Value();
    case ordered_json::value_t::boolean: return Value(j.get<bool>() ? 1 : 0);
    case ordered_json::value_t::number_integer:
      return Value(static_cast<long long>(j.get<std::int64_t>()));
    case ordered_json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw UserError(INCOMPATIBLE);
      return Value(static_cast<long long>(u));
    }
    case ordered_json::value_t::number_float: return Value(j.get<double>());
    case ordered_json::value_t::string: return Value(j.get<std::string>());
    default: throw UserError(INCOMPATIBLE);
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// fechado and fixo: an integer, a real cut toward zero, or text of a whole decimal number.
std::optional<std::int64_t> whole_number(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_real()) {
    double t = std::trunc(v.as_real());
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }
  if (!v.is_text()) return std::nullopt;
  std::string_view s = v.as_text();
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
std::string first_chars(const std::string& s, std::size_t n) {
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
void entry_defaults(Row& r, std::string_view table, std::size_t n) {
  if (!r.contains("id")) r.set("id", uid());
  if (!r.contains("parcelaAtual")) r.set("parcelaAtual", 1);
  if (!r.contains("grupoParcelamento")) r.set("grupoParcelamento", "");
  if (!r.contains("vencimento"))
    r.set("vencimento", r.contains("data") ? r.get("data") : Value(""));
  const Value& due = r.get("vencimento");
  if (!due.is_text())
    throw UserError("Backup incompatível: o " + row_label(table, n) +
                    " não traz \"vencimento\" como texto.");
  if (!r.contains("mes")) r.set("mes", first_chars(due.as_text(), 7));
  if (!r.contains("contaId")) r.set("contaId", "");
  if (!r.contains("cartaoId")) r.set("cartaoId", "");
  if (!r.contains("fixo")) r.set("fixo", 0);
  if (!r.contains("observacao")) r.set("observacao", "");
}

bool valid_month_value(const Value& v) { return v.is_text() && is_month_key(v.as_text()); }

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

void Store::restore(const ordered_json& raw) {
  if (!raw.is_object()) throw UserError(INCOMPATIBLE);
  auto dados = raw.find("dados");
  const ordered_json& part = dados != raw.end() ? *dados : raw;
  if (!part.is_object()) throw UserError(INCOMPATIBLE);

  static const ordered_json EMPTY = ordered_json::array();
  ordered_json months;  // the month rows when the document gives them as a map
  std::vector<const ordered_json*> lists;
  for (std::string_view name : BACKUP_TABLES) {
    auto it = part.find(name);
    if (it == part.end() && (name == "ajustes_contas" || name == "baixas")) {
      lists.push_back(&EMPTY);
      continue;
    }
    if (it == part.end() || !(it->is_array() || (name == "meses" && it->is_object())))
      throw UserError(INCOMPATIBLE);
    lists.push_back(&*it);
  }
  for (std::size_t k = 0; k < lists.size(); ++k)
    if (BACKUP_TABLES[k] == "meses" && lists[k]->is_object()) {
      months = months_from_map(*lists[k]);
      lists[k] = &months;
    }

  // The columns the file really has; names written into statements are the schema's own.
  std::vector<std::vector<const Column*>> columns;
  for (std::string_view name : BACKUP_TABLES) {
    const Table& t = require_table(name);
    std::vector<const Column*> cols;
    SQLite::Statement info(*con_, "PRAGMA table_info(" + std::string(t.name) + ")");
    while (info.executeStep())
      if (const Column* c = find_column(t, info.getColumn(1).getString())) cols.push_back(c);
    columns.push_back(std::move(cols));
  }

  transaction([&] {
    for (auto it = std::rbegin(BACKUP_TABLES); it != std::rend(BACKUP_TABLES); ++it)
      con_->exec("DELETE FROM " + std::string(require_table(*it).name));

    for (std::size_t k = 0; k < std::size(BACKUP_TABLES); ++k) {
      const Table& t = require_table(BACKUP_TABLES[k]);
      std::string last_sql;
      std::unique_ptr<SQLite::Statement> st;
      std::size_t n = 0;
      for (const ordered_json& doc_row : *lists[k]) {
        ++n;
        if (!doc_row.is_object())
          throw UserError("Backup incompatível: o " + row_label(t.name, n) + " não é um objeto.");
        Row r;
        for (const auto& [key, v] : doc_row.items()) {
          const Column* col = nullptr;
          for (const Column* c : columns[k])
            if (c->name == key) col = c;
          if (!col) continue;  // a field of another format: dropped
          Value value = to_value(v);
          if (col->name == "fechado" || col->name == "fixo") {
            auto whole = whole_number(value);
            if (!whole)
              throw UserError("Backup incompatível: \"" + std::string(col->name) +
                              "\" não é um número inteiro no " + row_label(t.name, n) + ".");
            value = Value(static_cast<long long>(*whole));
          }
          r.set(col->name, std::move(value));
        }

        if (t.name == "lancamentos")
          entry_defaults(r, t.name, n);
        else if (t.name != "meses" && t.name != "ajustes_contas" && !r.contains("id"))
          r.set("id", uid());

        // Rows the program could not start or build its pages with.
        if ((t.name == "meses" || t.name == "lancamentos") && !valid_month_value(r.get("mes")))
          throw UserError(INCOMPATIBLE);
        for (auto& [key, value] : r) {
          if (require_column(t, key).type != ColumnType::Real || !value.is_text()) continue;
          auto amount = parse_plain_number(value.as_text());
          if (!amount) throw UserError(INCOMPATIBLE);
          value = Value(*amount);
        }
        if (r.empty()) throw UserError(INCOMPATIBLE);

        std::string cols, marks;
        std::vector<Value> vals;
        for (const auto& [key, value] : r) {
          if (!cols.empty()) {
            cols += ",";
            marks += ",";
          }
          cols += require_column(t, key).name;
          marks += "?";
          vals.push_back(value);
        }
        std::string sql =
            "INSERT INTO " + std::string(t.name) + " (" + cols + ") VALUES (" + marks + ")";
        // Rows of one table usually name the same columns: the statement is prepared once.
        if (!st || sql != last_sql) {
          st = std::make_unique<SQLite::Statement>(*con_, sql);
          last_sql = std::move(sql);
        } else {
          st->reset();
          st->clearBindings();
        }
        bind_all(*st, vals);
        st->exec();
      }
    }
  });
}

}  // namespace valtemo
