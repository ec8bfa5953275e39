// The Contas/Bancos page: one tile per account with the viewed month's paid entries booked
// on it and its balance at the month's end.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ledger_view.h"
#include "core/values.h"
#include "pages/dashboard/tiles.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace dashboard_page {

namespace {

// Draws once from a single view when build() runs; it keeps a reference to the App, which must
// outlive it, and its own copy of the page name.
class AccountsPage : public PageObject<AccountsPage> {
 public:
  AccountsPage(App& app, std::string page) : app_(app), page_(std::move(page)) {}

  void build() {
    // Held in a local until the loop ends, since the accounts table below is a reference obtained
    // through it.
    auto view = app_.db.view();
    const std::string grid = page_tile_grid(app_, page_, "Contas e bancos", "accounts");

    const ViewTable& accounts = view->accounts();
    // Matched to the accounts by position alone: figures[i] must belong to row i, and the
    // unchecked index needs one entry per row. With no accounts the loop adds no tile and just the
    // grid is made.
    const std::vector<LedgerView::AccountMonth> figures = view->account_months(app_.month);
    const int c_nome = accounts.column("nome"), c_saldo = accounts.column("saldoInicial");
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const LedgerView::AccountMonth& f = figures[i];
      tile(app_, grid, i, DARK2, "white", {16, 16, 3, 3},
           {{shown(accounts.at(i, c_nome)), 17},
            {"Saldo cadastrado: ", 11, stored_money(accounts.at(i, c_saldo))},
            {"Entradas recebidas: ", 11, money(f.entradas)},
            {"Saídas pagas: ", 11, money(f.saidas)},
            {"Saldo acumulado: ", 19, money(f.balance)}});
    }
  }

 private:
  App& app_;
  std::string page_;
};

}  // namespace

}  // namespace dashboard_page

void App::accounts(const std::string& p) {
  owned_by<dashboard_page::AccountsPage>(tk, p, *this, p)->build();
}

}  // namespace valtemo
