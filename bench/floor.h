#pragma once
// The floor every ledger measurement is set beside: one plain SQLite pass over the columns
// the monthly summary needs, each row stepped and each value touched.

#include <sqlite3.h>

inline double floor_pass(sqlite3* db) {
  double sink = 0;
  const char* queries[] = {
      "SELECT id,mes,data,tipo,valor,status,contaId,cartaoId FROM lancamentos",
      "SELECT lancamentoId,data,contaId,principal,desconto,valor,status FROM baixas",
      "SELECT contaId,data,valor FROM ajustes_contas",
      "SELECT id,saldoInicial,dataSaldo FROM contas"};
  for (const char* sql : queries) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < n; ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
          sink += sqlite3_column_double(st, i);
        } else {
          const unsigned char* t = sqlite3_column_text(st, i);
          sink += sqlite3_column_bytes(st, i) + (t ? t[0] : 0);
        }
      }
    sqlite3_finalize(st);
  }
  return sink;
}
