// The record editor "Editar cadastro": one category, card or account in a modal window.
// One opening is one object owned by its window.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/errors.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/text.h"
#include "core/values.h"
#include "shell/app.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// Edits one category, card or account in a modal window of fixed size. App::edit_master makes the
// window and an editor owned by it; build places the window and adds one line per column from
// columns_of, noting each column with its text variable in vars_. save reads those pairs back into
// a row, checks it by table, writes it and destroys the window. A failed check throws before the
// write, so the window stays open with what was typed.
constexpr int WIDTH = 440, HEIGHT = 340;
// build uses this prefix to make the option for a colour outside CARD_COLORS, and save uses it to
// recognise that option, so both must share the one constant.
constexpr const char* CURRENT_COLOUR = "Cor atual (";

// The editable columns of each table, top to bottom; each label is the column's name.
const std::vector<std::string>& columns_of(std::string_view t) {
  // Static, so the returned references stay valid after the call. "nome" is in each list, and save
  // counts on that when it tests the name.
  static const std::vector<std::string> categorias{"nome", "icone", "tipo"};
  static const std::vector<std::string> cartoes{"nome", "limite", "vencimento", "cor"};
  static const std::vector<std::string> contas{"nome", "saldoInicial"};
  if (t == "categorias") return categorias;
  if (t == "cartoes") return cartoes;
  if (t == "contas") return contas;
  throw std::invalid_argument("no editor for table " + std::string(t));
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays intact. Both sides of the
// colour lookup go through it: "#1A2B3C" and "#1a2b3c" are the same colour.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class RecordEditor : public PageObject<RecordEditor> {
 public:
  RecordEditor(App& app, std::string table, Row record)
      : app_(app), tk_(app.tk), table_(std::move(table)), record_(std::move(record)) {}
  void build(const std::string& dialog);

 private:
  void save();
  void place();

  App& app_;
  tk::Interp& tk_;
  const std::string table_;
  const Row record_;
  std::string dialog_;
  std::vector<std::pair<std::string, std::string>> vars_;  // column -> text variable
  std::map<std::string, std::string> initial_;             // column -> its field as opened
  // save hands it to save_account beside the balance the user wants, so it must stay the value
  // from the opening and not be read again.
  double shown_balance_ = 0.0;                             // an account's field as opened
};

void RecordEditor::place() {
  auto info = [&](const char* what, const std::string& w) {
    return words::to_int(tk_.call({"winfo", what, w}));
  };
  // Floor division: a main window narrower than the dialog puts it further left.
  auto half = [](long long d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
  // A main window at 100 and 1000 wide gives 100 + (1000 - 440) / 2 = 380. One only 301 wide gives
  // a difference of -139, which floors to -70 where plain division would give -69.
  long long x = info("rootx", app_.root) + half(info("width", app_.root) - WIDTH);
  long long y = info("rooty", app_.root) + half(info("height", app_.root) - HEIGHT);
  // First held back from the right edge, then raised to 0. In this order a screen smaller than the
  // dialog still gives 0: with 400 pixels, 400 - 440 = -40 becomes 0.
  x = std::max(0LL, std::min(x, info("screenwidth", dialog_) - WIDTH));
  y = std::max(0LL, std::min(y, info("screenheight", dialog_) - HEIGHT));
  tk_.call({"wm", "geometry", dialog_,
            std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "+" + std::to_string(x) +
                "+" + std::to_string(y)});
}

void RecordEditor::build(const std::string& dialog) {
  dialog_ = dialog;
  tk_.call({"wm", "withdraw", dialog_});
  tk_.call({"wm", "title", dialog_, "Editar cadastro"});
  tk_.call({"wm", "geometry", dialog_, std::to_string(WIDTH) + "x" + std::to_string(HEIGHT)});
  tk_.call({"wm", "transient", dialog_, app_.root});
  tk_.call({"wm", "resizable", dialog_, 0, 0});
  tk_.update_idletasks();
  place();
  tk_.call({"wm", "deiconify", dialog_});
  // Modal: the main window takes no input while the editor is open.
  tk_.try_call({"grab", "set", dialog_});
  tk_.try_call({"focus", "-force", dialog_});

  for (const std::string& column : columns_of(table_)) {
    const std::string line = tk_.child(dialog_, "row");
    tk_.call({"frame", line, "-bg", "white"});
    tk_.call({"pack", line, "-fill", "x", "-padx", 18, "-pady", 5});
    const std::string caption = tk_.child(line, "lbl");
    tk_.call({"label", caption, "-text", column, "-bg", "white", "-fg", DARK, "-width", 15,
              "-anchor", "w"});
    tk_.call({"pack", caption, "-side", "left"});

    // A null left by a restored row shows as an empty field.
    std::string initial = shown(record_.get(column));
    if (table_ == "contas" && column == "saldoInicial") {
      const Value& id = record_.get("id");
      shown_balance_ = id.is_text() ? app_.db.view()->account_balance(id.as_text()) : 0.0;
      initial = plain_number(shown_balance_);
    }
    initial_[column] = initial;
    const std::string var = tk_.new_var(dialog_);
    if (table_ == "cartoes" && column == "cor") {
      std::map<std::string, std::string> reverse;
      std::vector<std::string> options;
      for (const auto& c : CARD_COLORS) {
        reverse.emplace(lower_ascii(std::string(c.value)), std::string(c.name));
        options.emplace_back(c.name);
      }
      std::string current;
      auto known = reverse.find(lower_ascii(initial));
      if (known != reverse.end()) {
        current = known->second;
      } else if (!initial.empty()) {
        current = CURRENT_COLOUR + initial + ")";
        options.insert(options.begin(), current);
      }
      tk_.set_var(var, current.empty() ? "Verde" : current);
      const std::string box = tk_.child(line, "combo");
      tk_.call({"ttk::combobox", box, "-textvariable", var, "-values", words::texts(options),
                "-state", "readonly", "-width", 29});
      tk_.call({"pack", box, "-side", "left", "-ipady", 3});
    } else {
      tk_.set_var(var, initial);
      const std::string entry = tk_.child(line, "entry");
      tk_.call({"entry", entry, "-textvariable", var, "-width", 32});
      tk_.call({"pack", entry, "-side", "left", "-ipady", 5});
    }
    vars_.emplace_back(column, var);
  }

  const std::string ok = app_.btn(dialog_, "Salvar alterações", [w = weak_from_this()] {
    auto self = w.lock();
    if (!self) return;
    // The save outlives the window it destroys: the object stays while notice runs.
    self->app_.notice([self] { self->save(); });
  });
  tk_.call({"pack", ok, "-pady", 12});
}

void RecordEditor::save() {
  Row d;
  for (const auto& [column, var] : vars_)
    d.set(column, std::string(trim_blanks(tk_.get_var(var))));
  if (d.get("nome").as_text().empty()) throw UserError("O nome não pode ficar vazio.");

  const Value id = record_.get("id");
  if (table_ == "categorias") {
    const std::string& tipo = d.get("tipo").as_text();
    if (tipo != "entrada" && tipo != "saida") throw UserError("Tipo deve ser entrada ou saida.");
  } else if (table_ == "cartoes") {
    // A limit left as it was shown keeps the stored number, whatever a backup brought.
    const Value& stored = record_.get("limite");
    if (stored.is_number() && d.get("limite").as_text() == trim_blanks(initial_["limite"])) {
      d.set("limite", stored);
    } else {
      const double limite = num(d.get("limite").as_text());
      if (!std::isfinite(limite)) throw UserError(INVALID_NUMBER);
      check_amount(limite);
      d.set("limite", limite);
    }
    // Not a whole number: the same sentence as a day outside the month.
    auto due = read_whole(d.get("vencimento").as_text(), OutOfRange::Clamp);
    const std::string cor = d.get("cor").as_text();
    bool named = false;
    for (const auto& c : CARD_COLORS)
      if (c.name == cor) {
        d.set("cor", std::string(c.value));
        named = true;
        break;
      }
    if (!named && cor.rfind(CURRENT_COLOUR, 0) == 0) d.set("cor", record_.get("cor"));
    if (!due || *due < 1 || *due > 31) throw UserError("Vencimento deve ser entre 1 e 31.");
    d.set("vencimento", static_cast<long long>(*due));
  } else {
    // Left as it was shown, the balance is not read again: nothing is booked.
    const std::string typed = d.get("saldoInicial").as_text();
    const bool untouched = typed == trim_blanks(initial_["saldoInicial"]);
    const double desired = untouched ? shown_balance_ : num(typed);
    if (!untouched && !std::isfinite(desired)) throw UserError(INVALID_NUMBER);
    // The stored opening balance never changes here: a new balance is an adjustment.
    d.set("saldoInicial", record_.get("saldoInicial"));
    app_.db.save_account(id, d, desired, shown_balance_, today_iso(), "Ajuste manual de saldo");
    tk_.call({"destroy", dialog_});
    return;
  }
  app_.db.update(table_, "id", id, d);
  tk_.call({"destroy", dialog_});
}

}  // namespace

void App::edit_master(std::string_view t, const Row& x) {
  columns_of(t);  // an unknown table opens nothing
  const std::string dialog = tk.child(root, "editor");
  tk.call({"toplevel", dialog, "-bg", "white"});
  auto editor = owned_by<RecordEditor>(tk, dialog, *this, std::string(t), x);
  editor->build(dialog);
}

}  // namespace valtemo
