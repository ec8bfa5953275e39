/*
 * Describes the ledger's seven tables as constant data: each one's name, its columns with their
 * types, and the SQL that creates it. Lookups walk these short arrays in order and hand out
 * pointers or references into them, which stay valid for the whole run. The find functions answer
 * null for an unknown name; the require functions build on them and throw instead.
 */
#include "core/schema.h"

#include <stdexcept>
#include <string>

namespace valtemo {

namespace {

using T = ColumnType;

// The month key is itself the primary key, so this is the one table without an id column.
constexpr Column MESES[] = {
    {"mes", T::Text}, {"saldoInicial", T::Real}, {"fechado", T::Integer}};
constexpr Column CATEGORIAS[] = {
    {"id", T::Text}, {"nome", T::Text}, {"icone", T::Text}, {"tipo", T::Text}};
constexpr Column CARTOES[] = {{"id", T::Text},
                              {"nome", T::Text},
                              {"limite", T::Real},
                              {"vencimento", T::Integer},
                              {"cor", T::Text}};
// Describes contas once dataSaldo has been added, so find_column accepts that column although the
// CREATE text lacks it. It stands last, where SQLite puts an added column.
constexpr Column CONTAS[] = {
    {"id", T::Text}, {"nome", T::Text}, {"saldoInicial", T::Real}, {"dataSaldo", T::Text}};
constexpr Column AJUSTES[] = {{"id", T::Text},
                              {"contaId", T::Text},
                              {"data", T::Text},
                              {"valor", T::Real},
                              {"descricao", T::Text}};
// lancamentoId is required but declared without a foreign key, so the database itself lets a
// settlement outlast its entry.
constexpr Column BAIXAS[] = {{"id", T::Text},
                             {"lancamentoId", T::Text},
                             {"data", T::Text},
                             {"contaId", T::Text},
                             {"principal", T::Real},
                             {"desconto", T::Real},
                             {"juros", T::Real},
                             {"multa", T::Real},
                             {"acrescimos", T::Real},
                             {"valor", T::Real},
                             {"observacao", T::Text},
                             {"usuario", T::Text},
                             {"criadoEm", T::Text},
                             {"status", T::Text},
                             {"motivoEstorno", T::Text},
                             {"dataEstorno", T::Text},
                             {"usuarioEstorno", T::Text},
                             {"saldoAntes", T::Real},
                             {"saldoDepois", T::Real}};
// contaId and cartaoId default to empty text and may also be null, so a test for "no account" or
// "no card" has to accept both.
constexpr Column LANCAMENTOS[] = {{"id", T::Text},
                                  {"mes", T::Text},
                                  {"data", T::Text},
                                  {"vencimento", T::Text},
                                  {"tipo", T::Text},
                                  {"categoria", T::Text},
                                  {"descricao", T::Text},
                                  {"valor", T::Real},
                                  {"status", T::Text},
                                  {"contaId", T::Text},
                                  {"cartaoId", T::Text},
                                  {"parcelas", T::Integer},
                                  {"parcelaAtual", T::Integer},
                                  {"grupoParcelamento", T::Text},
                                  {"fixo", T::Integer},
                                  {"observacao", T::Text}};

// The column list and the CREATE text state the same columns twice, and nothing here compares
// them, so change both together. IF NOT EXISTS leaves an existing table as it is: a column added
// only to the text never reaches a database that already has the table. The order matches the
// table positions in LedgerView.
constexpr Table TABLES[] = {
    {"meses", MESES,
     "CREATE TABLE IF NOT EXISTS meses (mes TEXT PRIMARY KEY, saldoInicial REAL NOT NULL "
     "DEFAULT 0, fechado INTEGER NOT NULL DEFAULT 0)"},
    {"categorias", CATEGORIAS,
     "CREATE TABLE IF NOT EXISTS categorias (id TEXT PRIMARY KEY, nome TEXT NOT NULL, icone "
     "TEXT DEFAULT '', tipo TEXT NOT NULL)"},
    {"cartoes", CARTOES,
     "CREATE TABLE IF NOT EXISTS cartoes (id TEXT PRIMARY KEY, nome TEXT NOT NULL, limite REAL "
     "DEFAULT 0, vencimento INTEGER DEFAULT 10, cor TEXT DEFAULT '#006b2b')"},
    // dataSaldo is not created here: it is added to every contas table that lacks it.
    {"contas", CONTAS,
     "CREATE TABLE IF NOT EXISTS contas (id TEXT PRIMARY KEY, nome TEXT NOT NULL, saldoInicial "
     "REAL DEFAULT 0)"},
    {"ajustes_contas", AJUSTES,
     "CREATE TABLE IF NOT EXISTS ajustes_contas (id TEXT PRIMARY KEY, contaId TEXT NOT NULL, "
     "data TEXT NOT NULL, valor REAL NOT NULL, descricao TEXT NOT NULL)"},
    {"baixas", BAIXAS,
     "CREATE TABLE IF NOT EXISTS baixas (id TEXT PRIMARY KEY, lancamentoId TEXT NOT NULL, data "
     "TEXT NOT NULL, contaId TEXT NOT NULL, principal REAL NOT NULL, desconto REAL NOT NULL "
     "DEFAULT 0, juros REAL NOT NULL DEFAULT 0, multa REAL NOT NULL DEFAULT 0, acrescimos REAL "
     "NOT NULL DEFAULT 0, valor REAL NOT NULL, observacao TEXT DEFAULT '', usuario TEXT DEFAULT "
     "'', criadoEm TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'Ativa', motivoEstorno TEXT "
     "DEFAULT '', dataEstorno TEXT DEFAULT '', usuarioEstorno TEXT DEFAULT '', saldoAntes REAL "
     "NOT NULL DEFAULT 0, saldoDepois REAL NOT NULL DEFAULT 0)"},
    {"lancamentos", LANCAMENTOS,
     "CREATE TABLE IF NOT EXISTS lancamentos (id TEXT PRIMARY KEY, mes TEXT NOT NULL, data TEXT "
     "NOT NULL, vencimento TEXT NOT NULL, tipo TEXT NOT NULL, categoria TEXT NOT NULL, descricao "
     "TEXT NOT NULL, valor REAL NOT NULL, status TEXT NOT NULL, contaId TEXT DEFAULT '', "
     "cartaoId TEXT DEFAULT '', parcelas INTEGER DEFAULT 1, parcelaAtual INTEGER DEFAULT 1, "
     "grupoParcelamento TEXT DEFAULT '', fixo INTEGER DEFAULT 0, observacao TEXT DEFAULT '')"},
};

}  // namespace

std::span<const Table> tables() { return TABLES; }

// Names match exactly, case included: "Meses" finds nothing, though SQLite would take it for
// meses.
const Table* find_table(std::string_view name) {
  // Bound by reference, because the address returned must be that of the array element and not of
  // a loop copy.
  for (const Table& t : TABLES)
    if (t.name == name) return &t;
  return nullptr;
}

const Column* find_column(const Table& t, std::string_view name) {
  for (const Column& c : t.columns)
    if (c.name == name) return &c;
  return nullptr;
}

const Table& require_table(std::string_view t) {
  if (const Table* found = find_table(t)) return *found;
  throw std::invalid_argument("tabela desconhecida: " + std::string(t));
}

// The message names table and column: asking contas for "cor" throws "coluna desconhecida:
// contas.cor".
const Column& require_column(const Table& t, std::string_view c) {
  if (const Column* found = find_column(t, c)) return *found;
  throw std::invalid_argument("coluna desconhecida: " + std::string(t.name) + "." +
                              std::string(c));
}

}  // namespace valtemo
