// The view kept current by the store's own writes: after every kind of write, in random
// sequences, the view the store hands out answers bit for bit as a full read of the file.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/ledger_view.h"
#include "ledger_fixture.h"
#include "view_compare.h"

namespace valtemo {
namespace {

using test::bits;
using test::same_view;

class ViewUpdates : public test::Ledger {
 protected:
  ViewUpdates() {
    accounts = {account("Caixa", 100.0), account("Banco", 250.5, "2026-08-01")};
    month("2026-08", 0, 100.0);
    month("2026-09", 0);
    card = uid();
    store.insert("cartoes", {{"id", card}, {"nome", "Visa"}, {"limite", 1000}, {"vencimento", 10}});
  }
  std::shared_ptr<const LedgerView> full() { return LedgerView::read(store.con().getHandle()); }
  void replay(unsigned seed, int steps, std::map<std::string, int>& total);
  std::vector<std::string> accounts;
  std::string card;
};

// A random sequence of every write the program makes; after each, the view the store
// hands out against a full read, and the view held from before against the full read of
// then. Counts in `total` the writes made, not refused.
void ViewUpdates::replay(unsigned seed, int steps, std::map<std::string, int>& total) {
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto date = [&] {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d/%02d/2026", 1 + pick(28), 8 + pick(3));
      return std::string(buf);
    };
    auto month_key = [&] { return "2026-0" + std::to_string(8 + pick(2)); };
    auto any_entry = [&]() -> std::string {
      const auto v = store.view();
      if (v->entries().size() == 0) return "nenhum";
      return std::string(v->entries().at(static_cast<std::size_t>(pick(static_cast<int>(v->entries().size()))), "id").text);
    };
    auto any_settlement = [&]() -> std::string {
      const auto v = store.view();
      if (v->settlements().size() == 0) return "nenhuma";
      return std::string(v->settlements().at(static_cast<std::size_t>(pick(static_cast<int>(v->settlements().size()))), "id").text);
    };
    auto conta = [&] { return accounts[static_cast<std::size_t>(pick(2))]; };
    struct Op {
      const char* what;
      std::function<void()> run;
    };
    const std::vector<Op> ops = {
        {"add", [&] {
           Row d = entry_form(date(), 10.0 + pick(5000) / 100.0, pick(3) ? "Pendente" : "Pago",
                              pick(2) ? "saida" : "entrada");
           d["parcelas"] = 1 + pick(3) * 5;
           d["fixo"] = pick(3) == 0 ? 1 : 0;
           d["contaId"] = pick(2) ? conta() : std::string();
           if (pick(4) == 0) d["cartaoId"] = card;
           store.add_entry(d);
         }},
        {"edit", [&] {
           const Row edits[] = {
               {{"valor", 1.0 + pick(900) / 7.0}, {"status", pick(4) ? "Pendente" : "Cancelado"}},
               {{"mes", pick(2) ? "2026-07" : month_key()}, {"data", "2026-07-0" + std::to_string(1 + pick(9))}},
               {{"tipo", pick(2) ? "entrada" : "saida"}, {"status", "Pago"}, {"cartaoId", pick(2) ? card : ""}},
               {{"contaId", pick(3) ? conta() : std::string("ninguem")}, {"status", "Pago"}},
           };
           store.update("lancamentos", "id", any_entry(), edits[pick(4)]);
         }},
        {"delete", [&] { store.remove("lancamentos", "id", any_entry()); }},
        {"settle", [&] { store.settle(any_entry(), date(), conta(), 0.5 + pick(500) / 100.0, pick(3) ? 0.0 : 0.25); }},
        {"reverse", [&] { store.reverse_settlement(any_settlement(), "erro"); }},
        {"adjust", [&] { store.adjust_account(conta(), pick(100000) / 100.0, date()); }},
        {"transfer", [&] { store.transfer(accounts[0], accounts[1], 1.0 + pick(500), date()); }},
        {"close", [&] { store.close_month(month_key()); }},
        {"reopen", [&] {
           for (const char* m : {"2026-08", "2026-09", "2026-10", "2026-11"})
             store.update("meses", "mes", m, {{"fechado", 0}});
         }},
        {"copy", [&] { store.copy_fixed("2026-0" + std::to_string(9 + pick(2))); }},
        {"month entries deleted", [&] { store.delete_month_entries(month_key()); }},
        {"month deleted", [&] { store.remove_month("2026-1" + std::to_string(pick(2))); }},
        {"account saved", [&] {
           store.save_account(conta(), {{"nome", "Conta " + std::to_string(pick(9))}},
                              pick(100000) / 100.0, 0.0, "2026-09-20", "Conciliação de saldo");
         }},
        {"account added", [&] { accounts.push_back(account("Nova", pick(1000))); }},
        {"card edited", [&] { store.update("cartoes", "id", card, {{"limite", pick(5000)}}); }},
        {"category added and removed", [&] {
           const std::string id = uid();
           store.insert("categorias", {{"id", id}, {"nome", "X"}, {"icone", "x"}, {"tipo", "saida"}});
           if (pick(2)) store.remove("categorias", "id", id);
         }},
        {"rolled back", [&] {
           try {
             store.transaction([&] {
               store.remove("lancamentos", "id", any_entry());
               throw std::runtime_error("desfeito");
             });
           } catch (const std::runtime_error&) {
           }
         }},
        {"savepoint rolled back", [&] {
           store.transaction([&] {
             store.con().exec("SAVEPOINT s");
             store.update("lancamentos", "id", any_entry(), {{"valor", 0.5}});
             store.con().exec("ROLLBACK TO s");
             store.con().exec("RELEASE s");
           });
         }},
        {"delete without where", [&] { store.con().exec("DELETE FROM ajustes_contas"); }},
        {"replace", [&] {
           // A row whose id collides removes the old row under another rowid.
           SQLite::Statement st(store.con(),
                                "INSERT OR REPLACE INTO lancamentos (id, mes, data, vencimento, tipo, "
                                "categoria, descricao, valor, status) VALUES (?, '2026-09', "
                                "'2026-09-01', '2026-09-01', 'saida', 'C', 'r', 3, 'Pendente')");
           st.bind(1, any_entry());
           st.exec();
         }},
    };
    // Entries and settlements come most often, so that there is much to settle and reverse.
    std::vector<std::size_t> weighted;
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const std::string w = ops[i].what;
      const int n = w == "add" || w == "settle" ? 4 : w == "reverse" || w == "reopen" ? 2 : 1;
      weighted.insert(weighted.end(), static_cast<std::size_t>(n), i);
    }
    std::map<std::string, int> done;
    auto held = store.view();
    auto held_full = full();
    for (int step = 0; step < steps; ++step) {
      const Op& op = ops[weighted[static_cast<std::size_t>(pick(static_cast<int>(weighted.size())))]];
      SCOPED_TRACE(std::string(op.what) + " at step " + std::to_string(step));
      try {
        op.run();
        ++done[op.what];
      } catch (const UserError&) {
      }
      const auto now = store.view();
      same_view(*now, *full());
      // What a page still holds has not changed under it.
      same_view(*held, *held_full);
      if (HasFatalFailure()) return;
      held = now;
      held_full = full();
    }
    for (const Op& op : ops) total[op.what] += done[op.what];
  }
}

TEST_F(ViewUpdates, RandomWriteSequencesAnswerAsAFullRead) {
  std::map<std::string, int> total;
  for (unsigned seed = 1; seed <= 4 && !HasFatalFailure(); ++seed) replay(seed, 80, total);
  // Every write was made, not refused, in some sequence.
  for (const auto& [what, n] : total) EXPECT_GT(n, 0) << what;
}

// Over a thousand entries, the views updated one from another share their id index, and
// the ids added since are kept apart until they are many.
TEST_F(ViewUpdates, RandomWriteSequencesOnAThousandEntries) {
  for (int k = 0; k < 5; ++k) {
    Row d = entry_form("05/09/2026", 10.0 + k);
    d["parcelas"] = 240;
    store.add_entry(d);
  }
  std::map<std::string, int> total;
  for (unsigned seed = 11; seed <= 12 && !HasFatalFailure(); ++seed) replay(seed, 60, total);
  EXPECT_GT(total["add"], 10);
  // Ids added one at a time, well past the share of them the index keeps apart.
  for (int k = 0; k < 80 && !HasFatalFailure(); ++k) {
    store.add_entry(entry_form("06/09/2026", 1.0 + k));
    const auto now = store.view();
    if (k % 16 == 15) same_view(*now, *full());
  }
}

// A settle or a new entry brings the view up to date without reading the tables it did
// not touch; a rolled-back transaction, or a write that changed nothing, leaves the very
// view of before.
TEST_F(ViewUpdates, OwnWritesShareWhatDidNotChange) {
  store.add_entry(entry_form("10/09/2026", 120.0));
  const auto before = store.view();
  const std::string id(before->entries().at(0, "id").text);
  store.settle(id, "12/09/2026", accounts[0], 20.0);
  const auto settled = store.view();
  ASSERT_NE(settled, before);
  EXPECT_EQ(&settled->categories(), &before->categories());
  EXPECT_EQ(&settled->accounts(), &before->accounts());
  EXPECT_EQ(&settled->entries(), &before->entries());
  EXPECT_NE(&settled->settlements(), &before->settlements());
  EXPECT_TRUE(bits(settled->remaining(0), 100.0));

  Row d = entry_form("15/09/2026", 240.0);
  d["parcelas"] = 12;
  store.add_entry(d);
  const auto added = store.view();
  EXPECT_EQ(&added->settlements(), &settled->settlements());
  EXPECT_EQ(added->entries().size(), 13u);

  try {
    store.transaction([&] {
      store.remove("lancamentos", "id", id);
      store.add_entry(entry_form("16/09/2026", 5.0));
      throw std::runtime_error("desfeito");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(store.view(), added);
  store.update("lancamentos", "id", id, {{"valor", 120.0}});
  EXPECT_EQ(store.view(), added);
}

// Writes the hook cannot follow, and the writes that replace everything, read anew.
TEST_F(ViewUpdates, WritesTheHookCannotFollowReadTheWholeLedger) {
  store.add_entry(entry_form("10/09/2026", 120.0));
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"a delete without where", [&] { store.con().exec("DELETE FROM categorias"); }},
      {"a replace", [&] {
         SQLite::Statement st(store.con(),
                              "REPLACE INTO cartoes (id, nome, limite, vencimento) VALUES (?, 'Outro', 5, 5)");
         st.bind(1, card);
         st.exec();
       }},
      {"a vacuum, which may renumber rowids", [&] {
         store.remove("lancamentos", "id", std::string(store.view()->entries().at(0, "id").text));
         store.con().exec("VACUUM");
       }},
      {"a restore", [&] { store.restore_text(store.backup_text()); }},
      {"a reset", [&] { store.reset_data(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = store.view();
    c.write();
    const auto after = store.view();
    EXPECT_NE(&after->categories(), &before->categories());
    EXPECT_NE(&after->cards(), &before->cards());
    same_view(*after, *full());
  }
}

}  // namespace
}  // namespace valtemo
