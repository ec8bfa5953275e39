// The settings page's maintenance: emptying the whole ledger back to a first start, and
// deleting one month's entries.
#include <SQLiteCpp/Statement.h>

#include "core/errors.h"
#include "core/store.h"

namespace valtemo {

namespace {
// Settlements first, so no moment of a failed run would show one without its entry.
constexpr const char* RESET_SQL[] = {
    "DELETE FROM baixas",     "DELETE FROM ajustes_contas", "DELETE FROM lancamentos",
    "DELETE FROM meses",      "DELETE FROM categorias",     "DELETE FROM cartoes",
    "DELETE FROM contas"};
}  // namespace

void Store::reset_data(const std::function<void()>& backup_first) {
  // The write lock from the backup's reads to the seeding: between a commit of the delete
  // and a seeding of its own, another instance's entry would leave meses not empty and the
  // current month unseeded.
  transaction([&] {
    if (backup_first) backup_first();
    for (const char* sql : RESET_SQL) con_->exec(sql);
    prepare_and_seed(*con_);
  });
  // A new connection as at start; it finds the tables seeded and writes nothing.
  open(path_);
}

void Store::delete_month_entries(std::string_view m) {
  const std::string month(m);
  transaction([&] {
    SQLite::Statement settled(*con_,
                              "SELECT 1 FROM lancamentos l JOIN baixas b ON b.lancamentoId = l.id "
                              "WHERE l.mes = ? LIMIT 1");
    settled.bind(1, month);
    if (settled.executeStep())
      throw UserError(
          "Há lançamentos com histórico de baixas. Estorne e exclua as baixas vinculadas antes "
          "de apagar os lançamentos do mês.");
    SQLite::Statement del(*con_, "DELETE FROM lancamentos WHERE mes = ?");
    del.bind(1, month);
    del.exec();
  });
}

}  // namespace valtemo
