#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

std::vector<std::string> Store::months() {
  // Inside a transaction (a month's removal counts them) read directly, without a view of
  // the whole ledger; the same keys as the view's.
  if (sqlite3_get_autocommit(con_->getHandle()) != 0) return view()->months();
  std::set<std::string> keys;
  for (const char* sql : {"SELECT mes FROM meses", "SELECT DISTINCT mes FROM lancamentos"}) {
    SQLite::Statement st(*con_, sql);
    while (st.executeStep()) {
      // A malformed key in a row must never keep the program from starting.
      if (st.getColumn(0).getType() != SQLite::TEXT) continue;
      std::string m = st.getColumn(0).getString();
      if (is_month_key(m)) keys.insert(std::move(m));
    }
  }
  return {keys.begin(), keys.end()};
}

namespace {
double balance_value(const Value& balance) {
  double v;
  if (balance.is_number()) {
    v = balance.number_or();
  } else if (balance.is_text()) {
    auto parsed = parse_plain_number(balance.as_text());
    if (!parsed) throw ConversionError(unreadable_number(balance.as_text()));
    v = *parsed;
  } else {
    throw ConversionError(unreadable_number(""));
  }
  if (!std::isfinite(v)) throw UserError(INVALID_NUMBER);
  return v;
}
}  // namespace

std::string Store::create_month(std::string_view month, const Value& balance) {
  std::string m = parse_month(month);
  // The duplicate check and the insert in one write transaction: two instances creating
  // the same month meet the duplicate sentence, not a key error.
  transaction([&] {
    if (one("meses", "mes", m))
      throw UserError(br_month(m) + " já está cadastrado. Escolha outro mês ou clique em Abrir.");
    double v = balance_value(balance);
    insert("meses", {{"mes", m}, {"saldoInicial", v}, {"fechado", 0}});
  });
  return m;
}

std::string Store::suggested_month() {
  auto ms = months();
  if (ms.empty()) throw std::runtime_error("nenhum mês cadastrado");
  return add_month(ms.back() + "-01", 1).substr(0, 7);
}

void Store::ensure_month(std::string_view m) {
  transaction([&] {
    if (!one("meses", "mes", m))
      insert("meses", {{"mes", std::string(m)}, {"saldoInicial", 0.0}, {"fechado", 0}});
  });
}

}  // namespace valtemo
