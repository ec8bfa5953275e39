#pragma once
// Random ledgers on which the one-pass answers are compared with row-by-row readings:
// accounts with and without balance dates, entries of both types and every status on
// and off cards, settlements (some reversed, some of deleted entries) and adjustments,
// over two years.

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/summary.h"
#include "core/values.h"
#include "ledger_fixture.h"

namespace valtemo::test {

class RandomLedger : public Ledger {
 protected:
  void build_random_ledger(unsigned seed, bool odd_rows = false) {
    Store& s = store;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Amounts with cents, many with a third decimal: sums then often end in a half cent,
    // where the last bit of the sum, and so the order of the additions, decides the cent.
    auto amount = [&] {
      double v = pick(100000) / 100.0;
      if (pick(2) == 0) v = pick(100000) / 1000.0;
      if (pick(10) == 0) v = 0.1 * (1 + pick(9));
      return v;
    };
    auto date = [&](int y0) {
      char buf[48];
      int y = y0 + pick(2), m = 1 + pick(12);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, 1 + pick(days_in_month(y, m)));
      return std::string(buf);
    };
    std::vector<Value> accounts = {
        Value(account("A", amount())), Value(account("B", amount(), "2025-06-01")),
        Value(account("C", amount(), "2025-09-15")), Value(account("D", -amount(), "2026-01-01"))};
    // An account without id: found by no lookup.
    s.insert("contas", {{"id", Value()}, {"nome", "sem id"}, {"saldoInicial", 5.0}});
    const char* statuses[] = {"Pendente", "Pago", "Cancelado", "Pago", "Pendente"};
    const char* tipos[] = {"entrada", "saida", "saida", "outro"};
    for (int i = 0; i < 400; ++i) {
      std::string d = date(2025);
      Value conta = pick(5) == 0 ? Value(pick(2) ? "" : "ninguem") : accounts[pick(4)];
      if (pick(15) == 0) conta = Value();
      Value cartao = pick(4) == 0 ? Value("cartao") : (pick(8) == 0 ? Value() : Value(""));
      std::string mes = pick(6) == 0 ? date(2025).substr(0, 7) : d.substr(0, 7);
      ids.push_back(entry(mes, d, tipos[pick(4)], amount(), statuses[pick(5)], conta, cartao));
    }
    for (int i = 0; i < 300; ++i) {
      std::string target = pick(20) == 0 ? "apagado" : ids[pick(static_cast<int>(ids.size()))];
      double p = amount(), desc = pick(3) == 0 ? amount() / 10 : 0.0;
      std::string st = pick(5) == 0 ? "Estornada" : "Ativa";
      settlement(target, date(2025), accounts[pick(4)].as_text(), p, p + pick(3), st, desc);
    }
    for (int i = 0; i < 60; ++i)
      adjustment(accounts[pick(4)].as_text(), date(2025), pick(2) ? amount() : -amount());
    if (odd_rows) add_odd_rows(rng, accounts);
  }

  // Rows as old backups restore them: nulls, texts where numbers belong, unknown
  // accounts and cards, card-only paid entries, months and dates that are no keys.
  void add_odd_rows(std::mt19937& rng, const std::vector<Value>& accounts) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto raw = [&](const char* table, const Row& r) { store.insert(table, r); };
    const Value acc = accounts[0];
    for (int i = 0; i < 40; ++i) {
      const std::string id = uid();
      const Value mes = pick(8) == 0 ? Value() : Value(pick(2) ? "2025-0" + std::to_string(1 + pick(9)) : "2025-13");
      const Value data = pick(6) == 0 ? Value() : Value(pick(5) ? "2025-05-1" + std::to_string(pick(10)) : "05/05/2025");
      const Value valor = pick(5) == 0 ? Value("12,50") : (pick(5) == 0 ? Value() : Value(pick(2) ? 7 : 3.333));
      const Value status = pick(6) == 0 ? Value() : Value(pick(2) ? "Pago" : "Pendente");
      const Value tipo = pick(6) == 0 ? Value() : Value(pick(2) ? "entrada" : "saida");
      const Value conta = pick(4) == 0 ? Value("conta-apagada") : (pick(3) ? acc : Value());
      const Value cartao = pick(3) == 0 ? Value("cartao-apagado") : (pick(2) ? Value("c1") : Value(""));
      raw("lancamentos", {{"id", pick(10) == 0 ? Value() : Value(id)}, {"mes", mes}, {"data", data},
                          {"vencimento", data}, {"tipo", tipo}, {"categoria", "X"},
                          {"descricao", Value()}, {"valor", valor}, {"status", status},
                          {"contaId", conta}, {"cartaoId", cartao}});
      ids.push_back(id);
      if (pick(3) == 0)
        raw("baixas", {{"id", uid()}, {"lancamentoId", pick(8) == 0 ? Value() : Value(id)},
                       {"data", pick(5) == 0 ? Value() : data}, {"contaId", pick(3) ? acc : Value("x")},
                       {"principal", pick(4) == 0 ? Value("1") : Value(1.25)},
                       {"desconto", pick(4) == 0 ? Value() : Value(0.5)},
                       {"valor", pick(4) == 0 ? Value("z") : Value(2.0)}, {"criadoEm", "t"},
                       {"status", pick(4) == 0 ? Value() : Value("Ativa")}});
    }
    for (int i = 0; i < 10; ++i)
      raw("ajustes_contas", {{"id", uid()}, {"contaId", pick(2) ? acc : Value("nada")},
                             {"data", pick(3) == 0 ? Value() : Value("2025-07-0" + std::to_string(1 + pick(9)))},
                             {"valor", pick(3) == 0 ? Value("abc") : Value(-1.5)}, {"descricao", "d"}});
    raw("contas", {{"id", "texto"}, {"nome", "t"}, {"saldoInicial", "100"}, {"dataSaldo", Value()}});
    raw("contas", {{"id", "data-estranha"}, {"nome", "t"}, {"saldoInicial", 3.5}, {"dataSaldo", "junho"}});
    add_blob_rows(rng, accounts);
  }

  // Ids and other texts stored as blobs, as another program may write them; the program
  // reads a blob as the text of its bytes. Entries of blob ids settled by text ids and
  // the other way round, a blob account id that another account has as text, an account
  // known only by its blob id.
  void add_blob_rows(std::mt19937& rng, const std::vector<Value>& accounts) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto day = [&](int d) { return "2025-0" + std::to_string(1 + pick(9)) + "-" + std::to_string(10 + d); };
    blob_row("contas", {{"id", "conta-blob"}, {"nome", "b"}, {"saldoInicial", 12.5}, {"dataSaldo", ""}}, {"id"});
    blob_row("contas", {{"id", accounts[1]}, {"nome", "dup"}, {"saldoInicial", 77.0}, {"dataSaldo", ""}}, {"id"});
    const Value blob_account("conta-blob");
    for (int i = 0; i < 16; ++i) {
      const std::string id = uid(), d = day(pick(9));
      const Value conta = pick(2) ? blob_account : accounts[pick(4)];
      std::set<std::string> blobs = {"id"};
      if (pick(3) == 0) blobs.insert("contaId");
      if (pick(4) == 0) blobs.insert("status");
      if (pick(4) == 0) blobs.insert("mes");
      blob_row("lancamentos", {{"id", id}, {"mes", d.substr(0, 7)}, {"data", d}, {"vencimento", d},
                               {"tipo", pick(2) ? "entrada" : "saida"}, {"categoria", "B"},
                               {"descricao", "b"}, {"valor", 10.0 + pick(50) / 4.0},
                               {"status", pick(3) == 0 ? "Pago" : "Pendente"}, {"contaId", conta},
                               {"cartaoId", pick(4) == 0 ? "cartao" : ""}},
               blobs);
      ids.push_back(id);
      for (int k = pick(3); k > 0; --k) {
        std::set<std::string> b;
        if (pick(3) == 0) b.insert("lancamentoId");
        if (pick(3) == 0) b.insert("contaId");
        if (pick(5) == 0) b.insert("data");
        blob_row("baixas", {{"id", uid()}, {"lancamentoId", id}, {"data", day(10 + pick(9))},
                            {"contaId", pick(2) ? blob_account : accounts[pick(4)]},
                            {"principal", 1.5 * (1 + pick(4))}, {"desconto", pick(2) ? 0.25 : 0.0},
                            {"valor", 2.0 * (1 + pick(4))}, {"criadoEm", "t"},
                            {"status", pick(4) == 0 ? "Estornada" : "Ativa"}},
                 b);
      }
    }
    blob_row("ajustes_contas", {{"id", uid()}, {"contaId", blob_account}, {"data", "2025-08-01"},
                                {"valor", 4.75}, {"descricao", "d"}},
             {"contaId"});
    // A blob id that an earlier entry has as text: two entries of one id, the first of
    // which the id's settlements belong to.
    blob_row("lancamentos", {{"id", ids[0]}, {"mes", "2025-05"}, {"data", "2025-05-05"},
                             {"vencimento", "2025-05-05"}, {"tipo", "entrada"}, {"categoria", "B"},
                             {"descricao", "b"}, {"valor", 33.3}, {"status", "Pago"},
                             {"contaId", accounts[0]}, {"cartaoId", ""}},
             {"id"});
    settlement(ids[0], "2025-05-20", accounts[0].as_text(), 3.0, 3.5);
    // Ids longer than an index keeps in its own slot (the ledgers without odd rows keep
    // every id short).
    for (int i = 0; i < 3; ++i) {
      const std::string id = "lancamento-de-id-longo-" + std::to_string(i);
      const std::string made = entry("2025-0" + std::to_string(4 + i), "2025-0" + std::to_string(4 + i) + "-11",
                                     "saida", 20.0 + i, "Pendente", accounts[i]);
      store.update("lancamentos", "id", Value(made), {{"id", id}});
      ids.push_back(id);
      settlement(id, "2025-07-01", accounts[i].as_text(), 5.0 + i, 5.0 + i);
    }
  }

  // One row written with SQL, the texts of the columns in `blobs` bound as blobs.
  void blob_row(const char* table, const Row& r, const std::set<std::string>& blobs) {
    std::string cols, marks;
    for (const auto& [k, v] : r) {
      cols += (cols.empty() ? "" : ", ") + k;
      marks += marks.empty() ? "?" : ", ?";
    }
    SQLite::Statement st(store.con(), std::string("INSERT INTO ") + table + " (" + cols + ") VALUES (" + marks + ")");
    int i = 1;
    for (const auto& [k, v] : r) {
      if (v.is_text() && blobs.count(k))
        st.bind(i, v.as_text().data(), static_cast<int>(v.as_text().size()));
      else if (v.is_text())
        st.bind(i, v.as_text());
      else if (v.is_real())
        st.bind(i, v.as_real());
      else if (v.is_int())
        st.bind(i, v.as_int());
      else
        st.bind(i);
      ++i;
    }
    st.exec();
  }

  std::vector<std::string> ids;
};

// The same double to the bit, zeros' signs and NaNs' payloads included.
inline bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every figure of two summaries the same double, and the same lists.
inline void expect_same_summary(const Summary& got, const Summary& want) {
  const std::pair<const char*, std::pair<double, double>> fields[] = {
      {"entradas", {got.entradas, want.entradas}},
      {"saidas", {got.saidas, want.saidas}},
      {"recebido", {got.recebido, want.recebido}},
      {"pago", {got.pago, want.pago}},
      {"aReceber", {got.aReceber, want.aReceber}},
      {"aPagar", {got.aPagar, want.aPagar}},
      {"lucro", {got.lucro, want.lucro}},
      {"saldoInicial", {got.saldoInicial, want.saldoInicial}},
      {"saldoFinal", {got.saldoFinal, want.saldoFinal}},
      {"provisao", {got.provisao, want.provisao}}};
  for (const auto& [name, v] : fields)
    EXPECT_TRUE(same(v.first, v.second)) << name << ": " << v.first << " vs " << v.second;
  EXPECT_EQ(got.semConta, want.semConta);
  EXPECT_TRUE(got.arr == want.arr) << "arr " << got.arr.size() << " vs " << want.arr.size();
  EXPECT_TRUE(got.pendentes == want.pendentes)
      << "pendentes " << got.pendentes.size() << " vs " << want.pendentes.size();
}

}  // namespace valtemo::test
