/*
 * Builds the form for one ledger entry, keeps its choice lists in step with the type, and turns
 * the fields into a row that is inserted or written over an existing one. build() loads the entry
 * App::edit names into loaded_, creates the widgets and keeps their Tk variables; sync() refills
 * categories and statuses when the type is written. save() checks the displayed month, has
 * record() convert the fields, and passes the row to add_entry or save_edit(). loaded_ supplies
 * the first values, the untouched amount and the two columns without a field. A throw on the way
 * leaves the month, edit mode and section as they were.
 */
#include "pages/entries/entry_form.h"

#include <cmath>

#include "core/errors.h"
#include "core/ledger_sql.h"
#include "core/ledger_view.h"
#include "core/money_math.h"
#include "core/store.h"
#include "core/text.h"
#include "core/values.h"
#include "shell/words.h"

namespace valtemo::entries_page {

namespace {

constexpr const char* MONTH_CLOSED = "Mês fechado. Reabra antes de alterar lançamentos.";

// The fifteen columns an edit writes, in the order it writes them.
constexpr std::string_view EDIT_COLUMNS[] = {
    "data",     "vencimento", "tipo",    "categoria", "descricao",    "valor",
    "status",   "contaId",    "cartaoId", "parcelas", "fixo",         "observacao",
    "mes",      "parcelaAtual", "grupoParcelamento"};

// A month without a row counts as open, and so does one whose flag is null.
bool closed(const std::optional<Row>& month) {
  if (!month) return false;
  const Value& f = month->get("fechado");
  return !f.is_null() && truthy(f);
}

// Only the exact text "entrada" shows as Entrada, so a new entry, whose loaded_ is empty, starts
// as Saída.
std::string shown_type(const Value& tipo) { return text_is(tipo, "entrada") ? "Entrada" : "Saída"; }

// id -> name of every row of a registry, in table order.
std::vector<std::pair<std::string, std::string>> names(const ViewTable& t) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(t.size());
  const int id = t.column("id"), nome = t.column("nome");
  for (std::size_t i = 0; i < t.size(); ++i) out.emplace_back(shown(t.at(i, id)), shown(t.at(i, nome)));
  return out;
}

// A null, non-text, empty or unknown id gives `none`, so an entry whose account is gone from the
// registry shows "Sem conta".
std::string name_of(const std::vector<std::pair<std::string, std::string>>& m, const Value& id,
                    const char* none) {
  if (id.is_text() && !id.as_text().empty())
    for (const auto& [k, v] : m)
      if (k == id.as_text()) return v;
  return none;
}

// A name that matches no row, such as "Sem conta", gives the empty string, which save_edit() reads
// as no account or card.
std::string id_of(const std::vector<std::pair<std::string, std::string>>& m,
                  const std::string& name) {
  for (const auto& [k, v] : m)
    if (v == name) return k;
  return {};
}

// A count as the user typed it. Any other text, and digits beyond a 64-bit integer, fail
// with the number reader's sentence.
long long count_of(const std::string& text) {
  if (auto n = read_whole(text)) return *n;
  throw ConversionError(unreadable_number(text, true));
}

}  // namespace

void EntryForm::build() {
  tk::Interp& tk = app_.tk;
  // loaded_ also stays empty when the id no longer has a row: the form then opens with a new
  // entry's defaults while App::edit is still set, and save_edit() refuses the save.
  if (app_.edit)
    if (auto e = app_.db.one("lancamentos", "id", *app_.edit)) loaded_ = std::move(*e);
  const bool has = !loaded_.empty();
  const std::string card = app_.box(tab_, app_.edit ? "Editando lançamento" : "Novo lançamento");
  // The default for both dates is the first day of the displayed month: "2025-03" becomes
  // "2025-03-01" and is shown as 01/03/2025.
  const std::string first_day = br(app_.month + "-01");

  const std::string row1 = app_.row(card);
  data_ = app_.field(row1, "Data (DD/MM/AAAA)", 16, has ? br(loaded_.get("data")) : first_day);
  vencimento_ = app_.field(row1, "Vencimento (DD/MM/AAAA)", 16,
                           has ? br(loaded_.get("vencimento")) : first_day);
  Combo tipo = app_.combo(row1, "Tipo", {"Saída", "Entrada"}, 12, shown_type(loaded_.get("tipo")));
  tipo_ = tipo.var;
  descricao_ = app_.field(row1, "Descrição", 31, shown(loaded_.get("descricao")));
  valor_ = app_.field(row1, "Valor (R$)", 15, shown(loaded_.get("valor")));

  const std::string row2 = app_.row(card);
  // Categoria and Status start without choices because these depend on the type. Both widget path
  // and variable are kept: sync() sets the list on the one and the chosen text on the other.
  Combo categoria = app_.combo(row2, "Categoria", {}, 23);
  categoria_ = categoria.var;
  categoria_box_ = categoria.widget;
  Combo status = app_.combo(row2, "Status", {}, 18);
  status_ = status.var;
  status_box_ = status.widget;
  Combo conta = app_.combo(row2, "Conta / Banco", {}, 23);
  conta_ = conta.var;
  Combo cartao = app_.combo(row2, "Cartão", {}, 20);
  cartao_ = cartao.var;
  parcelas_ = app_.field(row2, "Parcelas", 9, has ? shown(loaded_.get("parcelas")) : "1");
  // A Tk checkbutton writes "1" and "0" unless told otherwise, the same two texts used here and
  // compared in record().
  fixo_ = tk.new_var(row2, truthy(loaded_.get("fixo")) ? "1" : "0");
  const std::string check = tk.child(row2, "fixo");
  tk.call({"checkbutton", check, "-text", "Fixo mensal", "-variable", fixo_, "-bg", "white",
           "-activebackground", "white", "-highlightthickness", 0, "-font", words::font(10)});
  tk.call({"pack", check, "-side", "left", "-padx", 10, "-pady", 15});

  // The trace fires only on later writes of the type, so the first fill is a direct call. Both
  // come after the Categoria and Status boxes exist, since sync() configures them.
  tk.trace_write(tipo_, action(&EntryForm::sync), row1);
  sync();

  auto view = app_.db.view();
  // The combos hold names only; these pairs are what lets record() turn the chosen name back into
  // an id.
  accounts_ = names(view->accounts());
  cards_ = names(view->cards());
  std::vector<std::string> account_names{"Sem conta"}, card_names{"Sem cartão"};
  for (const auto& [id, name] : accounts_) account_names.push_back(name);
  for (const auto& [id, name] : cards_) card_names.push_back(name);
  tk.call({conta.widget, "configure", "-values", words::texts(account_names)});
  tk.call({cartao.widget, "configure", "-values", words::texts(card_names)});
  tk.set_var(conta_, name_of(accounts_, loaded_.get("contaId"), "Sem conta"));
  tk.set_var(cartao_, name_of(cards_, loaded_.get("cartaoId"), "Sem cartão"));

  const std::string row3 = app_.row(card);
  observacao_ = app_.field(row3, "Observações", 65, shown(loaded_.get("observacao")));

  const std::string row4 = app_.row(card);
  // The button holds a weak reference, so it does not keep the form alive. The inner callback
  // holds a strong one, so the form lasts until save() has returned.
  auto self = weak_from_this();
  const std::string save_btn = app_.btn(row4, "✓ Salvar lançamento", [self] {
    if (auto s = self.lock()) s->app_.notice([s] { s->save(); });
  });
  tk.call({"pack", save_btn, "-side", "left", "-padx", 4});
  // Cancelling needs nothing of the form, so its callback takes the App alone and does not depend
  // on this object's lifetime.
  App* app = &app_;
  const std::string clear_btn = app_.btn(row4, "Limpar / Cancelar", [app] { app->cancel_edit(); }, true);
  tk.call({"pack", clear_btn, "-side", "left", "-padx", 4});
}

void EntryForm::sync() {
  tk::Interp& tk = app_.tk;
  const bool entrada = tk.get_var(tipo_) == "Entrada";
  const std::string_view word = entrada ? "entrada" : "saida";

  auto view = app_.db.view();
  const ViewTable& cats = view->categories();
  const int nome = cats.column("nome"), tipo = cats.column("tipo");
  std::vector<std::string> choices;
  for (std::size_t i = 0; i < cats.size(); ++i)
    if (cats.at(i, tipo).is(word)) choices.push_back(shown(cats.at(i, nome)));
  // The first choice is the default, and the loaded entry's category replaces it when it belongs
  // to the current type. Switching an expense to Entrada and back therefore brings its stored
  // category back, not one picked in between. With no categories the text is empty.
  std::string category = choices.empty() ? std::string() : choices.front();
  const Value& mine = loaded_.get("categoria");
  if (mine.is_text())
    for (const auto& c : choices)
      if (c == mine.as_text()) category = c;
  tk.call({categoria_box_, "configure", "-values", words::texts(choices)});
  tk.set_var(categoria_, category);

  const std::vector<std::string> statuses =
      entrada ? std::vector<std::string>{"Recebido", "A receber", "Cancelado"}
              : std::vector<std::string>{"Pago", "A pagar", "Cancelado"};
  tk.call({status_box_, "configure", "-values", words::texts(statuses)});
  // Both lists keep the same positions: 0 settled, 1 open, 2 cancelled. A stored "Pago" thus shows
  // as Recebido on an income, and a new entry, having no status, starts at position 1.
  const Value& stored = loaded_.get("status");
  tk.set_var(status_, text_is(stored, "Pago")        ? statuses[0]
                      : text_is(stored, "Cancelado") ? statuses[2]
                                                     : statuses[1]);
}

// Nothing is written here, so a conversion that throws leaves the store untouched. When several
// fields are bad, the first to throw decides the sentence the user reads, so reordering these
// lines can change it.
Row EntryForm::record() const {
  tk::Interp& tk = app_.tk;
  Row r;
  r.set("data", iso_date(tk.get_var(data_)));
  r.set("vencimento", iso_date(tk.get_var(vencimento_)));
  r.set("tipo", tk.get_var(tipo_) == "Entrada" ? "entrada" : "saida");
  r.set("categoria", tk.get_var(categoria_));
  std::string descricao(trim_blanks(tk.get_var(descricao_)));
  r.set("descricao", descricao.empty() ? std::string("Sem descrição") : descricao);
  // An amount left as it was shown is the stored one, whatever it is: the field's text is
  // not read again.
  const std::string valor = tk.get_var(valor_);
  const Value& stored_valor = loaded_.get("valor");
  // All three conditions are needed: an amount stored as text goes through num() even if the user
  // never touched it.
  if (!loaded_.empty() && stored_valor.is_number() && valor == shown(stored_valor))
    r.set("valor", stored_valor);
  else
    r.set("valor", num(valor));
  const std::string status = tk.get_var(status_);
  // The type's wording is dropped again: "Recebido" and "Pago" are both stored as "Pago", while "A
  // pagar", "A receber" and any other text become "Pendente".
  r.set("status", status == "Cancelado"                      ? "Cancelado"
                  : status == "Pago" || status == "Recebido" ? "Pago"
                                                             : "Pendente");
  r.set("contaId", id_of(accounts_, tk.get_var(conta_)));
  r.set("cartaoId", id_of(cards_, tk.get_var(cartao_)));
  r.set("parcelas", count_of(tk.get_var(parcelas_)));
  r.set("fixo", tk.get_var(fixo_) == "1" ? 1 : 0);
  r.set("observacao", tk.get_var(observacao_));
  return r;
}

void EntryForm::save() {
  // Before any field is read: in a closed month every save gets this one answer.
  if (closed(app_.db.one("meses", "mes", app_.month))) throw UserError(MONTH_CLOSED);
  Row r = record();
  // Copied out before the row is moved into save_edit(). The first seven characters of an ISO date
  // are its month: "2025-03-14" gives "2025-03".
  const std::string due_month = r.get("vencimento").as_text().substr(0, 7);
  if (!app_.edit)
    app_.db.add_entry(r);
  else
    save_edit(std::move(r));
  // Reached only when the write did not throw. The app moves to the month the entry falls due in,
  // with the history tab as the section to show.
  app_.month = due_month;
  app_.edit.reset();
  app_.entries_section = 1;
}

// Needs App::edit to be set. The row is taken by value because the three columns record() leaves
// out are added to it here.
void EntryForm::save_edit(Row r) {
  const std::string id = *app_.edit;
  Store& db = app_.db;
  // Every check reads inside the write transaction, so nothing another instance writes
  // can land between a check and the update.
  db.transaction([&] {
    if (!db.entry_settlements(Value(id), false).empty())
      throw UserError(
          "Lançamentos com histórico de baixas não podem ser alterados diretamente. O "
          "histórico financeiro deve ser preservado; não é possível editar este lançamento.");
    // The form may have outlived its entry (deleted, restored away): an update would
    // change nothing and still report success.
    auto stored = db.one("lancamentos", "id", Value(id));
    if (!stored)
      throw UserError(
          "Lançamento não encontrado. Clique em Limpar / Cancelar para registrar um novo "
          "lançamento.");
    // An edit stays open across months: the entry's own month may have closed meanwhile.
    if (const Value& own = stored->get("mes"); !own.is_null() && closed(db.one("meses", "mes", own)))
      throw UserError(MONTH_CLOSED);

    // The due date, not the entry date, decides the month: an entry dated 28/01/2025 and due
    // 05/02/2025 belongs to "2025-02".
    const std::string mes = r.get("vencimento").as_text().substr(0, 7);
    r.set("mes", mes);
    // The form has no field for these two, so they are carried over from the loaded entry, with 1
    // and the empty string standing in for null.
    const Value& current = loaded_.get("parcelaAtual");
    r.set("parcelaAtual", current.is_null() ? Value(1) : current);
    const Value& group = loaded_.get("grupoParcelamento");
    r.set("grupoParcelamento", group.is_null() ? Value("") : group);

    // Changing the due date can move the entry to another month, so the destination is checked as
    // well as the entry's own month above.
    if (closed(db.one("meses", "mes", Value(mes)))) throw UserError("O mês de destino está fechado.");
    // An account or a card is enough, and a pending or cancelled entry needs neither.
    if (text_is(r.get("status"), "Pago") && r.get("contaId").as_text().empty() &&
        r.get("cartaoId").as_text().empty())
      throw UserError("Selecione uma conta para um lançamento efetivado.");
    // Written as !(valor > 0) so that NaN is refused too, which valor <= 0 would let through.
    // Infinity is greater than zero and needs its own test.
    const double valor = r.get("valor").number_or();
    if (!(valor > 0) || std::isinf(valor)) throw UserError("Informe um valor positivo.");
    // A typed or changed amount only: an untouched one keeps what a backup brought.
    if (r.get("valor") != loaded_.get("valor")) check_amount(valor);
    const long long n = r.get("parcelas").as_int();
    if (n < 1 || n > 240) throw UserError("Informe de 1 a 240 parcelas.");

    sqlite3* con = db.con().getHandle();
    // Both writes come after the last check. closed() lets a month without a row pass, so the
    // month is inserted before the entry is given its key.
    ledger::Query month(con, ledger::insert_sql("meses", {"mes", "saldoInicial", "fechado"}, true));
    month.bind(1, Value(mes));
    month.bind(2, Value(0));
    month.bind(3, Value(0));
    month.run();
    // Values are bound by position, so this list and EDIT_COLUMNS must name the same columns in
    // the same order. A change to only one of them would put values in the wrong columns.
    ledger::Query update(con, ledger::update_sql("lancamentos",
                                                 {"data", "vencimento", "tipo", "categoria",
                                                  "descricao", "valor", "status", "contaId",
                                                  "cartaoId", "parcelas", "fixo", "observacao",
                                                  "mes", "parcelaAtual", "grupoParcelamento"},
                                                 "id"));
    int i = 1;
    for (std::string_view col : EDIT_COLUMNS) update.bind(i++, r.get(col));
    // After the fifteen columns i is 16, the placeholder of the id in the WHERE clause.
    update.bind(i, Value(id));
    update.run();
  });
}

}  // namespace valtemo::entries_page
