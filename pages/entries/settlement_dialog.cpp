// The settlement dialog: one opening is one object, owned by its window.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/money_math.h"
#include "core/values.h"
#include "pages/entries/settlements.h"
#include "shell/words.h"

namespace valtemo::settlements {

namespace {

// Settles an entry, in whole or in part, through a modal form. The opener turns away entries that
// cannot be settled and gives the rest to a dialog object, which the form's own commands keep
// alive. What the user types lives in Tcl variables: a write to one of the amounts recomputes the
// preview line, and confirming reads them all and passes them to the store. A refusal leaves the
// form open as typed; success closes it and refreshes the application.
constexpr const char* ERROR_TITLE = "Confira a baixa";

// The entry, its balance and the accounts are copies taken at opening, and const. The preview
// reckons with them, but the store is given only the entry's id and what was typed. Create it
// through make_shared, since build calls shared_from_this.
class SettlementDialog : public std::enable_shared_from_this<SettlementDialog> {
 public:
  SettlementDialog(App& app, std::string entry_id, Row entry, double pending, Rows accounts)
      : app_(app),
        tk_(app.tk),
        entry_id_(std::move(entry_id)),
        entry_(std::move(entry)),
        pending_(pending),
        accounts_(std::move(accounts)) {}

  void build();

 private:
  void toggle();
  void update();
  void save();
  // The refusal's sentence in the dialog's own box; the dialog stays as typed.
  void refuse(const std::string& sentence);

  App& app_;
  tk::Interp& tk_;
  const std::string entry_id_;
  const Row entry_;
  const double pending_;
  const Rows accounts_;

  std::string top_, body_, extras_;
  // These are names of Tcl variables, not values: the current text is fetched with get_var at the
  // moment it is needed. The three strings above are widget paths.
  std::string dt_, principal_, acc_, details_, discount_, interest_, fine_, extra_, obs_,
      summary_;
};

// Integers become digits, so an id stored as the number 3 and one stored as the text "3" compare
// equal. Null and other kinds give an empty string.
std::string text_of(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  return {};
}

void SettlementDialog::build() {
  App& a = app_;
  auto self = shared_from_this();
  top_ = page_dialog(a, "Baixa / Pagar ou Receber", "white");
  tk_.call({"wm", "resizable", top_, 0, 0});

  body_ = tk_.child(top_, "body");
  tk_.call({"frame", body_, "-bg", "white", "-padx", 22, "-pady", 16});
  tk_.call({"pack", body_, "-fill", "both", "-expand", 1});

  const bool income = text_of(entry_.get("tipo")) == "entrada";
  std::string heading = std::string(income ? "Receber" : "Pagar") + " — " +
                        text_of(entry_.get("descricao"));
  // Narrow until the rest is built; then as wide as the dialog's own rows.
  const std::string heading_label = a.label(body_, heading, 15, true, DARK, 1);
  tk_.call({"pack", heading_label, "-anchor", "w", "-pady", words::pad(0, 8)});
  std::string amounts = "Valor original: " + money(entry_.get("valor").number_or()) +
                        "    Saldo pendente: " + money(pending_);
  tk_.call({"pack", a.label(body_, amounts, 11), "-anchor", "w", "-pady", 5});
  std::string due = "Vencimento: " + br(entry_.get("vencimento"));
  tk_.call({"pack", a.label(body_, due, 10, false, MUTED), "-anchor", "w", "-pady", 3});

  std::string r1 = a.row(body_);
  dt_ = a.field(r1, "Data efetiva", 16, br(today_iso()));

  std::string r2 = a.row(body_);
  // Relies on money writing exactly those three characters first. The opener lets only a balance
  // above zero through, so a sign needs no handling here.
  std::string proposed = money(pending_).substr(3);  // without "R$ "
  principal_ = a.field(r2, "Valor principal (R$)", 19, proposed);
  std::vector<std::string> names;
  names.reserve(accounts_.size());
  for (const Row& c : accounts_) names.push_back(text_of(c.get("nome")));
  // The box holds account names only; save turns the chosen name back into an id.
  Combo acc = a.combo(r2, "Conta / Banco", names, 24);
  acc_ = acc.var;
  const std::string own = text_of(entry_.get("contaId"));
  // Proposes the entry's own account. Without one, or when it is no longer among the accounts, the
  // box stays as combo made it, and save insists on a name from the list.
  if (!own.empty()) {
    for (const Row& c : accounts_)
      if (text_of(c.get("id")) == own) {
        tk_.set_var(acc_, text_of(c.get("nome")));
        break;
      }
  }

  std::string r3 = a.row(body_);
  details_ = tk_.new_var(top_, "0");
  std::string check = tk_.child(r3, "check");
  tk_.call({"checkbutton", check, "-text", "Desconto, juros ou acréscimos", "-variable", details_,
            "-bg", "white", "-activebackground", "white", "-highlightthickness", 0});
  tk_.call({check, "configure", "-command", tk_.command(check, [self] { self->toggle(); })});
  tk_.call({"pack", check, "-anchor", "w"});

  // Created but not packed, so it stays hidden until toggle packs it.
  extras_ = tk_.child(body_, "extras");
  tk_.call({"frame", extras_, "-bg", "white"});
  std::string ra = a.row(extras_);
  // These four start at "0" and not blank because update and save read them even while they are
  // hidden, and each must then be a readable number.
  discount_ = a.field(ra, "Desconto (R$)", 14, "0");
  interest_ = a.field(ra, "Juros (R$)", 14, "0");
  std::string rb = a.row(extras_);
  fine_ = a.field(rb, "Multa (R$)", 14, "0");
  extra_ = a.field(rb, "Outros acréscimos (R$)", 18, "0");

  std::string r4 = a.row(body_);
  obs_ = a.field(r4, "Motivo / observação (opcional)", 55);

  tk_.call({"pack", a.label(body_, "Valor a movimentar e saldo após a baixa", 10, true),
            "-anchor", "w", "-pady", words::pad(8, 2)});
  summary_ = tk_.new_var(top_);
  std::string line = tk_.child(body_, "summary");
  tk_.call({"label", line, "-textvariable", summary_, "-bg", "white", "-fg", GREEN, "-font",
            words::font(12, true), "-anchor", "w", "-justify", "left"});
  tk_.call({"pack", line, "-anchor", "w"});

  std::string r5 = a.row(body_);
  std::string ok = a.btn(r5, "Confirmar baixa", [self] { self->save(); });
  tk_.call({"pack", ok, "-side", "left", "-padx", words::pad(0, 8), "-pady", 10});
  std::string cancel = a.btn(r5, "Cancelar", [self] { self->tk_.call({"destroy", self->top_}); },
                             true);
  tk_.call({"pack", cancel, "-side", "left", "-pady", 10});

  // Only the five amounts are watched: the date, the account, the note and the checkbox do not
  // enter the preview. Their starting texts were written before the traces existed, hence the
  // direct call to update that follows.
  for (const std::string* v : {&principal_, &discount_, &interest_, &fine_, &extra_})
    tk_.trace_write(*v, [self] { self->update(); }, top_);
  update();

  // The heading is the entry's own text, of any length: it wraps within the rows' width.
  tk_.update_idletasks();
  // The packer works out requested sizes when idle, so this figure is right only after
  // update_idletasks. A body asking for 560 pixels leaves the heading 516. The wrapping changes
  // the window's height, so it must come before the centring.
  const long long rows_width = words::to_int(tk_.call({"winfo", "reqwidth", body_})) - 2 * 22;
  fit_text(tk_, heading_label, heading, static_cast<int>(std::max(200LL, rows_width)));
  place_and_grab(a, top_, true);
}

// Packs or unpacks the frame according to the checkbox, whose variable is "1" when ticked. Hiding
// does not clear the fields: amounts typed there keep counting in update and save. The window
// grows and shrinks with the frame because place_and_grab fixed its position but not its size.
void SettlementDialog::toggle() {
  if (tk_.get_var(details_) == "1")
    tk_.call({"pack", extras_, "-fill", "x", "-pady", 4});
  else
    tk_.call({"pack", "forget", extras_});
}

// Interest, fine and additions raise what is moved but do not reduce the debt; a discount reduces
// the debt without moving money. With 500 pending, principal 300, discount 20, interest 5 and fine
// 10, the line shows 315 moved and 180 remaining. A principal above the balance shows 0 remaining;
// the preview itself refuses nothing.
void SettlementDialog::update() {
  std::string line;
  try {
    // Filled in the order of the list below, which the names p to extra then follow.
    double v[5];
    int i = 0;
    for (const std::string* var : {&principal_, &discount_, &interest_, &fine_, &extra_})
      v[i++] = num(tk_.get_var(*var));
    const double p = v[0], discount = v[1], interest = v[2], fine = v[3], extra = v[4];
    bool finite = true;
    for (double x : v) finite = finite && std::isfinite(x) && std::fabs(x) <= MAX_AMOUNT;
    // NaN, infinity or beyond the largest amount settles nothing
    if (!finite) throw ConversionError("not finite");
    const double moved = p + interest + fine + extra;
    const double left = std::max(0.0, pending_ - p - discount);
    line = money(moved) + "  |  Restante: " + money(left);
  } catch (const ConversionError&) {
    // Half-typed amounts are normal here, as this runs while the user types, so they change the
    // line and raise no box.
    line = "Confira os valores informados.";
  }
  tk_.set_var(summary_, line);
}

void SettlementDialog::refuse(const std::string& sentence) {
  app_.message_box_on(top_, {"-icon", "error", "-type", "ok", "-title", ERROR_TITLE, "-message",
                             sentence});
}

// Finds the account, reads the amounts and calls the store, in one try block, so that every
// refusal ends as a sentence in the same box. The date goes on as typed and is not examined here.
void SettlementDialog::save() {
  std::string refusal;
  try {
    const std::string chosen = tk_.get_var(acc_);
    // Optional, so that "no such account" stays distinct from an account whose id reads as empty.
    std::optional<std::string> account;
    for (const Row& c : accounts_)
      if (text_of(c.get("nome")) == chosen) {
        account = text_of(c.get("id"));
        break;
      }
    // Thrown to the handler just below, which treats it like a refusal by the store.
    if (!account) throw UserError("Selecione uma conta.");
    // Read in this order: an unreadable amount is reported before a wrong date.
    const double p = num(tk_.get_var(principal_));
    const double discount = num(tk_.get_var(discount_));
    const double interest = num(tk_.get_var(interest_));
    const double fine = num(tk_.get_var(fine_));
    const double extra = num(tk_.get_var(extra_));
    app_.db.settle(Value(entry_id_), Value(tk_.get_var(dt_)), Value(*account), Value(p),
                   Value(discount), Value(interest), Value(fine), Value(extra),
                   tk_.get_var(obs_));
  } catch (const UserError& e) {
    refusal = e.what();
  } catch (const ConversionError& e) {
    refusal = e.what();
  }
  if (!refusal.empty()) {
    // Shown outside the handler, so the box's own event loop runs with no exception live.
    refuse(refusal);
    return;
  }
  App& a = app_;
  tk_.call({"destroy", top_});
  a.entries_section = 1;
  a.refresh();
}

}  // namespace

// The order of the checks decides which message appears. An entry marked "Pago" with no
// settlements was not paid through this dialog and gets its own advice; one that has settlements
// goes on to the balance check and is reported as settled only if nothing is left.
void open_settlement_dialog(App& app, const std::string& entry_id) {
  std::optional<Row> entry = app.db.one("lancamentos", "id", Value(entry_id));
  if (!entry) return;
  // May refer into *entry, so it must not be read once the row has been moved into the dialog. The
  // balance is computed before that move for the same reason.
  const Value& status = entry->get("status");
  if (status.is_text() && status.as_text() == "Cancelado") {
    app.message_box_on(app.root, {"-icon", "warning", "-type", "ok", "-title",
                                  "Lançamento cancelado", "-message",
                                  "Não é possível baixar um lançamento cancelado."});
    return;
  }
  if (status.is_text() && status.as_text() == "Pago" &&
      app.db.entry_settlements(Value(entry_id)).empty()) {
    inform(app, "Já efetivado",
           "Este lançamento já está pago/recebido. Para corrigir um registro antigo, use Editar "
           "lançamento.");
    return;
  }
  const double pending = app.db.remaining(*entry);
  if (!(pending > 0)) {  // NaN too: nothing that can be settled
    inform(app, "Quitado", "Esta conta já está quitada.");
    return;
  }
  auto dialog = std::make_shared<SettlementDialog>(app, entry_id, std::move(*entry), pending,
                                                   app.db.all("contas"));
  // Returns without waiting for the user. From then on the commands and traces registered by build
  // are what keeps the object alive.
  dialog->build();
}

}  // namespace valtemo::settlements
