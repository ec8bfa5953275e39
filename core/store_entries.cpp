/*
 * Turns one submitted entry into a series of one to 240 monthly rows and stores them in a single
 * transaction, so the series goes in whole or not at all. Input is normalised and checked first.
 * Inside the transaction the rows are then built in memory, with each due month tested for
 * closure, and written only once all have passed. Every installment carries the full amount: 100
 * in 3 installments stores three rows of 100.
 */
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_sql.h"
#include "core/money_math.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo {

namespace {

// A missing key raises std::invalid_argument, not the UserError used for refused values. The
// reference points into r, so r must outlive it.
const Value& required(const Row& r, std::string_view k) {
  const Value* v = r.find(k);
  if (!v) throw std::invalid_argument("Campo ausente no lançamento: " + std::string(k));
  return *v;
}

// A month without a row, or with a NULL flag, counts as open. The reset lets the caller run the
// same query for its next installment.
bool month_closed(ledger::Query& q, const std::string& mes) {
  q.bind(1, Value(mes));
  bool closed = q.step() && q.type(0) != SQLITE_NULL && truthy(q.value(0));
  q.reset();
  return closed;
}

}  // namespace

int Store::add_entry(const Row& d) {
  Row base = d;
  base.set("data", iso_date(required(d, "data")));
  base.set("vencimento", iso_date(required(d, "vencimento")));

  const double amount = real_arg(required(d, "valor"));
  const Value* parcelas = d.find("parcelas");
  const std::int64_t n = parcelas ? whole_arg(*parcelas) : 1;

  // Written as !(amount > 0) so that NaN is refused too.
  if (!(amount > 0) || std::isinf(amount) || n < 1 || n > 240)
    throw UserError("Informe valor positivo e de 1 a 240 parcelas.");
  check_amount(amount);
  const Value status = base.get("status");
  if (text_is(status, "Pago") && !truthy(base.get("contaId")) && !truthy(base.get("cartaoId")))
    throw UserError("Selecione uma conta para um lançamento efetivado.");
  const Value tipo = base.get("tipo");
  if (!(text_is(tipo, "entrada") || text_is(tipo, "saida")) ||
      !(text_is(status, "Pago") || text_is(status, "Pendente") || text_is(status, "Cancelado")))
    throw UserError("Tipo ou status inválido.");

  // The amount and count as they were read, so the stored row is what was checked.
  base.set("valor", amount);
  // Without the key the count is 1 and the column is left out of the insert.
  if (parcelas) base.set("parcelas", static_cast<long long>(n));
  const Value descricao = required(d, "descricao");
  const bool fixo = truthy(d.get("fixo"));
  const std::string data = base.get("data").as_text();
  const std::string vencimento = base.get("vencimento").as_text();
  const std::string group = uid();

  // The closed-month check reads inside the write transaction, so a month another
  // instance closes meanwhile is seen.
  transaction([&] {
    ledger::Query closed_q(con_->getHandle(),
                           ledger::select_sql("meses", {"fechado"}) + " WHERE " +
                               ledger::where_eq(require_table("meses"), {"mes"}));
    std::vector<Row> records;
    records.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k = 1; k <= n; ++k) {
      const int shift = static_cast<int>(k - 1);
      Row r = base;
      r.set("id", uid());
      r.set("data", add_month(data, shift));
      std::string due = add_month(vencimento, shift);
      // The month follows the due date, not the entry date: due 2024-02-10 is filed under 2024-02
      // even when dated 2024-01-30.
      std::string mes = due.substr(0, 7);
      r.set("vencimento", due);
      r.set("mes", mes);
      r.set("grupoParcelamento", group);
      r.set("parcelaAtual", static_cast<long long>(k));
      if (n > 1 && descricao.is_text())
        r.set("descricao",
              descricao.as_text() + " (" + std::to_string(k) + "/" + std::to_string(n) + ")");
      r.set("fixo", fixo ? 1 : 0);
      if (month_closed(closed_q, mes))
        throw UserError("Há parcela destinada a um mês fechado: " + br_month(mes));
      records.push_back(std::move(r));
    }

    // Every key must name a column before any statement is built from the keys.
    const Table& lanc = require_table("lancamentos");
    std::vector<std::string_view> cols;
    // All records are copies of base given the same keys, so the first one's column order also
    // fits the positional binds below.
    for (const auto& [k, v] : records.front()) cols.push_back(require_column(lanc, k).name);

    ledger::Query month_q(con_->getHandle(),
                          ledger::insert_sql("meses", {"mes", "saldoInicial", "fechado"}, true));
    ledger::Query insert_q(con_->getHandle(), ledger::insert_sql("lancamentos", cols));
    for (const Row& r : records) {
      month_q.bind(1, r.get("mes"));
      month_q.bind(2, Value(0.0));
      month_q.bind(3, Value(0));
      month_q.run();
      int i = 1;
      for (const auto& [k, v] : r) insert_q.bind(i++, v);
      insert_q.run();
    }
  });
  return static_cast<int>(n);
}

}  // namespace valtemo
