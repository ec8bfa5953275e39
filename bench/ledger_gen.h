/*
 * Fills a fresh ledger file with random but seeded accounts, months, entries, settlements and
 * adjustments, all inside one Store transaction. The tables are written in dependency order:
 * accounts and months first, then entries, then the settlements that refer to them. While writing
 * entries it sets some aside in a list, and the settlement pass later shuffles that list, pays
 * from it and updates their status. Every random choice draws from one shared generator, so
 * adding, removing or moving a draw changes all the rows after it.
 */
#pragma once
// The benchmarks' own large ledger: written into a file by the program itself, so every
// benchmark can measure on the same rows.

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/money_math.h"
#include "core/store.h"
#include "core/values.h"

namespace valtemo::bench {

namespace fs = std::filesystem;
using valtemo::Store;

struct Size {
  // Callers fill this by position, so the field order matters. The entry count is met exactly,
  // while the settlement count is an upper limit.
  int entries, settlements, adjustments, accounts, months;
};

// Expects an index from 0 up: 14 gives year 2001 + 1 and month 1 + 2, so 2002-03.
inline std::string month_key(int index) {  // 0 -> 2001-01
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d", 2001 + index / 12, 1 + index % 12);
  return buf;
}

inline std::string day_in(int month_index, int day) {
  int y = 2001 + month_index / 12, m = 1 + month_index % 12;
  // A day past the month's end becomes its last day: month index 1 with day 31 gives 2001-02-28.
  day = std::min(day, valtemo::days_in_month(y, m));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
  return buf;
}

// A ledger as one person keeps it over 25 years: financing in 240 installments, yearly
// plans in 12, single purchases and incomes; old items mostly paid (directly, on a card or
// through settlements, some in parts, some reversed), a few left open or cancelled.
inline void generate(const fs::path& file, const Size& z, unsigned seed) {
  fs::remove(file);
  Store s(file);
  std::mt19937_64 rng(seed);
  // Gives 0 to n - 1, so n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The added cent rules out zero: cents(30) runs from 0.01 to 30.00.
  auto cents = [&](int max_reais) { return pick(max_reais * 100) / 100.0 + 0.01; };

  // A single transaction spares SQLite a commit for every row.
  s.transaction([&] {
    // Rows a new Store brings along would otherwise mix with the generated accounts and months.
    for (const char* t : {"contas", "meses"}) s.con().exec(std::string("DELETE FROM ") + t);
    auto& db = s.con();
    std::vector<std::string> accounts;
    {
      SQLite::Statement ins(db,
                            "INSERT INTO contas (id,nome,saldoInicial,dataSaldo) VALUES (?,?,?,?)");
      for (int a = 0; a < z.accounts; ++a) {
        accounts.push_back(valtemo::uid());
        ins.bind(1, accounts.back());
        ins.bind(2, "Conta " + std::to_string(a + 1));
        ins.bind(3, cents(20000));
        // Some accounts count from the start, others from a month's first day.
        ins.bind(4, a % 3 == 0 ? std::string() : day_in(pick(z.months), 1));
        ins.exec();
        // A stepped statement must be reset before it can be bound again; reset keeps the old
        // values, so each pass binds every parameter.
        ins.reset();
      }
    }
    {
      SQLite::Statement ins(db, "INSERT INTO meses (mes,saldoInicial,fechado) VALUES (?,?,?)");
      for (int m = 0; m < z.months; ++m) {
        ins.bind(1, month_key(m));
        ins.bind(2, 0.0);
        // The last 12 months stay open: of 300, indexes 0 to 287 are closed.
        ins.bind(3, m < z.months - 12 ? 1 : 0);
        ins.exec();
        ins.reset();
      }
    }

    struct Planned {
      std::string id;
      int month;
      double valor;
      bool entrada;
    };
    std::vector<Planned> to_settle;
    SQLite::Statement ins(db,
                          "INSERT INTO lancamentos (id,mes,data,vencimento,tipo,categoria,"
                          "descricao,valor,status,contaId,cartaoId,parcelas,parcelaAtual,"
                          "grupoParcelamento,fixo,observacao) VALUES "
                          "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    int written = 0;
    const int recent = z.months - 6;
    while (written < z.entries) {
      int n = 1;
      int r = pick(100);
      if (r < 2)
        n = 240;
      else if (r < 8)
        n = 12;
      // Cuts the last plan short so the total is exact: with 5 entries left, a plan of 12 becomes
      // one of 5.
      n = std::min(n, z.entries - written);
      // Leaves room for the whole plan: over 300 months, 240 installments start at 0 to 60 and so
      // end by index 299.
      const int start = n == 240 ? pick(std::max(1, z.months - 239)) : pick(z.months - n + 1);
      const bool entrada = pick(4) == 0;
      const double valor = cents(entrada ? 8000 : 1500);
      const std::string group = valtemo::uid();
      const int day = 1 + pick(28);
      const bool card = !entrada && pick(4) == 0;
      const std::string conta = accounts[static_cast<std::size_t>(pick(z.accounts))];
      for (int k = 0; k < n; ++k, ++written) {
        const int m = start + k;
        std::string id = valtemo::uid();
        std::string status = "Pendente";
        // Each installment draws its own fate. Before the last six months 3% are cancelled, 49%
        // paid outright, 43% set aside for settlement and 5% left open; in the last six the shares
        // are 3, 27, 25 and 45.
        const int fate = pick(100);
        if (fate < 3) {
          status = "Cancelado";
        } else if (m < recent ? fate < 52 : fate < 30) {
          status = "Pago";
        } else if (m < recent ? fate < 95 : fate < 55) {
          // Stored as Pendente for now; it stays so if the settlement limit is reached first.
          to_settle.push_back({id, m, valor, entrada});
        }
        std::string date = day_in(m, day);
        ins.bind(1, id);
        ins.bind(2, month_key(m));
        ins.bind(3, date);
        ins.bind(4, date);
        ins.bind(5, entrada ? "entrada" : "saida");
        ins.bind(6, entrada ? "Salário" : "Mercado");
        ins.bind(7, n > 1 ? "Parcela (" + std::to_string(k + 1) + "/" + std::to_string(n) + ")"
                          : std::string("Lançamento"));
        ins.bind(8, valor);
        ins.bind(9, status);
        // An entry carries either an account or a card, the other being empty.
        ins.bind(10, card ? std::string() : conta);
        ins.bind(11, card ? std::string("cartao-1") : std::string());
        ins.bind(12, n);
        ins.bind(13, k + 1);
        ins.bind(14, group);
        ins.bind(15, 0);
        ins.bind(16, "");
        ins.exec();
        ins.reset();
      }
    }

    SQLite::Statement bx(db,
                         "INSERT INTO baixas (id,lancamentoId,data,contaId,principal,desconto,"
                         "juros,multa,acrescimos,valor,observacao,usuario,criadoEm,status,"
                         "motivoEstorno,dataEstorno,usuarioEstorno,saldoAntes,saldoDepois) "
                         "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    SQLite::Statement status(db, "UPDATE lancamentos SET status=? WHERE id=?");
    // The limit may cut the list short, so shuffling keeps it from favouring the plans written
    // first.
    std::shuffle(to_settle.begin(), to_settle.end(), rng);
    int made = 0;
    auto write = [&](const Planned& p, double principal, double juros, bool reversed, double before,
                     int day) {
      bx.bind(1, valtemo::uid());
      bx.bind(2, p.id);
      // Paid in the entry's own month or the next, but not beyond the ledger's last month.
      bx.bind(3, day_in(std::min(p.month + pick(2), z.months - 1), day));
      bx.bind(4, accounts[static_cast<std::size_t>(pick(z.accounts))]);
      bx.bind(5, principal);
      bx.bind(6, 0.0);
      bx.bind(7, juros);
      bx.bind(8, 0.0);
      bx.bind(9, 0.0);
      // Interest raises the amount paid but not the principal, which alone lowers the balance.
      bx.bind(10, principal + juros);
      bx.bind(11, "");
      bx.bind(12, "Usuário");
      bx.bind(13, "2025-12-01T10:00:00.5");
      bx.bind(14, reversed ? "Estornada" : "Ativa");
      bx.bind(15, reversed ? "erro" : "");
      bx.bind(16, reversed ? "2025-12-02T10:00:00" : "");
      bx.bind(17, reversed ? "Usuário" : "");
      bx.bind(18, before);
      bx.bind(19, std::max(0.0, before - principal));
      bx.exec();
      bx.reset();
      ++made;
    };
    for (const Planned& p : to_settle) {
      if (made >= z.settlements) break;
      double open = p.valor;
      // Two rows are needed here, so an entry is split only if the limit has room for both.
      const bool in_parts = pick(100) < 35 && made + 1 < z.settlements;
      if (in_parts) {
        // About 40% cut down to the cent, and at least one cent: 10.03 gives 401 / 100 = 4.01,
        // leaving 6.02.
        double part =
            std::max(0.01, static_cast<double>(static_cast<long long>(p.valor * 40)) / 100);
        write(p, part, 0.0, false, open, 5);
        // Rounded because subtracting doubles can leave a tiny residue.
        open = valtemo::round2(open - part);
      }
      const bool reversed = pick(100) < 8;
      write(p, open, pick(5) == 0 ? cents(30) : 0.0, reversed, open, 20);
      // Only the closing settlement can be reversed; the entry is then Pendente again, while an
      // earlier part stays Ativa.
      status.bind(1, reversed ? "Pendente" : "Pago");
      status.bind(2, p.id);
      status.exec();
      status.reset();
    }
    SQLite::Statement adj(db,
                          "INSERT INTO ajustes_contas (id,contaId,data,valor,descricao) "
                          "VALUES (?,?,?,?,?)");
    for (int i = 0; i < z.adjustments; ++i) {
      adj.bind(1, valtemo::uid());
      adj.bind(2, accounts[static_cast<std::size_t>(pick(z.accounts))]);
      adj.bind(3, day_in(pick(z.months), 1 + pick(28)));
      adj.bind(4, (pick(2) ? 1 : -1) * cents(500));
      adj.bind(5, "Conciliação de saldo");
      adj.exec();
      adj.reset();
    }
    // Too few entries set aside only brings this notice; the smaller ledger is still written.
    if (made < z.settlements) std::fprintf(stderr, "only %d settlements could be planned\n", made);
  });
}

}  // namespace valtemo::bench
