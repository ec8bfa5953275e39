// The settlement details window and the reversal dialog, opened from the settlements
// history; each opening is one object, owned by its window.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/values.h"
#include "pages/entries/settlements.h"
#include "shell/words.h"

namespace valtemo::settlements {

namespace {

// Shows one settlement in full and lets the user reverse it. Both openers read the settlement
// again by its id, so they work from the stored row and not from what the history table displays.
// The details window only displays: its object exists while the widgets are being built and is
// gone once the window stands. The reversal dialog has to act later, so its button commands share
// ownership of it until the window is destroyed. A confirmed reversal goes to the store, which may
// refuse it; only on success does the dialog close and the application refresh.
constexpr long long DETAILS_WIDTH = 560;
constexpr long long DETAILS_HEIGHT = 650;
// The room a stored text of the window may take: the window shows up to four (description,
// account, note, reason) and must still fit a screen with its other lines and "Fechar".
constexpr int SCREEN_SHARE = 12;

// A text comes back as it is and an integer as its digits; anything else, null included, becomes
// an empty string. The callers rely on that: an empty text stands for "nothing stored" when a line
// is left out or given a fallback.
std::string text_of(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  return {};
}

bool is_text(const Value& v, std::string_view t) { return v.is_text() && v.as_text() == t; }

class DetailsWindow {
 public:
  DetailsWindow(App& app) : app_(app), tk_(app.tk) {}
  void build(const Row& b, const Row& x, double pending, const AccountNames& accounts);

 private:
  void section(std::string_view title);
  void field(std::string_view label, std::string_view value, bool highlight = false);
  // A twelfth of the screen's height in pixels, rounded down: 90 on a screen 1080 high. It is the
  // limit handed to fit_text for each stored text.
  int share_of_screen() {
    return static_cast<int>(words::to_int(tk_.call({"winfo", "screenheight", app_.root})) /
                            SCREEN_SHARE);
  }

  App& app_;
  tk::Interp& tk_;
  std::string top_, body_;
};

// Adds a title and a green rule one pixel high at the end of body_. The same child names are asked
// for at each call, so child has to hand out a new path every time: Tk refuses to create a widget
// whose path is taken.
void DetailsWindow::section(std::string_view title) {
  std::string l = tk_.child(body_, "sec");
  tk_.call({"label", l, "-text", title, "-font", words::font(11, true), "-fg", DARK, "-bg",
            "white"});
  tk_.call({"pack", l, "-anchor", "w", "-pady", words::pad(9, 5)});
  std::string rule = tk_.child(body_, "rule");
  tk_.call({"frame", rule, "-bg", GREEN, "-height", 1});
  tk_.call({"pack", rule, "-fill", "x", "-pady", words::pad(0, 5)});
}

// Adds one line with the label at the left and the value at the right. The label is created first
// because the value's wrapping width depends on the width the label asks for.
void DetailsWindow::field(std::string_view label, std::string_view value, bool highlight) {
  std::string line = tk_.child(body_, "line");
  tk_.call({"frame", line, "-bg", "white"});
  tk_.call({"pack", line, "-fill", "x", "-pady", 3});
  std::string l = tk_.child(line, "lbl");
  tk_.call({"label", l, "-text", label, "-font", words::font(10), "-fg", MUTED, "-bg", "white"});
  tk_.call({"pack", l, "-side", "left"});
  std::string v = tk_.child(line, "val");
  tk_.call({"label", v, "-text", value, "-font", words::font(10, highlight), "-fg",
            highlight ? GREEN : DARK, "-bg", "white", "-justify", "left"});
  // A stored text wraps in what the line leaves beside its label (the window's width less
  // its paddings), so a long one is read whole from its first word.
  const long long room = DETAILS_WIDTH - 2 * 15 - 2 * 22 - 12 -
                         words::to_int(tk_.call({"winfo", "reqwidth", l}));
  // The fixed paddings leave 474 pixels for label and value together. A label 150 wide leaves the
  // value 324; one wider than 354 would leave too little, so the value still gets 120. The label's
  // requested width is used because its actual width is not known before the window is laid out.
  fit_text(tk_, v, value, static_cast<int>(std::max(120LL, room)), share_of_screen());
  tk_.call({"pack", v, "-side", "right"});
}

// b is the settlement, x the entry it belongs to, and pending the entry's balance at this moment.
// The lines appear in the order of the calls, since each one is packed below the last.
void DetailsWindow::build(const Row& b, const Row& x, double pending,
                          const AccountNames& accounts) {
  top_ = page_dialog(app_, "Detalhes da baixa", SOFT);
  tk_.call({"wm", "resizable", top_, 0, 0});

  std::string head = tk_.child(top_, "head");
  tk_.call({"frame", head, "-bg", DARK, "-padx", 22, "-pady", 16});
  tk_.call({"pack", head, "-fill", "x"});
  std::string title = tk_.child(head, "title");
  tk_.call({"label", title, "-text", "DETALHES DA BAIXA", "-font", words::font(15, true), "-fg",
            "white", "-bg", DARK});
  tk_.call({"pack", title, "-anchor", "w"});
  std::string desc = tk_.child(head, "desc");
  tk_.call({"label", desc, "-font", words::font(11), "-fg", "white", "-bg", DARK, "-justify",
            "left"});
  // The header reaches the window's edges, so only its own padding of 22 on each side comes off
  // the width: 516 pixels remain for the description.
  fit_text(tk_, desc, text_of(x.get("descricao")), static_cast<int>(DETAILS_WIDTH - 2 * 22),
           share_of_screen());
  tk_.call({"pack", desc, "-anchor", "w", "-pady", words::pad(5, 0)});

  // section and field put their widgets into body_, so it must exist before the first of those
  // calls.
  body_ = tk_.child(top_, "body");
  tk_.call({"frame", body_, "-bg", "white", "-padx", 22, "-pady", 15});
  tk_.call({"pack", body_, "-fill", "both", "-expand", 1, "-padx", 15, "-pady", 14});

  section("Informações do lançamento");
  field("Tipo", is_text(x.get("tipo"), "entrada") ? "Recebimento" : "Pagamento");
  field("Valor original", money(x.get("valor").number_or()));
  field("Data efetiva", br(b.get("data")));
  // The names are the ones the history read when it was built, not a new query. The map's keys are
  // texts, hence text_of on the id.
  auto account = accounts.find(text_of(b.get("contaId")));
  field("Conta", account != accounts.end() ? account->second : "Conta não encontrada");

  section("Valores da baixa");
  field("Principal", money(b.get("principal").number_or()));
  field("Desconto", money(b.get("desconto").number_or()));
  field("Juros", money(b.get("juros").number_or()));
  field("Multa", money(b.get("multa").number_or()));
  field("Outros acréscimos", money(b.get("acrescimos").number_or()));
  field("Valor efetivamente movimentado", money(b.get("valor").number_or()), true);

  section("Situação financeira");
  // This balance was stored with the settlement and does not move afterwards, while the next line
  // shows the one just computed. The two can differ: a settlement that left 100 still says 100
  // after a later one of 40 has brought the balance to 60.
  field("Saldo após a baixa (histórico)", money(b.get("saldoDepois").number_or()));
  field("Saldo pendente atual", money(pending), true);
  field("Situação", text_of(b.get("status")));
  const std::string user = text_of(b.get("usuario"));
  field("Registrado por", user.empty() ? "Usuário" : user);
  const std::string note = text_of(b.get("observacao"));
  if (!note.empty()) field("Observação", note);
  if (is_text(b.get("status"), "Estornada")) {
    // Within a reversed settlement these three lines stay even when a value is missing, shown as a
    // dash, whereas an empty note above drops its whole line.
    auto or_dash = [](std::string s) { return s.empty() ? std::string("—") : s; };
    field("Estornada em", or_dash(text_of(b.get("dataEstorno"))));
    field("Estornada por", or_dash(text_of(b.get("usuarioEstorno"))));
    field("Motivo", or_dash(text_of(b.get("motivoEstorno"))));
  }

  std::string foot = tk_.child(top_, "foot");
  tk_.call({"frame", foot, "-bg", SOFT, "-padx", 20, "-pady", 10});
  tk_.call({"pack", foot, "-fill", "x"});
  // The button outlives this object, which is a temporary in open_details. Its command therefore
  // takes a copy of the path and the interpreter's address, and must not capture this.
  std::string top = top_;
  tk::Interp* tk = &tk_;
  std::string close = app_.btn(foot, "Fechar", [tk, top] { tk->call({"destroy", top}); });
  tk_.call({"pack", close, "-side", "right"});

  // 560 by 650, taller only when the lines need it: at the usual font scaling a reversed
  // settlement with a note would otherwise push its last lines and "Fechar" out of sight.
  tk_.update_idletasks();
  const long long needed = words::to_int(tk_.call({"winfo", "reqheight", top_}));
  // Lines asking for 610 pixels give 560x650, lines asking for 720 give 560x720. The size has to
  // be set before place_and_grab, which reads the window's dimensions to centre it and then
  // changes only the position.
  tk_.call({"wm", "geometry", top_,
            std::to_string(DETAILS_WIDTH) + "x" +
                std::to_string(std::max<long long>(DETAILS_HEIGHT, needed))});
  place_and_grab(app_, top_, true);
}

// Must be created through make_shared, because build calls shared_from_this. The two button
// commands hold the references that keep the object alive after open_reversal returns.
class ReversalDialog : public std::enable_shared_from_this<ReversalDialog> {
 public:
  ReversalDialog(App& app, std::string id) : app_(app), tk_(app.tk), id_(std::move(id)) {}
  void build(const Row& settlement);

 private:
  void confirm();

  App& app_;
  tk::Interp& tk_;
  // Only the id is kept, not the row: the reversal is asked of the store by id, whatever has
  // changed since the dialog opened.
  const std::string id_;
  std::string top_, reason_;
};

void ReversalDialog::build(const Row& settlement) {
  auto self = shared_from_this();
  App& a = app_;
  top_ = page_dialog(a, "Estornar baixa", "white");
  std::string body = tk_.child(top_, "body");
  tk_.call({"frame", body, "-bg", "white", "-padx", 20, "-pady", 16});
  tk_.call({"pack", body});
  std::string question =
      "Estornar " + money(settlement.get("valor").number_or()) + "? O saldo será recalculado.";
  tk_.call({"pack", a.label(body, question, 12, true), "-anchor", "w"});
  reason_ = a.field(a.row(body), "Motivo obrigatório", 45);
  std::string buttons = a.row(body);
  std::string ok = a.btn(buttons, "Confirmar estorno", [self] { self->confirm(); }, false, true);
  std::string cancel =
      a.btn(buttons, "Cancelar", [self] { self->tk_.call({"destroy", self->top_}); }, true);
  for (const std::string& b : {ok, cancel})
    tk_.call({"pack", b, "-side", "left", "-padx", 4, "-pady", 10});
  // Unlike the other page dialogs, this one may start beyond the screen's left or top edge.
  place_and_grab(a, top_, false);
}

// Asks once more, then hands the id and the typed reason to the store. Any answer but "yes"
// returns to the dialog with the reason untouched, and so does a refusal after its message. An
// empty refusal text means that the store accepted.
void ReversalDialog::confirm() {
  std::string answer = app_.message_box_on(
      top_, {"-icon", "question", "-type", "yesno", "-title", "Confirmar estorno", "-message",
             "A baixa permanecerá no histórico como estornada. Confirmar?"});
  if (answer != "yes") return;
  std::string refusal;
  try {
    app_.db.reverse_settlement(Value(id_), tk_.get_var(reason_));
  } catch (const UserError& e) {
    refusal = e.what();
  }
  if (!refusal.empty()) {
    app_.message_box_on(top_, {"-icon", "error", "-type", "ok", "-title", "Estorno", "-message",
                               refusal});
    return;
  }
  // Taken before the window is destroyed: the commands that own this object go with the window, so
  // no member is read after that call.
  App& a = app_;
  tk_.call({"destroy", top_});
  a.entries_section = 2;
  a.refresh();
}

}  // namespace

void open_details(App& app, const std::string& settlement_id,
                  std::shared_ptr<const AccountNames> accounts) {
  // A window opened on what is gone would have nothing to show: the settlement or its
  // entry may have left since the history was built.
  std::optional<Row> b = app.db.one("baixas", "id", Value(settlement_id));
  if (!b) return;
  std::optional<Row> x = app.db.one("lancamentos", "id", b->get("lancamentoId"));
  if (!x) return;
  DetailsWindow(app).build(*b, *x, app.db.remaining(*x), *accounts);
}

void open_reversal(App& app, const std::string& settlement_id) {
  std::optional<Row> b = app.db.one("baixas", "id", Value(settlement_id));
  if (!b) {
    // Gone since the history was built: the store's own sentence for it.
    app.message_box_on(app.root, {"-icon", "error", "-type", "ok", "-title", "Estorno",
                                  "-message", "Esta baixa não está ativa."});
    return;
  }
  // Checked before the dialog opens, so the user is not asked for a reason in vain. A missing
  // status, or one that is not text, counts as not active too.
  if (!is_text(b->get("status"), "Ativa")) {
    inform(app, "Já estornada", "Esta baixa já foi estornada.");
    return;
  }
  std::make_shared<ReversalDialog>(app, settlement_id)->build(*b);
}

}  // namespace valtemo::settlements
