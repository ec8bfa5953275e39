// What the Meses page and the record editor write in more than one row.
#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

void Store::remove_month(std::string_view m) {
  // The entries and the month record go together or not at all; the count is read inside
  // the same write transaction, so two instances cannot each delete "the other" last month.
  transaction([&] {
    if (months().size() <= 1) throw UserError("Mantenha pelo menos um mês cadastrado.");
    remove("lancamentos", "mes", Value(m));
    remove("meses", "mes", Value(m));
  });
}

double Store::save_account(const Value& id, const Row& d, double desired, double shown,
                           std::string_view today, std::string_view description) {
  std::string when = iso_date(today);
  return transaction([&] {
    auto rec = one("contas", "id", id);
    if (!rec) throw UserError("Conta não encontrada.");
    double diff = 0.0;
    // An untouched field books nothing, whatever the movements dated after today and
    // whatever balance a backup brought.
    const bool same =
        round2(desired) == round2(shown) || (std::isnan(desired) && std::isnan(shown));
    if (!same) {
      if (!std::isfinite(desired)) throw UserError(INVALID_NUMBER);
      // Dated no earlier than the balance date, or the adjustment would count nowhere.
      const Value& ds = rec->get("dataSaldo");
      if (ds.is_text() && !ds.as_text().empty()) {
        try {
          std::string from = iso_date(ds.as_text());
          if (from > when) when = from;
        } catch (const UserError&) {
        }
      }
      diff = adjust_account(id, Value(desired), Value(when), description);
    }
    update("contas", "id", id, d);
    return diff;
  });
}

}  // namespace valtemo
