/*
 * Gives each test its own store on a file in a temporary folder and writes rows into it through
 * store.insert, without going through calls such as add_entry or settle. The returned ids tie the
 * rows together: account() first, then entry() with the account's id, then settlement() with both.
 * entry_form() stands apart, as it writes nothing and returns a map for the test to alter and pass
 * on. snapshot() is taken before and after a call to show that nothing changed.
 */
#pragma once
// A store emptied of its default rows, with helpers to write the ledger rows a test needs
// and to compare whole databases before and after a refused call.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/schema.h"
#include "core/store.h"
#include "core/value.h"
#include "test_support.h"

namespace valtemo::test {

class Ledger : public ::testing::Test {
 protected:
  Ledger() : store(dir / "ledger.sqlite3") {
    // Only these five tables are emptied; the cards, for one, stay as the store sets them up.
    for (const char* t : {"meses", "contas", "lancamentos", "baixas", "ajustes_contas"})
      store.con().exec(std::string("DELETE FROM ") + t);
  }

  std::string account(const std::string& nome, double saldo = 0.0,
                      const std::string& dataSaldo = "") {
    std::string id = uid();
    store.insert("contas",
                 {{"id", id}, {"nome", nome}, {"saldoInicial", saldo}, {"dataSaldo", dataSaldo}});
    return id;
  }

  void month(const std::string& mes, int fechado, double saldo = 0.0) {
    store.insert("meses", {{"mes", mes}, {"saldoInicial", saldo}, {"fechado", fechado}});
  }

  // A valid entry map as the entry form gives it; callers change what they test.
  static Row entry_form(const std::string& data = "10/09/2026", double valor = 100.0,
                        const std::string& status = "Pendente", const std::string& tipo = "saida") {
    // One date fills both data and vencimento. It is written day first, as in "10/09/2026",
    // whereas the rows stored by entry() take "2026-09-10".
    return Row{
        {"data", data},         {"vencimento", data}, {"tipo", tipo},     {"categoria", "Casa"},
        {"descricao", "Conta"}, {"valor", valor},     {"status", status}, {"contaId", ""},
        {"cartaoId", ""},       {"parcelas", 1},      {"fixo", 0},        {"observacao", ""}};
  }

  // One entry row written directly, returning its id.
  std::string entry(const std::string& mes, const std::string& data, const std::string& tipo,
                    double valor, const std::string& status, const Value& contaId = "",
                    const Value& cartaoId = "") {
    // The month is not derived from the date, so a test can file an entry dated 2026-10-02 under
    // "2026-09". Columns not named here are left to the table's defaults.
    std::string id = uid();
    store.insert("lancamentos", {{"id", id},
                                 {"mes", mes},
                                 {"data", data},
                                 {"vencimento", data},
                                 {"tipo", tipo},
                                 {"categoria", "C"},
                                 {"descricao", "d"},
                                 {"valor", valor},
                                 {"status", status},
                                 {"contaId", contaId},
                                 {"cartaoId", cartaoId}});
    return id;
  }

  // One settlement row written directly (no checks), returning its id.
  std::string settlement(const std::string& entry_id, const std::string& data,
                         const std::string& conta, double principal, double valor,
                         const std::string& status = "Ativa", double desconto = 0.0) {
    // The three amounts are stored as given, with nothing tying valor to principal and desconto,
    // and the entry's own status stays as it was.
    std::string id = uid();
    store.insert("baixas", {{"id", id},
                            {"lancamentoId", entry_id},
                            {"data", data},
                            {"contaId", conta},
                            {"principal", principal},
                            {"desconto", desconto},
                            {"valor", valor},
                            {"criadoEm", "2026-01-01T00:00:00"},
                            {"status", status}});
    return id;
  }

  void adjustment(const std::string& conta, const std::string& data, double valor) {
    store.insert("ajustes_contas", {{"id", uid()},
                                    {"contaId", conta},
                                    {"data", data},
                                    {"valor", valor},
                                    {"descricao", "Conciliação de saldo"}});
  }

  // The id must exist, since the result is dereferenced without a test.
  Row entry_row(const std::string& id) { return *store.one("lancamentos", "id", id); }

  // Every row of the seven tables, in table order.
  std::map<std::string, Rows> snapshot() {
    // Whole rows are kept under their table's name, so comparing two snapshots with == covers
    // every column.
    std::map<std::string, Rows> out;
    for (const Table& t : tables()) out[std::string(t.name)] = store.all(t.name);
    return out;
  }

  // Declared before the store, which is built from it, and so destroyed after the store.
  TempDir dir;
  Store store;
};

}  // namespace valtemo::test
