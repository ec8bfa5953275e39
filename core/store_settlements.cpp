#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_sql.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"
#include "core/values.h"

namespace valtemo {

namespace {

// Pending balance of an entry of amount `valor` from all its settlement rows: the active
// ones dated up to `through` (all when empty) lower it by principal + discount.
double pending_from(double valor, const Rows& settlements, std::string_view through) {
  double settled = 0.0;
  for (const Row& s : settlements) {
    // Reversed settlements stay in the list, so the status decides whether a row counts.
    if (!text_is(s.get("status"), "Ativa")) continue;
    if (!through.empty()) {
      // ISO dates sort as text in date order. A row whose date is not text is left out under a
      // cut-off but counts when there is none.
      const Value& data = s.get("data");
      if (!data.is_text() || data.as_text() > through) continue;
    }
    // Interest, fine and extras do not lower the debt: on 100.00, principal 60, discount 10 and
    // interest 5 leave 30.00.
    settled += s.get("principal").number_or() + s.get("desconto").number_or();
  }
  double rest = valor - settled;
  // Floored at zero and rounded, so callers can compare the result with 0 exactly.
  return round2(rest < 0 ? 0.0 : rest);
}

// The remaining() rules on an entry whose settlement rows were already read, for the
// checks inside a write transaction; LedgerView::remaining_of answers every other caller.
double pending_of(const Row& entry, const Rows& settlements, std::string_view through) {
  const Value& status = entry.get("status");
  if (text_is(status, "Cancelado")) return 0.0;
  // Pago without any settlement row means paid directly, so nothing is pending. Once a row exists,
  // even a reversed one, the rows decide: a Pago entry whose sole settlement was reversed is
  // pending in full.
  if (text_is(status, "Pago") && settlements.empty()) return 0.0;
  return pending_from(entry.get("valor").number_or(), settlements, through);
}

// Unlike settlements.empty(), this ignores reversed rows; settle() uses it to tell a directly paid
// entry from one paid through settlements.
bool has_active(const Rows& settlements) {
  for (const Row& s : settlements)
    if (text_is(s.get("status"), "Ativa")) return true;
  return false;
}

}  // namespace

Rows Store::entry_settlements(const Value& entry_id, bool active_only) {
  const Table& t = require_table("baixas");
  const std::string where = active_only ? ledger::where_eq(t, {"lancamentoId", "status"})
                                        : ledger::where_eq(t, {"lancamentoId"});
  const Value args[] = {entry_id, Value("Ativa")};
  const std::span<const Value> used(args, active_only ? 2 : 1);
  // The settlements a current view links to the entry's id are a superset of those the
  // condition picks (it reads a blob as its text): only they are read, by rowid. An id no
  // entry of the view has may still be named by settlements: those need the pass.
  if (entry_id.is_text())
    if (const auto current = view_if_current(); current && current->settlements().by_rowid())
      if (const LedgerView::Index e = current->find_entry(entry_id.as_text()); e != LedgerView::NONE) {
        std::vector<std::int64_t> rowids;
        for (const LedgerView::Index s : current->entry_settlements(e, false))
          rowids.push_back(current->settlements().rowid(s));
        return rows_at("baixas", where, used, rowids);
      }
  return all("baixas", where, used);
}

double Store::remaining(const Row& entry, std::string_view through) {
  if (text_is(entry.get("status"), "Cancelado")) return 0.0;
  // Inside a transaction (a settle's or a reversal's check) the entry's settlements are
  // read directly: a write never waits for a view of the whole ledger.
  if (sqlite3_get_autocommit(con_->getHandle()) == 0)
    return pending_of(entry, entry_settlements(entry.get("id"), false), through);
  return view()->remaining_of(entry, through);
}

double Store::settle(const Value& entry_id, const Value& when, const Value& account_id,
                     const Value& principal, const Value& discount, const Value& interest,
                     const Value& fine, const Value& extra, std::string_view observation,
                     std::string_view user) {
  // The checks read inside the write transaction: another instance cannot settle the
  // entry, close the month or restore between them and the write.
  return transaction([&] {
    auto entry = one("lancamentos", "id", entry_id);
    if (!entry || text_is(entry->get("status"), "Cancelado"))
      throw UserError("Lançamento inexistente ou cancelado.");
    // Every settlement of the entry, reversed ones too: remaining() needs them all.
    const Rows settlements = entry_settlements(entry_id, false);
    if (text_is(entry->get("status"), "Pago") && !has_active(settlements))
      throw UserError("Este lançamento já foi efetivado. Não registre outra baixa.");

    const std::string date = iso_date(when);
    const std::string month = date.substr(0, 7);
    if (auto m = one("meses", "mes", month); m && truthy(m->get("fechado")))
      throw UserError("Reabra o mês do pagamento/recebimento para registrar a baixa.");
    if (!one("contas", "id", account_id)) throw UserError("Selecione uma conta bancária válida.");

    double amounts[5] = {real_arg(principal), real_arg(discount), real_arg(interest),
                         real_arg(fine), real_arg(extra)};
    for (double v : amounts)
      if (!(v >= 0) || std::isinf(v)) throw UserError("Os valores devem ser positivos ou zero.");
    for (double v : amounts) check_amount(v);
    for (double& v : amounts) v = round2(v);
    const double p = amounts[0], desc = amounts[1], juros = amounts[2], multa = amounts[3],
                 acresc = amounts[4];

    const double pending = pending_of(*entry, settlements, {});
    if (p + desc > pending + 0.001)
      throw UserError("Principal e desconto ultrapassam o saldo pendente.");
    const double moved = round2(p + juros + multa + acresc);
    if (moved <= 0 && desc <= 0) throw UserError("Informe um valor ou desconto para a baixa.");
    if (p == 0 && (juros != 0 || multa != 0 || acresc != 0))
      throw UserError("Informe também o valor principal.");
    const std::string obs = std::string(trim_blanks(observation));
    if (obs.empty() && desc != 0 && p == 0)
      throw UserError("Informe o motivo do desconto integral.");

    const double before = pending;
    const double rest = pending - p - desc;
    const double after = round2(rest < 0 ? 0.0 : rest);

    sqlite3* db = con_->getHandle();
    ledger::Query month_q(db,
                          ledger::insert_sql("meses", {"mes", "saldoInicial", "fechado"}, true));
    month_q.bind(1, Value(month));
    month_q.bind(2, Value(0.0));
    month_q.bind(3, Value(0));
    month_q.run();

    ledger::Query ins(
        db, ledger::insert_sql("baixas",
                               {"id", "lancamentoId", "data", "contaId", "principal", "desconto",
                                "juros", "multa", "acrescimos", "valor", "observacao", "usuario",
                                "criadoEm", "status", "saldoAntes", "saldoDepois"}));
    const Value vals[] = {Value(uid()),
                          entry_id,
                          Value(date),
                          account_id,
                          Value(p),
                          Value(desc),
                          Value(juros),
                          Value(multa),
                          Value(acresc),
                          Value(moved),
                          Value(obs),
                          Value(user),
                          Value(now_timestamp()),
                          Value("Ativa"),
                          Value(before),
                          Value(after)};
    int i = 1;
    for (const Value& v : vals) ins.bind(i++, v);
    ins.run();

    ledger::Query upd(db, ledger::update_sql("lancamentos", {"status"}, "id"));
    upd.bind(1, Value(after == 0 ? "Pago" : "Pendente"));
    upd.bind(2, entry_id);
    upd.run();
    return after;
  });
}

// Marks the settlement as reversed, then derives the entry's status from the settlements left
// active. Returns the balance pending after the reversal.
double Store::reverse_settlement(const Value& settlement_id, std::string_view reason,
                                 std::string_view user) {
  const std::string why = std::string(trim_blanks(reason));
  if (why.empty()) throw UserError("Informe o motivo do estorno.");
  return transaction([&] {
    auto s = one("baixas", "id", settlement_id);
    // A second reversal of the same settlement stops here, since the first one changed its status.
    if (!s || !text_is(s->get("status"), "Ativa")) throw UserError("Esta baixa não está ativa.");
    const std::string month = s->get("data").text_or().substr(0, 7);
    if (auto m = one("meses", "mes", month); m && truthy(m->get("fechado")))
      throw UserError("Reabra o mês da baixa antes de estorná-la.");
    auto entry = one("lancamentos", "id", s->get("lancamentoId"));
    if (!entry) throw UserError("Lançamento vinculado não encontrado.");

    sqlite3* db = con_->getHandle();
    ledger::Query upd(
        db, ledger::update_sql("baixas",
                               {"status", "motivoEstorno", "dataEstorno", "usuarioEstorno"}, "id"));
    upd.bind(1, Value("Estornada"));
    upd.bind(2, Value(why));
    upd.bind(3, Value(now_timestamp()));
    upd.bind(4, Value(user));
    upd.bind(5, settlement_id);
    upd.run();
    // A cancelled entry stays cancelled: its settlements' history does not revive it.
    if (text_is(entry->get("status"), "Cancelado")) return remaining(*entry);
    // Read after the update, so the reversed row no longer counts: 100.00 settled by 60 and 40 has
    // 40.00 pending once the 40 is reversed. `entry` still holds its old status, but a Pago there
    // does not matter because the settlement list is not empty.
    const double rest = remaining(*entry);
    ledger::Query st(db, ledger::update_sql("lancamentos", {"status"}, "id"));
    st.bind(1, Value(rest == 0 ? "Pago" : "Pendente"));
    st.bind(2, entry->get("id"));
    st.run();
    return rest;
  });
}

}  // namespace valtemo
