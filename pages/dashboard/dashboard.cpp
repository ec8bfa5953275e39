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
#include "core/text.h"
#include "core/values.h"
#include "pages/dashboard/tiles.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace dashboard_page {

namespace {

using Index = LedgerView::Index;
using Items = std::vector<std::pair<std::string, double>>;

// The percentage of a balance change, as the indicator writes it: two decimals, no
// thousands separator, a decimal comma.
std::string percent_text(double pct) {
  // The longest double in fixed form has a sign, 309 digits, a point and two decimals, 313
  // characters, so 400 are enough and the result's error code needs no check. to_chars ignores the
  // locale, so the point is known to be there to replace: 1234.5 gives "1234,50".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, pct, std::chars_format::fixed, 2);
  std::string s(buf, r.ptr);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// A zero opening balance is answered first, since the percentage divides by it. The word alone
// carries the direction, taken from delta, and fabs drops the sign of the quotient: delta -50 on
// 200 gives "diminuiu 25,00%", and delta 50 on -200 gives "aumentou 25,00%".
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

// The order of the tests matters: a negative forecast warns even when nothing is pending, because
// the balance itself may already be below zero.
std::string forecast_text(const ViewSummary& s) {
  if (s.provisao < 0) return "Atenção: pode faltar dinheiro para as contas";
  if (s.aPagar == 0 && s.aReceber == 0) return "Nenhuma conta pendente neste mês";
  return "Previsão após pagar e receber pendências";
}

// Category name to the sum of valor, names in order of first appearance.
void add_to(Items& items, std::string name, double v) {
  for (auto& [n, sum] : items)
    if (n == name) {
      // Adding in place keeps the name where it first appeared: Casa 10, Luz 5, Casa 7 ends as
      // Casa 17, Luz 5.
      sum += v;
      return;
    }
  items.emplace_back(std::move(name), v);
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The rows of the upcoming due dates past those in view: this much of a screen beyond.
constexpr double SCREENS_AHEAD = 1.0;
// Used both to pack each row and to work out row_height_; the two must agree or the estimate of
// where the rows end drifts with each row added.
constexpr int ROW_PADY = 7;

class Dashboard : public PageObject<Dashboard> {
 public:
  Dashboard(App& app, std::string page) : app_(app), page_(std::move(page)) {}
  void build();

 private:
  // One pending entry of the due list. entry is a row number in view_'s entries table, and
  // vencimento refers to text without owning it, so neither may be used with another view or after
  // that text is gone.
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
  bool list_origin();
  void place_list();
  void show_list();
  void hide_list();
  std::string one_line(const std::string& text, long long width);
  std::pair<std::string, std::string> row_lines(std::size_t i);
  void make_row(std::size_t i);
  void drop_rows();
  void follow_view();
  void forget_list();
  void copy_fixed() { app_.copy_fixed(); }
  void close_month();

  App& app_;
  std::string page_;
  // Held for the page's whole life, because rows made later while scrolling must read the same
  // table that the indexes in due_ were taken from.
  std::shared_ptr<const LedgerView> view_;
  ViewSummary s_;
  LedgerView::Cutoff last_;
  std::string today_;

  std::vector<Due> due_;
  std::string due_box_, spacer_, tag_, background_;
  bool overflows_ = false, shown_ = false;
  int row_height_ = 0;
  long long list_x_ = -1, list_y_ = -1, list_w_ = 0;  // the rows' place on the canvas
  std::vector<std::string> made_;       // canvas item of each row made, by place
  std::vector<std::size_t> rows_;       // the places made
  std::vector<std::string> labels_;     // their labels, children of the canvas
  std::vector<std::pair<std::string, std::string>> bindings_;  // canvas event, command
};

// The four members come first because the sections read them without checking. The order of the
// section calls is the order on screen, as each packs its widgets below the previous ones.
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
  // Without such entries no label is made, so the charts follow the indicators with no gap.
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
  // The callback captures the App and not this object, so a confirmation answered after the page
  // has been rebuilt or destroyed does not touch a dead page.
  App& app = app_;
  app.confirm("Fechar este mês?", [&app] { app.close_month(); });
}

void Dashboard::bottom_row() {
  tk::Interp& tk = app_.tk;
  const std::string row = tk.child(page_, "bottom");
  tk.call({"frame", row, "-bg", SOFT});
  tk.call({"pack", row, "-fill", "x", "-pady", 3});
  // Weights alone: the due rows keep one line each for their date and description (their
  // places on the canvas are fixed), so that box takes the width its rows ask for and the
  // card box the rest; the tiles wrap to whatever width they are given.
  tk.call({"grid", "columnconfigure", row, 0, "-weight", 1});
  tk.call({"grid", "columnconfigure", row, 1, "-weight", 3});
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

  // No window may be taller than X allows (32,767 pixels), and the list may be far taller:
  // its rows are windows of the page's canvas, each in its own place (row i at i row heights
  // below the first), made only when their place comes near the view. The panel holds at
  // most a screenful of them; below the page the canvas draws the panel's background on.
  tk::Interp& tk = app_.tk;
  const std::string& canvas = app_.scroll->canvas;
  tag_ = "due" + page_;
  made_.assign(due_.size(), std::string());
  const std::string probe = tk.child(canvas, "due");
  tk.call({"label", probe, "-text", "A\nA", "-font", words::font(10, true)});
  row_height_ = static_cast<int>(words::to_int(tk.call({"winfo", "reqheight", probe}))) +
                2 * ROW_PADY;
  tk.call({"destroy", probe});
  const long long screen = words::to_int(tk.call({"winfo", "screenheight", page_}));
  const long long total = static_cast<long long>(due_.size()) * row_height_;
  overflows_ = total > screen;
  // As wide as the first screenful of rows asks (a wider row further down ends in "…"),
  // within a quarter of the screen, so the card tiles keep their room.
  long long widest = 0;
  const std::size_t sample =
      std::min<std::size_t>(due_.size(), static_cast<std::size_t>(screen / row_height_ + 1));
  const long long widest_allowed =
      std::max(320LL, words::to_int(tk.call({"winfo", "screenwidth", page_})) / 4);
  for (std::size_t i = 0; i < sample; ++i) {
    const auto [first, second] = row_lines(i);
    for (const std::string* line : {&first, &second}) {
      const std::string_view most = first_code_points(*line, static_cast<std::size_t>(widest_allowed / 2));
      widest = std::max(widest, words::to_int(tk.call({"font", "measure", words::font(10, true), most})));
    }
  }
  spacer_ = tk.child(box, "rows");
  tk.call({"frame", spacer_, "-bg", "white", "-height", std::min(total, screen), "-width",
           std::min(widest, widest_allowed)});
  tk.call({"pack", spacer_, "-fill", "x"});
  if (overflows_) {
    // The list goes on past the page's bottom edge, as the panel does on the canvas.
    tk.call({"pack", "configure", tk.call({"winfo", "parent", box}), "-pady", words::pad(3, 0)});
    const std::string cover = tk.child(box, "open");
    tk.call({"frame", cover, "-bg", "white", "-height", 1});
    tk.call({"place", cover, "-in", box, "-bordermode", "ignore", "-x", 1, "-rely", 1.0,
             "-y", -1, "-relwidth", 1.0, "-width", -2, "-height", 1});
    background_ = tk.call({canvas, "create", "rectangle", 0, 0, 0, 0, "-fill", "white",
                           "-outline", LINE, "-state", "hidden", "-tags", tag_});
    tk.call({canvas, "lower", background_});
  }

  tk.bind(spacer_, "<Configure>", handler(&Dashboard::place_list));
  // The page frame is what the shell packs and unpacks as the tabs change.
  tk.bind(page_, "<Map>", handler(&Dashboard::show_list));
  tk.bind(page_, "<Unmap>", handler(&Dashboard::hide_list));
  for (const char* event : {"<<ViewMoved>>", "<Configure>"})
    bindings_.emplace_back(event,
                           tk.bind(canvas, event, handler(&Dashboard::follow_view), {}, true));
  tk.bind(page_, "<Destroy>", handler(&Dashboard::forget_list));
}

// Where the list starts on the canvas and how wide it is, from the spacer's place; false
// before the page is laid out.
bool Dashboard::list_origin() {
  tk::Interp& tk = app_.tk;
  const std::string& inner = app_.scroll->inner;
  long long x = 0, y = 0;
  for (std::string w = spacer_; !w.empty() && w != inner; w = tk.call({"winfo", "parent", w})) {
    x += words::to_int(tk.call({"winfo", "x", w}));
    y += words::to_int(tk.call({"winfo", "y", w}));
  }
  const long long width = words::to_int(tk.call({"winfo", "width", spacer_}));
  if (width <= 1) return false;  // not laid out yet
  if (width != list_w_) drop_rows();  // their texts were cut to the old width
  list_x_ = x;
  list_y_ = y;
  list_w_ = width;
  return true;
}

void Dashboard::place_list() {
  if (!shown_) return;
  tk::Interp& tk = app_.tk;
  const std::string& canvas = app_.scroll->canvas;
  if (!list_origin()) return;
  if (!background_.empty()) {
    // The panel's sides and bottom from the page's bottom edge on: x and width of the panel.
    const long long bx = list_x_ - words::to_int(tk.call({"winfo", "x", spacer_}));
    const long long bw = words::to_int(tk.call({"winfo", "width", due_box_}));
    const long long page_bottom = words::to_int(tk.call({"winfo", "height", app_.scroll->inner}));
    const long long end = list_y_ + static_cast<long long>(due_.size()) * row_height_ + 8;
    tk.call({canvas, "coords", background_, bx, page_bottom - 2, bx + bw - 1, end});
  }
  for (std::size_t i : rows_)
    tk.call({canvas, "coords", made_[i], list_x_, list_y_ + static_cast<long long>(i) * row_height_ + ROW_PADY});
  app_.scroll->_resize();
  follow_view();
}

void Dashboard::show_list() {
  shown_ = true;
  app_.tk.call({app_.scroll->canvas, "itemconfigure", tag_, "-state", "normal"});
  place_list();
}

void Dashboard::hide_list() {
  tk::Interp& tk = app_.tk;
  // The page is unmapped too while the canvas has scrolled it out of view; only another
  // tab takes it off (unpacked): the canvas then shows only that tab's page.
  if (!app_.scroll || !tk.exists(page_) || !tk.call({"winfo", "manager", page_}).empty()) return;
  shown_ = false;
  // A hidden window item still counts in the canvas's extent: the rows go, and are made
  // again near the view when the tab comes back.
  drop_rows();
  tk.call({app_.scroll->canvas, "itemconfigure", tag_, "-state", "hidden"});
  app_.scroll->_resize();
}

// A text cut on a code point with "…" so that it fits `width` pixels in the rows' font.
std::string Dashboard::one_line(const std::string& text, long long width) {
  tk::Interp& tk = app_.tk;
  auto fits = [&](std::string_view t) {
    return words::to_int(tk.call({"font", "measure", words::font(10, true), t})) <= width;
  };
  // No glyph is narrower than two pixels: more code points than that never fit.
  const std::string_view most = first_code_points(text, static_cast<std::size_t>(width / 2 + 1));
  if (most.size() == text.size() && fits(text)) return text;
  std::vector<std::size_t> ends;  // byte length of each prefix of whole code points
  for (std::size_t b = 1; b <= most.size(); ++b)
    if (b == most.size() || (static_cast<unsigned char>(most[b]) & 0xC0) != 0x80) ends.push_back(b);
  std::size_t lo = 0, hi = ends.size();  // prefixes of lo code points fit with "…"
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (fits(std::string(most.substr(0, ends[mid - 1])) + "…"))
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::string(most.substr(0, lo == 0 ? 0 : ends[lo - 1])) + "…";
}

std::pair<std::string, std::string> Dashboard::row_lines(std::size_t i) {
  const ViewTable& en = view_->entries();
  const Due& d = due_[i];
  static constexpr const char* STATUS[3][2] = {{"Recebimento atrasado", "Conta atrasada"},
                                               {"Receber hoje", "Vence hoje"},
                                               {"A receber", "A pagar"}};
  return {std::string(STATUS[d.group][d.saida]) + " · " + br(d.vencimento) + "  " +
              shown(en.at(d.entry, en.column("descricao"))),
          money(view_->remaining(d.entry, last_)) + " · " +
              shown(en.at(d.entry, en.column("categoria")))};
}

void Dashboard::make_row(std::size_t i) {
  tk::Interp& tk = app_.tk;
  const Due& d = due_[i];
  // Two lines whatever the texts: a long description or category ends in "…" at the
  // panel's edge (every row keeps its place).
  const auto [first, second] = row_lines(i);
  const bool overdue_bill = d.group == 0 && d.saida;
  const std::string& canvas = app_.scroll->canvas;
  const std::string l = tk.child(canvas, "due");
  tk.call({"label", l, "-text", one_line(first, list_w_) + "\n" + one_line(second, list_w_),
           "-bg", "white", "-fg", overdue_bill ? RED : DARK, "-font", words::font(10, true),
           "-anchor", "w", "-justify", "left", "-wraplength", list_w_});
  made_[i] = tk.call({canvas, "create", "window", list_x_,
                      list_y_ + static_cast<long long>(i) * row_height_ + ROW_PADY, "-window", l,
                      "-anchor", "nw", "-tags", tag_});
  labels_.push_back(l);
  rows_.push_back(i);
}

void Dashboard::drop_rows() {
  tk::Interp& tk = app_.tk;
  for (const std::size_t i : rows_) {
    tk.try_call({app_.scroll->canvas, "delete", made_[i]});
    made_[i].clear();
  }
  for (const std::string& l : labels_) tk.try_call({"destroy", l});
  rows_.clear();
  labels_.clear();
}

void Dashboard::follow_view() {
  tk::Interp& tk = app_.tk;
  // Unpacked while the canvas had it out of view, the page was told nothing: the shell's
  // move back to the top tells it here.
  if (shown_ && tk.exists(page_) && tk.call({"winfo", "manager", page_}).empty()) hide_list();
  if (!shown_ || row_height_ <= 0 || list_w_ <= 1) return;
  const std::string& canvas = app_.scroll->canvas;
  // At least a screen: the canvas may not have its final height yet when the page is built.
  const double view_h = static_cast<double>(
      std::max(words::to_int(tk.call({"winfo", "height", canvas})),
               words::to_int(tk.call({"winfo", "screenheight", canvas}))));
  double view_top = 0;
  const std::string top = tk.call({canvas, "canvasy", 0});
  if (std::from_chars(top.data(), top.data() + top.size(), view_top).ec != std::errc()) return;
  // The rows in view and a screen's worth on either side.
  const double from = view_top - SCREENS_AHEAD * view_h - static_cast<double>(list_y_);
  const double to = view_top + (1 + SCREENS_AHEAD) * view_h - static_cast<double>(list_y_);
  const long long n = static_cast<long long>(due_.size());
  const long long first = std::clamp<long long>(static_cast<long long>(std::floor(from / row_height_)), 0, n);
  const long long last = std::clamp<long long>(static_cast<long long>(std::ceil(to / row_height_)), 0, n);
  for (long long i = first; i < last; ++i)
    if (made_[static_cast<std::size_t>(i)].empty()) make_row(static_cast<std::size_t>(i));
  // Rows left far behind go, so scrolling through a long list keeps a few screens of them.
  const std::size_t near = static_cast<std::size_t>(last - first);
  if (rows_.size() <= 3 * near + 50) return;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    const long long i = static_cast<long long>(rows_[k]);
    if (i >= first && i < last) {
      rows_[kept] = rows_[k];
      labels_[kept] = labels_[k];
      ++kept;
      continue;
    }
    tk.try_call({canvas, "delete", made_[rows_[k]]});
    made_[rows_[k]].clear();
    tk.try_call({"destroy", labels_[k]});
  }
  rows_.resize(kept);
  labels_.resize(kept);
}

void Dashboard::forget_list() {
  tk::Interp& tk = app_.tk;
  if (!app_.scroll) return;  // the window is going, with the canvas and all on it
  for (const auto& [event, command] : bindings_)
    if (tk.exists(app_.scroll->canvas)) tk.unbind(app_.scroll->canvas, event, command);
  bindings_.clear();
  drop_rows();
  if (tk.exists(app_.scroll->canvas)) {
    tk.try_call({app_.scroll->canvas, "delete", tag_});
    app_.scroll->_resize();
  }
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
  owned_by<dashboard_page::Dashboard>(tk, p, *this, p)->build();
}

}  // namespace valtemo
