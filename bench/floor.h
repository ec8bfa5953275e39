#pragma once
// The floor every ledger measurement is set beside: one plain SQLite pass over the columns
// the monthly summary needs, each row stepped and each value touched.
//
// It runs on a connection of its own to the same file, opened with SQLite's defaults, so
// the floor moves with the machine only, never with how the program sets up its own
// connection.

#include <sqlite3.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>

inline sqlite3* floor_connection(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  struct stat st {};
  if (!name || !*name || stat(name, &st) != 0) return db;
  // One per file; a file made anew at the same path gets a connection of its own.
  static std::map<std::pair<std::string, ino_t>, sqlite3*> open;
  sqlite3*& plain = open[{name, st.st_ino}];
  if (!plain && sqlite3_open_v2(name, &plain, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(plain);
    plain = nullptr;
    return db;
  }
  return plain;
}

inline double floor_pass(sqlite3* given) {
  sqlite3* db = floor_connection(given);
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
