// The Dashboard: the viewed month's six indicators, its bars, the account summary with the
// two month actions, the upcoming due dates and one due tile per card.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/month_days.h"
#include "core/values.h"
#include "pages/dashboard/tiles.h"
#include "pages/entries/page_object.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

namespace dashboard_page {

namespace {

using Index = LedgerView::Index;
using entries_page::shown;
using Items = std::vector<std::pair<std::string, double>>;

// The percentage of a balance change, as the indicator writes it: two decimals, no
// thousands separator, a decimal comma.
std::string percent_text(double pct) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, pct, std::chars_format::fixed, 2);
  std::string s(buf, r.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string variation_text(double delta, double opening) {
  if (opening == 0) return "Sem saldo inicial para calcular percentual";
  const char* word = delta > 0 ? "aumentou" : delta < 0 ? "diminuiu" : "não mudou";
  return std::string("Seu saldo ") + word + " " + percent_text(std::fabs(delta / opening) * 100) +
         "%";
}

std::string outcome_text(double lucro) {
  if (lucro < 0) return "Despesas do mês maiores que as receitas";
  if (lucro > 0) return "Receitas do mês maiores que as despesas";
  return "Receitas e despesas do mês iguais";
}

std::string forecast_text(const ViewSummary& s) {
  if (s.provisao < 0) return "Atenção: pode faltar dinheiro para as contas";
  if (s.aPagar == 0 && s.aReceber == 0) return "Nenhuma conta pendente neste mês";
  return "Previsão após pagar e receber pendências";
}

// Category name to the sum of valor, names in order of first appearance.
void add_to(Items& items, std::string name, double v) {
  for (auto& [n, sum] : items)
    if (n == name) {
      sum += v;
      return;
    }
  items.emplace_back(std::move(name), v);
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The rows of the upcoming due dates past those in view: this much of a screen beyond.
constexpr double SCREENS_AHEAD = 1.0;
constexpr int ROW_PADY = 7;

class Dashboard : public entries_page::PageObject<Dashboard> {
 public:
  Dashboard(App& app, std::string page) : app_(app), page_(std::move(page)) {}
  void build();

 private:
  struct Due {
    Index entry;
    int group;  // 0 overdue, 1 due today, 2 later
    bool saida;
    std::string_view vencimento;
  };

  void indicator_row();
  void warning_line();
  void chart_row();
  void bottom_row();
  std::string panel(const std::string& row, int column, std::string_view heading,
                    bool heading_pady, int pady);
  void due_list(const std::string& box);
  void card_tiles(const std::string& box);
  void add_due_rows(std::size_t n);
  void follow_view();
  void forget_bindings();
  void copy_fixed() { app_.copy_fixed(); }
  void close_month();

  App& app_;
  std::string page_;
  std::shared_ptr<const LedgerView> view_;
  ViewSummary s_;
  LedgerView::Cutoff last_;
  std::string today_;

  std::vector<Due> due_;
  std::string due_box_, first_row_;
  std::size_t due_shown_ = 0;
  int row_height_ = 0;
  std::vector<std::pair<std::string, std::string>> bindings_;  // widget, command
};

void Dashboard::build() {
  view_ = app_.db.view();
  s_ = view_->summary(app_.month);
  last_ = view_->cutoff(month_days(app_.month).last);
  today_ = today_iso();
  indicator_row();
  warning_line();
  chart_row();
  bottom_row();
}

void Dashboard::indicator_row() {
  tk::Interp& tk = app_.tk;
  const std::string row = tk.child(page_, "indicators");
  tk.call({"frame", row, "-bg", SOFT});
  tk.call({"pack", row, "-fill", "x", "-pady", words::pad(0, 6)});

  const double delta = round2(s_.saldoFinal - s_.saldoInicial);
  struct Indicator {
    const char* title;
    double value;
    std::string subtitle;  // with an amount, its caption
    bool red;
    std::optional<double> amount = std::nullopt;
  };
  const Indicator cards[] = {
      {"Contas do mês", s_.saidas, "Falta pagar: ", false, s_.aPagar},
      {"Dinheiro recebido", s_.recebido, "Falta receber: ", false, s_.aReceber},
      {"Resultado do mês", s_.lucro, outcome_text(s_.lucro), s_.lucro < 0},
      {"Dinheiro disponível", s_.saldoFinal, "Disponível nas suas contas", false},
      {"Mudança no saldo", delta, variation_text(delta, s_.saldoInicial), delta < 0},
      {"Saldo após as contas", s_.provisao, forecast_text(s_), s_.provisao < 0},
  };
  std::vector<std::string> placed;
  int widest = 0;  // the widest amount of any card, which must show whole
  auto width_of = [&tk](const std::string& w) {
    return static_cast<int>(words::to_int(tk.call({"winfo", "reqwidth", w})));
  };
  for (std::size_t i = 0; i < std::size(cards); ++i) {
    const Indicator& c = cards[i];
    const std::string card = tk.child(row, "card");
    placed.push_back(card);
    tk.call({"frame", card, "-bg", "white", "-highlightbackground", GREEN,
             "-highlightthickness", 2, "-padx", 10, "-pady", 7});
    const std::string title = app_.label(card, c.title, 10, true, DARK2);
    const std::string value = app_.label(card, money(c.value), 16, true, c.red ? RED : DARK);
    tk.call({"pack", title, "-anchor", "w"});
    tk.call({"pack", value, "-anchor", "w", "-pady", 3});
    widest = std::max(widest, width_of(value));
    std::vector<std::string> wrapped{title, value};
    if (c.amount) {
      const std::string line = money_line(app_, card, c.subtitle, money(*c.amount), 9, false, MUTED);
      tk.call({"pack", line, "-fill", "x"});
      widest = std::max(widest, width_of(tk.call_list({"winfo", "children", line}).back()));
    } else {
      const std::string sub = app_.label(card, c.subtitle, 9, false, MUTED);
      tk.call({"pack", sub, "-anchor", "w"});
      wrapped.push_back(sub);
    }
    wrap_inside(tk, card, std::move(wrapped));
  }
  // Six cards side by side while every amount fits its card whole, else three or two to a
  // row; the other texts wrap within their card.
  constexpr int CARD_EDGE = 2 * (5 + 2 + 10);  // grid padx, ring, padx
  auto arrange = [&tk, row, placed, need = widest + CARD_EDGE, columns = 0](int width) mutable {
    int n = 6;
    while (n > 1 && width / n < need) n = n == 6 ? 3 : n - 1;
    if (n == columns) return;
    columns = n;
    for (int c = 0; c < 6; ++c)
      tk.call({"grid", "columnconfigure", row, c, "-weight", c < n ? 1 : 0, "-uniform",
               c < n ? "indicators" : ""});
    for (std::size_t i = 0; i < placed.size(); ++i) {
      const int k = static_cast<int>(i);
      // One uniform group: the cards share the width equally whatever their texts ask for.
      tk.call({"grid", placed[i], "-row", k / n, "-column", k % n, "-sticky", "nsew", "-padx", 5,
               "-pady", n < 6 ? 3 : 0});
    }
  };
  arrange(6 * (widest + CARD_EDGE));
  tk.bind(row, "<Configure>", [arrange](const tk::Args& a) mutable {
    if (!a.empty()) arrange(static_cast<int>(words::to_int(a[0])));
  }, {"%w"});
}

void Dashboard::warning_line() {
  if (s_.semConta == 0) return;
  const std::string text = "Atenção: " + std::to_string(s_.semConta) +
                           " lançamento(s) efetivado(s) sem banco associado não entram no "
                           "saldo disponível.";
  app_.tk.call({"pack", app_.label(page_, text, 9, false, RED), "-anchor", "w"});
}

std::string Dashboard::panel(const std::string& row, int column, std::string_view heading,
                             bool heading_pady, int pady) {
  tk::Interp& tk = app_.tk;
  const std::string box = tk.child(row, "panel");
  tk.call({"frame", box, "-bg", "white", "-highlightbackground", LINE, "-highlightthickness", 1,
           "-padx", 12, "-pady", 8});
  tk.call({"grid", box, "-row", 0, "-column", column, "-sticky", "nsew", "-padx", 5, "-pady",
           pady});
  const std::string title = app_.label(box, heading, 14, true);
  wrap_inside(tk, box, {title});
  if (heading_pady)
    tk.call({"pack", title, "-anchor", "w", "-pady", 3});
  else
    tk.call({"pack", title, "-anchor", "w"});
  return box;
}

void Dashboard::chart_row() {
  tk::Interp& tk = app_.tk;
  const std::string row = tk.child(page_, "charts");
  tk.call({"frame", row, "-bg", SOFT});
  tk.call({"pack", row, "-fill", "x"});
  // One uniform group: the boxes keep equal widths however their texts wrap.
  for (int c = 0; c < 4; ++c)
    tk.call({"grid", "columnconfigure", row, c, "-weight", 1, "-uniform", "charts"});

  const ViewTable& en = view_->entries();
  const int c_tipo = en.column("tipo"), c_cat = en.column("categoria"), c_valor = en.column("valor");
  Items spent, earned;
  for (const Index e : s_.arr) {
    const Field tipo = en.at(e, c_tipo);
    if (tipo.is("saida")) add_to(spent, shown(en.at(e, c_cat)), en.at(e, c_valor).number);
    if (tipo.is("entrada")) add_to(earned, shown(en.at(e, c_cat)), en.at(e, c_valor).number);
  }
  app_.bars(panel(row, 0, "Onde gastei meu dinheiro", true, 3), spent);
  app_.bars(panel(row, 1, "De onde veio meu dinheiro", true, 3), earned);
  Items flows;
  if (s_.entradas != 0 || s_.saidas != 0) flows = {{"Entradas", s_.entradas}, {"Saídas", s_.saidas}};
  app_.bars(panel(row, 2, "Entradas e saídas do mês", false, 3), flows);

  const std::string accounts = panel(row, 3, "Resumo das contas", true, 3);
  const std::pair<const char*, double> lines[] = {{"Já paguei", s_.pago},
                                                  {"Falta pagar", s_.aPagar},
                                                  {"Já recebi", s_.recebido},
                                                  {"Falta receber", s_.aReceber}};
  for (const auto& [caption, v] : lines)
    tk.call({"pack", money_line(app_, accounts, std::string(caption) + ": ", money(v), 10, false,
                                DARK),
             "-fill", "x", "-pady", 3});
  const std::string copy =
      app_.btn(accounts, "Copiar contas fixas do mês anterior", action(&Dashboard::copy_fixed));
  const std::string close = app_.btn(accounts, "Fechar mês", action(&Dashboard::close_month));
  for (const std::string& b : {copy, close}) tk.call({"pack", b, "-fill", "x", "-pady", 2});
  wrap_inside(tk, accounts, {copy, close});
}

void Dashboard::close_month() {
  App& app = app_;
  app.confirm("Fechar este mês?", [&app] { app.close_month(); });
}

void Dashboard::bottom_row() {
  tk::Interp& tk = app_.tk;
  const std::string row = tk.child(page_, "bottom");
  tk.call({"frame", row, "-bg", SOFT});
  tk.call({"pack", row, "-fill", "x", "-pady", 3});
  // One uniform group: the widths stay a quarter and three quarters however the boxes'
  // texts wrap.
  tk.call({"grid", "columnconfigure", row, 0, "-weight", 1, "-uniform", "bottom"});
  tk.call({"grid", "columnconfigure", row, 1, "-weight", 3, "-uniform", "bottom"});
  const std::string due = panel(row, 0, "Próximos vencimentos", false, 0);
  const std::string cards = panel(row, 1, "Cartões - vencimentos", false, 0);
  due_list(due);
  card_tiles(cards);
}

void Dashboard::due_list(const std::string& box) {
  const ViewTable& en = view_->entries();
  const int c_tipo = en.column("tipo"), c_cartao = en.column("cartaoId"),
            c_venc = en.column("vencimento");
  due_.reserve(s_.pendentes.size());
  for (const Index e : s_.pendentes) {
    const bool saida = en.at(e, c_tipo).is("saida");
    if (saida && !en.at(e, c_cartao).blank()) continue;  // a card purchase: its card's tile
    const Field v = en.at(e, c_venc);
    const std::string_view venc = v.is_text() ? v.text : std::string_view();
    const int group = venc < today_ ? 0 : venc == today_ ? 1 : 2;
    due_.push_back({e, group, saida, venc});
  }
  if (due_.empty()) {
    app_.tk.call({"pack",
                  app_.label(box, "Nenhuma conta ou valor a receber pendente até o fim deste mês.",
                             10, false, MUTED),
                  "-anchor", "w", "-pady", 12});
    return;
  }
  // Bills to pay before amounts to receive on the same date; stable, so the summary's
  // order holds among equals.
  std::stable_sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.vencimento != b.vencimento) return a.vencimento < b.vencimento;
    return a.saida && !b.saida;
  });
  due_box_ = box;

  // Every entry is listed, but a label is made only when its place comes near the view:
  // first a screenful, then more as the page scrolls or grows.
  tk::Interp& tk = app_.tk;
  add_due_rows(1);
  row_height_ = static_cast<int>(words::to_int(tk.call({"winfo", "reqheight", first_row_}))) +
                2 * ROW_PADY;
  long long screen = words::to_int(tk.call({"winfo", "height", app_.scroll->canvas}));
  if (screen <= 1) screen = words::to_int(tk.call({"winfo", "screenheight", page_}));
  if (row_height_ > 0)
    add_due_rows(static_cast<std::size_t>(std::ceil(static_cast<double>(screen) / row_height_)));
  if (due_shown_ >= due_.size()) return;

  // The page scrolls by moving the inner frame, and grows with the canvas; once mapped
  // (again, when its tab comes back) it checks what the view shows.
  tk.bind(due_box_, "<Map>", handler(&Dashboard::follow_view));
  for (const std::string& w : {app_.scroll->inner, app_.scroll->canvas})
    bindings_.emplace_back(w, tk.bind(w, "<Configure>", handler(&Dashboard::follow_view), {}, true));
  tk.bind(page_, "<Destroy>", handler(&Dashboard::forget_bindings));
}

void Dashboard::add_due_rows(std::size_t n) {
  const ViewTable& en = view_->entries();
  const int c_desc = en.column("descricao"), c_cat = en.column("categoria");
  const std::size_t end = std::min(due_.size(), due_shown_ + n);
  for (; due_shown_ < end; ++due_shown_) {
    const Due& d = due_[due_shown_];
    static constexpr const char* STATUS[3][2] = {{"Recebimento atrasado", "Conta atrasada"},
                                                 {"Receber hoje", "Vence hoje"},
                                                 {"A receber", "A pagar"}};
    const std::string text = std::string(STATUS[d.group][d.saida]) + " · " +
                             br(d.vencimento) + "  " + shown(en.at(d.entry, c_desc)) + "\n" +
                             money(view_->remaining(d.entry, last_)) + " · " +
                             shown(en.at(d.entry, c_cat));
    const bool overdue_bill = d.group == 0 && d.saida;
    const std::string l = app_.label(due_box_, text, 10, true, overdue_bill ? RED : DARK);
    app_.tk.call({"pack", l, "-anchor", "w", "-pady", ROW_PADY});
    if (first_row_.empty()) first_row_ = l;
  }
}

void Dashboard::follow_view() {
  if (due_shown_ >= due_.size() || row_height_ <= 0) return;
  tk::Interp& tk = app_.tk;
  // A cached page of another tab stays unmapped: only the page on screen grows.
  if (tk.call({"winfo", "viewable", due_box_}) != "1") return;
  const std::string& inner = app_.scroll->inner;
  const std::string& canvas = app_.scroll->canvas;
  long long top = 0;  // the first row's top in the inner frame (at the canvas's origin)
  for (std::string w = first_row_; !w.empty() && w != inner; w = tk.call({"winfo", "parent", w}))
    top += words::to_int(tk.call({"winfo", "y", w}));
  const double rows_end = static_cast<double>(top - ROW_PADY) +
                          static_cast<double>(due_shown_) * row_height_;
  const double view_h = static_cast<double>(words::to_int(tk.call({"winfo", "height", canvas})));
  double view_end = 0;
  std::from_chars_result r{};
  const std::string bottom = tk.call({canvas, "canvasy", view_h});
  r = std::from_chars(bottom.data(), bottom.data() + bottom.size(), view_end);
  if (r.ec != std::errc()) return;
  const double wanted = view_end + SCREENS_AHEAD * view_h;
  if (rows_end >= wanted) return;
  add_due_rows(static_cast<std::size_t>(std::ceil((wanted - rows_end) / row_height_)));
}

void Dashboard::forget_bindings() {
  for (const auto& [w, command] : bindings_)
    if (app_.tk.exists(w)) app_.tk.unbind(w, "<Configure>", command);
  bindings_.clear();
}

void Dashboard::card_tiles(const std::string& box) {
  tk::Interp& tk = app_.tk;
  const std::string grid = tk.child(box, "cards");
  tk.call({"frame", grid, "-bg", "white"});
  tk.call({"pack", grid, "-fill", "x", "-pady", 8});

  const ViewTable& cards = view_->cards();
  const std::vector<LedgerView::CardDue> dues = view_->card_dues(app_.month);
  const int c_nome = cards.column("nome"), c_venc = cards.column("vencimento"),
            c_cor = cards.column("cor");
  const MonthDays md = month_days(app_.month);
  const int month_length = static_cast<int>(words::to_int(md.last.substr(8)));
  const std::string month_year = "/" + app_.month.substr(5, 2) + "/" + app_.month.substr(0, 4);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::string colour = tile_colour(cards.at(i, c_cor));
    const LedgerView::CardDue& due = dues[i];
    const std::string status = due.total != 0        ? money(due.total)
                               : due.month_purchases ? "Nenhuma fatura pendente"
                                                     : "Sem compras registradas";
    const int day = std::min(due_day(cards.at(i, c_venc)), month_length);
    tile(app_, grid, i, colour, card_text_color(colour), {13, 7, 4, 1},
         {{shown(cards.at(i, c_nome)), 14},
          {"Vencimento: " + two_digits(day) + month_year, 9},
          {status, due.total != 0 ? 18 : 10}});
  }
}

}  // namespace

}  // namespace dashboard_page

void App::dashboard(const std::string& p) {
  entries_page::owned_by<dashboard_page::Dashboard>(tk, p, *this, p)->build();
}

}  // namespace valtemo
