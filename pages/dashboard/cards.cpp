// The Cartões page: one tile per card with the viewed month's invoice, and the cards
// ranked by it.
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

class CardsPage : public PageObject<CardsPage> {
 public:
  CardsPage(App& app, std::string page) : app_(app), page_(std::move(page)) {}

  void build() {
    auto view = app_.db.view();
    const std::string grid = page_tile_grid(app_, page_, "Cartões do mês", "cards");

    const ViewTable& cards = view->cards();
    const std::vector<double> invoices = view->card_invoices(app_.month);
    const int c_nome = cards.column("nome"),
              c_limite = cards.column("limite"), c_venc = cards.column("vencimento"),
              c_cor = cards.column("cor");
    // By name: two cards named alike share one bar, the later one's amount in the
    // earlier one's place.
    std::vector<std::pair<std::string, double>> ranks;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const std::string name = shown(cards.at(i, c_nome));
      bool replaced = false;
      for (auto& [n, v] : ranks)
        if (n == name) {
          v = invoices[i];
          replaced = true;
        }
      if (!replaced) ranks.emplace_back(name, invoices[i]);

      const std::string colour = tile_colour(cards.at(i, c_cor));
      tile(app_, grid, i, colour, card_text_color(colour), {18, 16, 3, 4},
           {{name, 17},
            {"Limite: ", 10, stored_money(cards.at(i, c_limite))},
            {"Vencimento: dia " + std::to_string(due_day(cards.at(i, c_venc))), 10},
            {"Fatura: ", 19, money(invoices[i])}});
    }
    app_.bars(app_.box(page_, "Ranking de gastos em cartões"), ranks);
  }

 private:
  App& app_;
  std::string page_;
};

}  // namespace

}  // namespace dashboard_page

void App::cards(const std::string& p) {
  owned_by<dashboard_page::CardsPage>(tk, p, *this, p)->build();
}

}  // namespace valtemo
