// The Dashboard's two month actions: closing the viewed month and copying the previous
// month's fixed entries into it.
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/sql.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

namespace {

// The month key `places` months away from month key m.
std::string month_after(std::string_view m, int places) {
  return add_month(std::string(m) + "-01", places).substr(0, 7);
}

bool closed(const std::optional<Row>& month_row) {
  return month_row && truthy(month_row->get("fechado"));
}

// An installment group that names one: an empty text (or none) groups nothing.
bool names_group(const Value& g) { return !g.is_null() && !(g.is_text() && g.as_text().empty()); }

}  // namespace

void Store::close_month(std::string_view m) {
  const std::string key(m);
  const std::string next = month_after(key, 1);
  transaction([&] {
    const std::optional<Row> own = one("meses", "mes", Value(key));
    if (closed(own)) throw UserError("Este mês já está fechado.");
    // A month listed through its entries alone gets its record here, already closed.
    if (own)
      update("meses", "mes", Value(key), {{"fechado", 1}});
    else
      insert("meses", {{"mes", key}, {"saldoInicial", 0.0}, {"fechado", 1}});
    if (!one("meses", "mes", Value(next)))
      insert("meses", {{"mes", next}, {"saldoInicial", 0.0}, {"fechado", 0}});
  });
}

Rows Store::month_entry_rows(std::string_view m, const LedgerView* current, bool fixed_only) {
  if (!current || !current->entries().by_rowid()) {
    Rows rows = all("lancamentos", "mes=?", {Value(std::string(m))});
    if (fixed_only) std::erase_if(rows, [](const Row& r) { return !truthy(r.get("fixo")); });
    return rows;
  }
  // The view's entries of m are a superset of the rows "mes=?" picks (it reads a blob as
  // its text), in rowid order, as a pass over the table without index returns them.
  const ViewTable& en = current->entries();
  LedgerView::Indexes places = current->month_entries(m);
  if (fixed_only) {
    // Most of a month's entries are not fixed: the view's flag leaves them unread.
    const int fixo = en.column("fixo");
    if (fixo < 0) return {};
    std::erase_if(places, [&](LedgerView::Index e) { return !truthy(en.at(e, fixo).value()); });
  }
  std::vector<std::int64_t> rowids;
  rowids.reserve(places.size());
  for (const LedgerView::Index e : places) rowids.push_back(en.rowid(e));
  const Value key{std::string(m)};
  return rows_at("lancamentos", "mes=?1", std::span<const Value>(&key, 1), rowids);
}

std::optional<int> Store::copy_fixed(std::string_view m) {
  const std::string key(m);
  const std::string previous = month_after(key, -1);
  return transaction([&]() -> std::optional<int> {
    if (closed(one("meses", "mes", Value(key)))) return std::nullopt;
    // Checked inside this transaction, which holds the file's write lock: a view current
    // now stays the file's state until the first insert below.
    const std::shared_ptr<const LedgerView> current = view_if_current();
    const Rows present = month_entry_rows(key, current.get());
    const Rows source = month_entry_rows(previous, current.get(), true);
    // An installment series that is also fixed already has its own next installment here
    // (its description differs: "(2/3)" after "(1/3)"); a copy would count it twice.
    std::vector<const Value*> groups;
    for (const Row& r : present)
      if (const Value& g = r.get("grupoParcelamento"); names_group(g)) groups.push_back(&g);
    auto group_present = [&](const Value& g) {
      if (!names_group(g)) return false;
      for (const Value* p : groups)
        if (*p == g) return true;
      return false;
    };

    Rows copies;
    for (const Row& r : source) {
      if (group_present(r.get("grupoParcelamento"))) continue;
      const Value due(add_month(r.get("vencimento").text_or(), 1));
      bool twin = false;
      for (const Row& p : present)
        if (p.get("descricao") == r.get("descricao") && p.get("vencimento") == due) {
          twin = true;
          break;
        }
      if (twin) continue;
      Row copy = r;
      copy.set("id", uid());
      copy.set("mes", key);
      copy.set("data", add_month(r.get("data").text_or(), 1));
      copy.set("vencimento", due);
      copy.set("status", "Pendente");
      copy.set("grupoParcelamento", "");
      copy.set("parcelaAtual", 1);
      copy.set("parcelas", 1);
      copies.push_back(std::move(copy));
    }
    insert_all("lancamentos", copies);
    return static_cast<int>(copies.size());
  });
}

}  // namespace valtemo
