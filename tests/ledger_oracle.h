#pragma once
// The ledger's money rules read the plain way, to hold the ledger view to: every table read
// once with the generic read (rows as the program reads them: a blob as the text of its
// bytes, a column an older table lacks as null), then each rule followed step by step,
// one scan of the rows per lookup, adding in table order. Nothing here shares code with
// the view but the value helpers (rounding, a month's days).
//
// Where the rules compare a stored value with a text (an id, a status, a date), a value
// that is not a text satisfies no comparison, as in SQL a null or a number never equals a
// text; amounts that are not numbers add 0.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/money_math.h"
#include "core/month_days.h"
#include "core/store.h"
#include "core/summary.h"
#include "core/values.h"

namespace valtemo::test {

class Oracle {
 public:
  explicit Oracle(Store& s)
      : meses_(s.all("meses")),
        contas_(s.all("contas")),
        ajustes_(s.all("ajustes_contas")),
        baixas_(s.all("baixas")),
        lancamentos_(s.all("lancamentos")) {}

  const Rows& entries() const { return lancamentos_; }
  const Rows& settlements() const { return baixas_; }
  const Rows& accounts() const { return contas_; }

  static bool is(const Value& v, const std::string& t) { return v.is_text() && v.as_text() == t; }
  static bool same_id(const Value& a, const Value& b) {
    return a.is_text() && b.is_text() && a.as_text() == b.as_text();
  }
  static bool blank(const Value& v) { return v.is_null() || is(v, ""); }
  static double amount(const Value& v) { return v.number_or(); }
  static bool between(const Value& d, const std::string& lo, const std::string& hi) {
    return d.is_text() && d.as_text() >= lo && d.as_text() <= hi;
  }

  // The first row of the table with that id (Store.one), or nullptr.
  const Row* entry(const Value& id) const { return first(lancamentos_, id); }
  const Row* account(const Value& id) const { return first(contas_, id); }
  const Row* settlement(const Value& id) const { return first(baixas_, id); }

  // Month keys of the month rows and of the entries, each once, ascending; keys that are
  // not "AAAA-MM" left out, as the program never lists them.
  std::vector<std::string> months() const {
    std::set<std::string> keys;
    for (const Rows* t : {&meses_, &lancamentos_})
      for (const Row& r : *t)
        if (r.get("mes").is_text() && is_month_key(r.get("mes").as_text()))
          keys.insert(r.get("mes").as_text());
    return {keys.begin(), keys.end()};
  }

  Rows entry_settlements(const Value& entry_id, bool active_only) const {
    Rows out;
    for (const Row& b : baixas_)
      if (same_id(b.get("lancamentoId"), entry_id) && (!active_only || is(b.get("status"), "Ativa")))
        out.push_back(b);
    return out;
  }

  // Pending balance of an entry row.
  double remaining(const Row& e, const std::string& through = {}) const {
    const Value& status = e.get("status");
    if (is(status, "Cancelado")) return 0.0;
    if (is(status, "Pago") && entry_settlements(e.get("id"), false).empty()) return 0.0;
    double settled = 0.0;
    for (const Row& b : entry_settlements(e.get("id"), true)) {
      if (!through.empty()) {
        const Value& d = b.get("data");
        if (!d.is_text() || !(d.as_text() <= through)) continue;
      }
      settled += amount(b.get("principal")) + amount(b.get("desconto"));
    }
    const double rest = amount(e.get("valor")) - settled;
    return round2(rest < 0 ? 0.0 : rest);
  }

  Rows pending_entries(const std::string& m, bool prior_only) const {
    const std::string last = month_days(m).last;
    Rows out;
    for (const Row& e : lancamentos_) {
      const Value& mes = e.get("mes");
      if (!mes.is_text() || !(mes.as_text() <= m)) continue;
      if (prior_only && !(mes.as_text() < m)) continue;
      if (is(e.get("status"), "Cancelado")) continue;
      if (remaining(e, last) > 0) out.push_back(e);
    }
    return out;
  }

  double account_balance(const Value& id, const std::string& through) const {
    const Row* acc = account(id);
    if (!acc) return 0.0;
    const std::string cut = through.empty() ? "9999-12-31" : through;
    const Value& ds = acc->get("dataSaldo");
    const std::string ref = ds.is_text() && !ds.as_text().empty() ? ds.as_text() : "0001-01-01";
    if (cut < ref) return 0.0;
    double movements = 0.0;
    for (const Row& e : lancamentos_) {
      if (!same_id(e.get("contaId"), id) || !between(e.get("data"), ref, cut) ||
          !is(e.get("status"), "Pago") || !blank(e.get("cartaoId")))
        continue;
      if (!entry_settlements(e.get("id"), false).empty()) continue;
      const double v = amount(e.get("valor"));
      movements += is(e.get("tipo"), "entrada") ? v : -v;
    }
    for (const Row& b : baixas_) {
      if (!same_id(b.get("contaId"), id) || !between(b.get("data"), ref, cut) ||
          !is(b.get("status"), "Ativa"))
        continue;
      const Row* e = entry(b.get("lancamentoId"));
      if (!e) continue;
      const double v = amount(b.get("valor"));
      movements += is(e->get("tipo"), "entrada") ? v : -v;
    }
    double adjustments = 0.0;
    for (const Row& a : ajustes_)
      if (same_id(a.get("contaId"), id) && between(a.get("data"), ref, cut))
        adjustments += amount(a.get("valor"));
    return round2((amount(acc->get("saldoInicial")) + movements) + adjustments);
  }

  double total_balance(const std::string& through) const {
    double t = 0.0;
    for (const Row& c : contas_) t += account_balance(c.get("id"), through);
    return round2(t);
  }

  double opening_balance(const std::string& m) const {
    const MonthDays md = month_days(m);
    double extra = 0.0;
    for (const Row& c : contas_)
      if (is(c.get("dataSaldo"), md.first)) extra += amount(c.get("saldoInicial"));
    return total_balance(md.before) + extra;
  }

  // Every entry whose mes is m, every status, in table order.
  Rows month_entries(const std::string& m) const {
    Rows out;
    for (const Row& e : lancamentos_)
      if (is(e.get("mes"), m)) out.push_back(e);
    return out;
  }

  Summary summary(const std::string& m) const {
    const MonthDays md = month_days(m);
    Summary s;
    for (const Row& e : month_entries(m))
      if (!is(e.get("status"), "Cancelado")) s.arr.push_back(e);
    for (const Row& e : s.arr) {
      if (is(e.get("tipo"), "entrada")) s.entradas += amount(e.get("valor"));
      if (is(e.get("tipo"), "saida")) s.saidas += amount(e.get("valor"));
    }
    std::vector<std::pair<Value, double>> moved;
    for (const Row& b : baixas_) {
      if (!between(b.get("data"), md.first, md.last) || !is(b.get("status"), "Ativa")) continue;
      if (const Row* e = entry(b.get("lancamentoId"))) moved.emplace_back(e->get("tipo"), amount(b.get("valor")));
    }
    for (const Row& e : s.arr)
      if (is(e.get("status"), "Pago") && entry_settlements(e.get("id"), false).empty())
        moved.emplace_back(e.get("tipo"), amount(e.get("valor")));
    double received = 0.0, paid = 0.0;
    for (const auto& [tipo, v] : moved) {
      if (is(tipo, "entrada")) received += v;
      if (is(tipo, "saida")) paid += v;
    }
    s.recebido = round2(received);
    s.pago = round2(paid);
    s.pendentes = pending_entries(m, false);
    double to_receive = 0.0, to_pay = 0.0;
    for (const Row& e : s.pendentes) {
      if (is(e.get("tipo"), "entrada")) to_receive += remaining(e, md.last);
      if (is(e.get("tipo"), "saida")) to_pay += remaining(e, md.last);
    }
    s.aReceber = round2(to_receive);
    s.aPagar = round2(to_pay);
    s.saldoInicial = opening_balance(m);
    s.saldoFinal = total_balance(md.last);
    for (const Row& e : s.arr)
      if (is(e.get("status"), "Pago") && blank(e.get("contaId")) && blank(e.get("cartaoId"))) ++s.semConta;
    s.lucro = s.entradas - s.saidas;
    s.provisao = s.saldoFinal - s.aPagar + s.aReceber;
    return s;
  }

  // The cards page's invoice of each card row: the month's expenses, not cancelled, that
  // carry the card's id.
  std::vector<double> card_invoices(const Rows& cards, const std::string& m) const {
    std::vector<double> out;
    for (const Row& c : cards) {
      double sum = 0.0;
      for (const Row& e : month_entries(m))
        if (!is(e.get("status"), "Cancelado") && is(e.get("tipo"), "saida") &&
            !blank(e.get("cartaoId")) && same_id(e.get("cartaoId"), c.get("id")))
          sum += amount(e.get("valor"));
      out.push_back(sum);
    }
    return out;
  }

  // The dashboard's due tile of each card row: the pending balance, no cut-off, of the
  // summary's open expenses on the card; and whether the month has expenses on it.
  std::vector<std::pair<double, bool>> card_dues(const Rows& cards, const std::string& m) const {
    const Summary s = summary(m);
    std::vector<std::pair<double, bool>> out;
    for (const Row& c : cards) {
      double due = 0.0;
      bool purchases = false;
      for (const Row& e : s.pendentes)
        if (is(e.get("tipo"), "saida") && same_id(e.get("cartaoId"), c.get("id"))) due += remaining(e);
      for (const Row& e : s.arr)
        if (is(e.get("tipo"), "saida") && same_id(e.get("cartaoId"), c.get("id"))) purchases = true;
      out.emplace_back(due, purchases);
    }
    return out;
  }

  // The accounts page's tile of each account row: the month's paid entries without card
  // that name it, income and expense apart, and its balance at the month's last day.
  struct AccountMonth {
    double entradas = 0.0, saidas = 0.0, balance = 0.0;
  };
  std::vector<AccountMonth> account_months(const std::string& m) const {
    const Summary s = summary(m);
    std::vector<AccountMonth> out;
    for (const Row& c : contas_) {
      AccountMonth a;
      for (const Row& e : s.arr) {
        if (!same_id(e.get("contaId"), c.get("id")) || !is(e.get("status"), "Pago") ||
            !blank(e.get("cartaoId")))
          continue;
        if (is(e.get("tipo"), "entrada")) a.entradas += amount(e.get("valor"));
        if (is(e.get("tipo"), "saida")) a.saidas += amount(e.get("valor"));
      }
      a.balance = account_balance(c.get("id"), month_days(m).last);
      out.push_back(a);
    }
    return out;
  }

 private:
  static const Row* first(const Rows& t, const Value& id) {
    for (const Row& r : t)
      if (same_id(r.get("id"), id)) return &r;
    return nullptr;
  }

  Rows meses_, contas_, ajustes_, baixas_, lancamentos_;
};

}  // namespace valtemo::test
