// The ⚙ Configurações page: about, backup and restoration, maintenance and the update tab.
// One build is one object, owned by the page frame.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/backup_files.h"
#include "core/errors.h"
#include "core/values.h"
#include "platform/system.h"
#include "shell/app.h"
#include "shell/error_text.h"
#include "shell/page.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// The about tab's contact: fictitious on purpose, it reaches no real person.
constexpr std::string_view DEVELOPER = "Equipe Valtemo";
constexpr std::string_view SUPPORT_PHONE = "(00) 0000-0000";
constexpr const char* SUPPORT_CHAT = "https://wa.me/550000000000";

// Title of the error box that shown_failure() opens; the text below it comes from the exception.
constexpr const char* ERROR_TITLE = "Não foi possível concluir";
// Caps the height of the backup table, not the number of files: further rows are reached by
// scrolling.
constexpr int TABLE_ROWS_MAX = 7;

// Callbacks come in two kinds. Those that need this object hold a weak pointer and do nothing once
// it is gone; those that need the App alone capture a reference to it and keep working whichever
// page is on screen.
class SettingsPage : public PageObject<SettingsPage> {
 public:
  SettingsPage(App& app, std::string page) : app_(app), tk_(app.tk), page_(std::move(page)) {}
  void build();

 private:
  void about(const std::string& tab);
  void backups(const std::string& tab);
  void maintenance(const std::string& tab);
  // Called by the table whenever its visible part changes, with the top and bottom of that part as
  // fractions from 0 to 1.
  void table_view(const tk::Args& fractions);
  // The path of the topmost selected row; the refusal when none is selected.
  std::filesystem::path chosen();
  // Export and internal backup run outside notice; a failure still reaches the user.
  void shown_failure(void (App::*op)());

  App& app_;
  tk::Interp& tk_;
  const std::string page_;
  // Both paths are empty until backups() has run; table_view() and chosen() ask Tk whether the
  // widget exists before using them.
  std::string table_, bar_;
  // Runs in step with ids_: entry i of both describes the same row. Sorting or erasing in one
  // alone would make chosen() return another file than the one selected.
  std::vector<BackupFile> files_;
  // Each row's id: its file's full path as text, as Tk gives it back (a name that is not
  // UTF-8 comes back changed, so rows are matched by this text and files_ keeps the path).
  std::vector<std::string> ids_;
};

void SettingsPage::build() {
  const std::string nb = tk_.child(page_, "tabs");
  tk_.call({"ttk::notebook", nb});
  tk_.call({"pack", nb, "-fill", "both", "-expand", 1, "-pady", 5});
  // The order here is the number stored in settings_section and the index used to fill tabs below,
  // so all of them must change together.
  const char* captions[4] = {"  ℹ Sobre o sistema  ", "  💾 Backup e restauração  ",
                             "  ⚠ Manutenção  ", "  ⬇ Atualização  "};
  std::string tabs[4];
  for (int i = 0; i < 4; ++i) {
    tabs[i] = tk_.child(nb, "tab");
    tk_.call({"frame", tabs[i], "-bg", SOFT, "-padx", 8, "-pady", 6});
    tk_.call({nb, "add", tabs[i], "-text", captions[i]});
  }
  app_.update_settings(tabs[3]);
  // The remembered tab is selected before the handler that overwrites settings_section is bound.
  // No value opens tab 0, and a number beyond the last, such as 9, opens tab 3.
  tk_.call({nb, "select", tabs[std::clamp(app_.settings_section.value_or(0), 0, 3)]});
  App& app = app_;
  // Captures the App and a copy of the notebook's path, not this object, so nothing here depends
  // on the page object's lifetime.
  tk_.bind(nb, "<<NotebookTabChanged>>", [&app, nb](const tk::Args&) {
    app.settings_section = static_cast<int>(words::to_int(app.tk.call({nb, "index", "current"})));
  });
  app_.fit_shown_tab(nb);
  about(tabs[0]);
  backups(tabs[1]);
  maintenance(tabs[2]);
}

void SettingsPage::about(const std::string& tab) {
  std::string card = app_.box(tab, "VALTEMO");
  tk_.call({"pack", app_.label(card, "Gestão financeira pessoal", 15, true), "-anchor", "w",
            "-pady", words::pad(2, 5)});
  tk_.call({"pack",
            app_.label(card,
                       "Organize receitas, despesas, cartões, contas e vencimentos em um só "
                       "lugar.",
                       11, false, MUTED),
            "-anchor", "w", "-pady", words::pad(0, 12)});
  std::string tiles = app_.row(card);
  const std::pair<std::string_view, std::string_view> tile_texts[] = {
      {"Versão", APP_VERSION},
      {"Modalidade", "Aplicativo para computador"},
      {"Dados", "Armazenamento local"}};
  for (const auto& [title, value] : tile_texts) {
    std::string tile = tk_.child(tiles, "tile");
    tk_.call({"frame", tile, "-bg", "#f4fff7", "-padx", 16, "-pady", 10, "-highlightbackground",
              LINE, "-highlightcolor", LINE, "-highlightthickness", 1});
    tk_.call({"pack", tile, "-side", "left", "-fill", "x", "-expand", 1, "-padx",
              words::pad(0, 10)});
    tk_.call({"pack", app_.label(tile, title, 10, false, MUTED), "-anchor", "w"});
    tk_.call({"pack", app_.label(tile, value, 11, true), "-anchor", "w", "-pady",
              words::pad(4, 0)});
  }

  std::string support = app_.box(tab, "Desenvolvimento e suporte");
  const std::pair<std::string_view, std::string_view> contacts[] = {
      {"Desenvolvedor", DEVELOPER},
      {"Empresa", "Orvane"},
      {"Atendimento", "Segunda a sexta-feira"},
      {"Contato", SUPPORT_PHONE}};
  for (const auto& [title, value] : contacts) {
    // Joined by appending, as title and value are views: "Atendimento" and its value become
    // "Atendimento:  Segunda a sexta-feira".
    std::string text(title);
    text += ":  ";
    text += value;
    tk_.call({"pack", app_.label(support, text, 11), "-anchor", "w", "-pady", 3});
  }
  // The outcome is not examined: a desktop without a browser simply opens nothing.
  tk_.call({"pack", app_.btn(support, "Abrir WhatsApp", [] { platform::open_address(SUPPORT_CHAT); }),
            "-anchor", "w", "-pady", words::pad(10, 0)});

  std::string licence = app_.box(tab, "Licença e direitos autorais");
  tk_.call({"pack", app_.label(licence, "© Orvane. Todos os direitos reservados.", 11),
            "-anchor", "w", "-pady", 3});
  tk_.call({"pack",
            app_.label(licence,
                       "Licenciado para uso pessoal. Seus dados ficam somente neste computador.",
                       10, false, MUTED),
            "-anchor", "w", "-pady", 3});
}

void SettingsPage::backups(const std::string& tab) {
  std::string card = app_.box(tab, "Proteção dos seus dados");
  tk_.call({"pack",
            app_.label(card, "Faça uma cópia antes de restaurar ou alterar dados importantes.", 10,
                       false, MUTED),
            "-anchor", "w", "-pady", words::pad(0, 10)});
  std::string buttons = app_.row(card);
  App& app = app_;
  // Weak, so that a button's callback does not keep the page object alive after its frame. Taking
  // it here works because build() runs on an object that is already owned; in the constructor it
  // would be empty.
  auto self = weak_from_this();
  tk_.call({"pack",
            app_.btn(buttons, "Baixar backup completo",
                     [self] {
                       if (auto s = self.lock()) s->shown_failure(&App::download_backup);
                     }),
            "-side", "left", "-padx", words::pad(0, 8)});
  tk_.call({"pack",
            app_.btn(buttons, "Salvar backup interno",
                     [self] {
                       // The locked pointer s holds the object until shown_failure() returns. That
                       // matters here because internal_backup() refreshes the page while this
                       // handler is still running.
                       if (auto s = self.lock()) s->shown_failure(&App::internal_backup);
                     }),
            "-side", "left", "-padx", 8});
  tk_.call({"pack", app_.btn(buttons, "Restaurar arquivo JSON", [&app] { app.import_backup(); }, true),
            "-side", "left", "-padx", 8});

  tk_.call({"pack", app_.label(card, "Backups internos disponíveis", 12, true), "-anchor", "w",
            "-pady", words::pad(14, 5)});
  // Read once per build: a backup written later is listed when the page is built again, which is
  // why internal_backup() ends in a refresh.
  files_ = list_backups(app_.backups);
  if (files_.empty())
    tk_.call({"pack", app_.label(card, "Nenhum backup interno salvo.", 10, false, MUTED),
              "-anchor", "w", "-pady", 6});

  std::string holder = tk_.child(card, "list");
  tk_.call({"frame", holder, "-bg", "white"});
  tk_.call({"pack", holder, "-fill", "both", "-expand", 1});
  table_ = tk_.child(holder, "tree");
  bar_ = tk_.child(holder, "sb");
  // Registered before the table is created, since the table takes the command's name as its
  // -yscrollcommand option.
  const std::string view = tk_.command(holder, [self](const tk::Args& a) {
    if (auto s = self.lock()) s->table_view(a);
  });
  // The height is the file count held between 1 and 7: no files give 1 row, 3 files give 3 and 20
  // files give 7. "headings" hides the tree column, as the rows have no levels.
  tk_.call({"ttk::treeview", table_, "-columns", tk::Obj::list({tk::Obj::text("nome"), tk::Obj::text("data")}),
            "-show", "headings", "-yscrollcommand", view,
            "-height", std::clamp(static_cast<int>(files_.size()), 1, TABLE_ROWS_MAX)});
  tk_.call({table_, "heading", "nome", "-text", "Arquivo"});
  tk_.call({table_, "heading", "data", "-text", "Modificado em"});
  tk_.call({table_, "column", "nome", "-width", 360});
  tk_.call({table_, "column", "data", "-width", 170});
  // Bar and table drive each other: the bar scrolls the table through yview, and the table reports
  // back through table_view(). The bar is left unpacked here, because table_view() decides whether
  // it is shown.
  tk_.call({"ttk::scrollbar", bar_, "-orient", "vertical", "-command", table_ + " yview"});
  tk_.call({"pack", table_, "-side", "left", "-fill", "both", "-expand", 1});

  // The words that are the same for every row are made once, so the loop creates objects just for
  // what differs.
  const tk::Obj root = tk::Obj::text(""), end = tk::Obj::text("end"),
                id_opt = tk::Obj::text("-id"), values_opt = tk::Obj::text("-values"),
                insert = tk::Obj::text("insert"), table = tk::Obj::text(table_);
  ids_.reserve(files_.size());
  for (const BackupFile& f : files_) {
    auto u8 = f.path.u8string();
    // u8string() yields char8_t, so the bytes are viewed as char to pass them on. The full path
    // serves as the row id because a treeview refuses an id that is already in use.
    const tk::Obj id = tk::Obj::text(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    ids_.push_back(id.str());
    tk_.call({table, insert, root, end, id_opt, id, values_opt,
              tk::Obj::list({tk::Obj::text(f.name), tk::Obj::text(f.modified)})});
  }

  std::string actions = app_.row(card);
  tk_.call({"pack",
            app_.btn(actions, "Restaurar selecionado",
                     [self, &app] {
                       // The selection is read after the user has confirmed, so chosen() refuses
                       // an empty one at that point, by throwing inside the callback.
                       app.notice([self, &app] {
                         app.confirm(
                             "Restaurar este backup? Uma cópia dos dados atuais será criada.",
                             [self, &app] {
                               auto s = self.lock();
                               if (!s) return;
                               // The path is turned into UTF-8 text because restore_file() takes a
                               // string and makes a path of it again. It is copied out before the
                               // restore begins, which refreshes the page this object belongs to.
                               const auto u8 = s->chosen().u8string();
                               app.restore_file(std::string(u8.begin(), u8.end()));
                             });
                       });
                     }),
            "-side", "left", "-padx", words::pad(0, 8)});
  tk_.call({"pack",
            app_.btn(
                actions, "Excluir backup selecionado",
                [self, &app] {
                  app.notice([self, &app] {
                    app.confirm("Excluir o backup selecionado?", [self, &app] {
                      auto s = self.lock();
                      if (!s) return;
                      delete_backup(app.backups, s->chosen());
                    });
                  });
                },
                false, true),
            "-side", "left"});
}

void SettingsPage::maintenance(const std::string& tab) {
  std::string card = app_.box(tab, "Manutenção avançada");
  tk_.call({"pack",
            app_.label(card,
                       "Atenção: estas ações podem excluir dados. Um backup interno será criado "
                       "antes de resetar.",
                       10, false, MUTED),
            "-anchor", "w", "-pady", 8});
  std::string buttons = app_.row(card);
  App& app = app_;
  tk_.call({"pack",
            app_.btn(
                buttons, "Apagar lançamentos do mês atual",
                [&app] {
                  // The month meant is the one open in the App when the user confirms, as
                  // delete_month_entries() reads App::month then; it need not be the calendar's
                  // month.
                  app.confirm("Apagar todos os lançamentos deste mês?",
                              [&app] { app.delete_month_entries(); });
                },
                false, true),
            "-side", "left", "-padx", words::pad(0, 8)});
  tk_.call({"pack",
            app_.btn(
                buttons, "Resetar todos os dados",
                [&app] {
                  // The internal backup promised above is not made here: reset() passes it to
                  // reset_store() as a callback.
                  app.confirm("ATENÇÃO: apagar todos os dados e restaurar a configuração inicial?",
                              [&app] { app.reset(); });
                },
                false, true),
            "-side", "left", "-padx", 8});
}

void SettingsPage::table_view(const tk::Args& fractions) {
  // The table exists before the bar is created and may report in between, or while the page is
  // being torn down; bar_ then names no widget and the call is dropped.
  if (fractions.size() < 2 || !tk_.exists(bar_)) return;
  tk_.call({bar_, "set", fractions[0], fractions[1]});
  // A fraction that cannot be read counts as 0 here and as 1 below, which together mean that
  // everything is visible.
  const double first = parse_plain_number(fractions[0]).value_or(0);
  const double last = parse_plain_number(fractions[1]).value_or(1);
  // With 7 of 20 rows in view at the top, the fractions are 0 and 0.35 and the bar appears. With
  // all rows in view they are 0 and 1 and it is taken away; forgetting a bar that is not packed
  // changes nothing.
  if (first > 0 || last < 1)
    tk_.call({"pack", bar_, "-side", "right", "-fill", "y"});
  else
    tk_.call({"pack", "forget", bar_});
}

// Goes through ids_ in table order, so with the second and fourth rows selected it returns
// files_[1].path. If the table no longer exists, picked stays empty and the result is the same
// refusal as for no selection.
std::filesystem::path SettingsPage::chosen() {
  std::vector<std::string> picked;
  if (tk_.exists(table_)) picked = tk_.call_list({table_, "selection"});
  for (std::size_t i = 0; i < ids_.size(); ++i)
    if (std::find(picked.begin(), picked.end(), ids_[i]) != picked.end()) return files_[i].path;
  throw UserError("Selecione um backup interno na lista.");
}

// Takes a pointer to an App method so that both buttons share one way of reporting errors.
// Exceptions not derived from std::exception pass through to the caller.
void SettingsPage::shown_failure(void (App::*op)()) {
  std::string message;
  App& app = app_;
  try {
    (app.*op)();
    // Leaves on success, so the code after the try block runs after a failure alone.
    return;
  } catch (const std::exception& e) {
    // The text is copied into a variable declared outside the try, because the exception is gone
    // once the catch block ends.
    message = error_text(e);
  }
  // Shown once the handler is done with the error, as notice shows its own.
  app.message_box_on(app.root, {"-icon", "error", "-type", "ok", "-title", ERROR_TITLE,
                                "-message", message});
}

}  // namespace

// The page frame p is both the owner the object is tied to and the parent of its widgets. Each
// call makes a new object, so the backup list is read afresh, while the open tab is carried over
// by the App.
void App::settings(const std::string& p) {
  owned_by<SettingsPage>(tk, p, *this, p)->build();
}

}  // namespace valtemo
