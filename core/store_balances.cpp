#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_sql.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

double Store::adjust_account(const Value& account_id, const Value& new_balance, const Value& when,
                             std::string_view description) {
  const std::string date = iso_date(when);
  // The balance is read inside the write transaction: an adjustment another instance
  // books meanwhile is counted, not booked a second time.
  return transaction([&] {
    if (!one("contas", "id", account_id)) throw UserError("Conta não encontrada.");
    const double typed = real_arg(new_balance);
    if (!std::isfinite(typed)) throw UserError(INVALID_NUMBER);
    check_amount(typed);
    // Only a balance restored beyond every limit overflows; no adjustment can mend it.
    const double current = account_balance(account_id, date);
    if (!std::isfinite(current))
      throw UserError(
          "O saldo atual desta conta é grande demais para ser calculado, e o ajuste não foi "
          "registrado.");
    const double diff = round2(typed - current);
    if (diff != 0)
      insert("ajustes_contas", {{"id", uid()},
                                {"contaId", account_id},
                                {"data", date},
                                {"valor", diff},
                                {"descricao", std::string(description)}});
    return diff;
  });
}

void Store::transfer(const Value& origin, const Value& destination, const Value& value,
                     const Value& when) {
  const std::string date = iso_date(when);
  // The origin's balance is read inside the write transaction, so two transfers cannot
  // both spend it.
  transaction([&] {
    const double v = real_arg(value);
    if (origin == destination || !one("contas", "id", origin) ||
        !one("contas", "id", destination) || !(v > 0))
      throw UserError("Selecione duas contas diferentes e um valor positivo.");
    const double available = account_balance(origin, date);
    if (available < v) throw UserError("Saldo insuficiente na conta de origem.");
    // Reached only when the origin's own balance is infinite too.
    if (std::isinf(v)) throw UserError(INVALID_NUMBER);
    check_amount(v);
    const std::string group = uid();
    const std::string what = "Transferência " + group;
    ledger::Query ins(
        con_->getHandle(),
        ledger::insert_sql("ajustes_contas", {"id", "contaId", "data", "valor", "descricao"}));
    for (const auto& [account, amount] : {std::pair{origin, -v}, std::pair{destination, v}}) {
      ins.bind(1, Value(uid()));
      ins.bind(2, account);
      ins.bind(3, Value(date));
      ins.bind(4, Value(amount));
      ins.bind(5, Value(what));
      ins.run();
    }
  });
}

}  // namespace valtemo
