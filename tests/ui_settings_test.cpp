// The ⚙ Configurações page on the real Tk: backup files, the internal backups table,
// restore, reset and the month-entries deletion, driven through the page's own buttons.
// Only the question "which path?" of the file dialogs is answered by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/backup_files.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/store.h"
#include "core/values.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;

// Title of the box that reports a failure, shared by every failing step below that checks a title.
constexpr const char* ERROR_TITLE = "Não foi possível concluir";
// A file name full of characters that mean something to Tcl: spaces, brackets, a dollar sign and
// an unmatched brace. Evaluated as a script it would run touch and leave a file named p in the
// current folder, which the deletion test looks for.
constexpr const char* HOSTILE = "x [exec touch p] $HOME {.json";

// Opens the settings page over a backups folder inside the test's own directory and stands in for
// the file dialogs. Tests fill the store or the folder, call start(), then press buttons and
// compare the store, the files and the table. Tab 1 holds the backups and tab 2 the reset and
// deletion buttons. Data changed directly in the store after start() needs app->refresh() to reach
// the page.
class Settings : public test::PageTest {
 protected:
  App& start(int section = 1) {
    app = test::open_app(*tk, store.get());
    app->backups = dir / "backups";
    // Records the words of the dialog command and returns the prepared answer; an empty answer is
    // a cancelled dialog. It uses the fixture's members, so the app must not call it once the
    // fixture is gone.
    app->ask_path = [this](const tk::Words& w) {
      std::vector<std::string> words;
      for (const auto& word : w) words.push_back(word.obj().str());
      dialogs.push_back(words);
      return answer;
    };
    app->settings_section = section;
    app->open_tab(TAB_SETTINGS);
    tk->update();
    return *app;
  }

  // --- Widgets ---------------------------------------------------------------------------
  std::string notebook() { return children(*app->_current_page).front(); }
  std::string tab(int i) { return tk->call_list({notebook(), "tabs"}).at(i); }
  std::vector<std::string> texts(int in_tab) {
    std::vector<std::string> out;
    for (const auto& w : under(tab(in_tab)))
      if (wclass(w) == "Label" || wclass(w) == "Button") out.push_back(cget(w, "-text"));
    return out;
  }
  bool has_text(int in_tab, const std::string& text) {
    const auto all = texts(in_tab);
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::string button(int in_tab, const std::string& text) {
    for (const auto& w : under(tab(in_tab)))
      if (wclass(w) == "Button" && cget(w, "-text") == text) return w;
    // The empty path returned after a miss makes the following invoke fail as well.
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // Presses a button and answers the boxes it opens, in turn.
  std::vector<std::shared_ptr<test::SeenBox>> press(int in_tab, const std::string& text,
                                                    const std::vector<std::string>& answers = {}) {
    test::WatchGuard guard;
    // Answers are set up before the button is pressed, because a message box holds invoke until it
    // is answered. The result has one record per answer, in order, and shown stays false for a box
    // that never came. An extra "ok" is therefore given where no error is expected: an error box
    // would be closed and reported instead of stopping the test.
    auto seen = test::answer_boxes(*tk, answers);
    tk->call({button(in_tab, text), "invoke"});
    tk->update();
    return seen;
  }
  std::string table() { return table_under(tab(1)); }
  std::vector<std::string> rows() { return tk->call_list({table(), "children", ""}); }
  // The first column is the file's name, while the row item itself is the full path of the file.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(tk->call_list({table(), "item", r, "-values"}).at(0));
    return out;
  }
  void select(const std::vector<std::string>& items) {
    // Sets the selection without a click. The items travel as one list object, so a path with
    // spaces or brackets stays a single item.
    tk->call({table(), "selection", "set", words_of(items)});
  }
  static tk::Obj words_of(const std::vector<std::string>& items) {
    std::vector<tk::Obj> objs;
    for (const auto& i : items) objs.push_back(tk::Obj::text(i));
    return tk::Obj::list(objs);
  }

  // --- Files and data ----------------------------------------------------------------------
  std::vector<std::string> backup_names() {
    std::vector<std::string> out;
    for (const auto& f : list_backups(dir / "backups")) out.push_back(f.name);
    return out;
  }
  // The ledger's content, its generation time left out.
  std::string content() {
    // Two backup texts of the same data differ in the time they were made. The text is cut from
    // that key up to the end of its line, with the line break left in place, so equal ledgers
    // compare equal. The key must be present, otherwise erase throws.
    std::string text = store->backup_text();
    const auto at = text.find("\"geradoEm\"");
    text.erase(at, text.find('\n', at) - at);
    return text;
  }
  // Stores one open outgoing entry of 100, dated the 5th and due the 10th of the month, and
  // returns the id of the last row as that of the new entry.
  std::string add_entry(const std::string& mes, const std::string& descricao = "Aluguel") {
    store->add_entry({{"data", mes + "-05"}, {"vencimento", mes + "-10"}, {"tipo", "saida"},
                      {"categoria", "Moradia"}, {"descricao", descricao}, {"valor", 100.0},
                      {"status", "Pendente"},   {"contaId", ""},          {"cartaoId", ""},
                      {"parcelas", 1},          {"fixo", 0},              {"observacao", ""}});
    return store->all("lancamentos").back().get("id").as_text();
  }
  // Needs a store that has at least one account.
  std::string account() { return store->all("contas").front().get("id").as_text(); }

  // What the next file dialog returns; it stays in force until a test changes it.
  std::string answer;
  std::vector<std::vector<std::string>> dialogs;
};

// Four exports through the same button: to a new file, over an existing one, cancelled, and into a
// folder that does not exist.
TEST_F(Settings, TheExportWritesTheBackupTextToTheChosenFileAndReplacesOnlyWhole) {
  start();
  store->insert("categorias", {{"id", uid()}, {"nome", "Viagens ção"}, {"icone", "✈️🌍"}, {"tipo", "saida"}});
  const fs::path file = dir / "meu backup.json";
  answer = file.string();
  auto seen = press(1, "Baixar backup completo", {"ok"});
  EXPECT_FALSE(seen[0]->shown);
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& d = dialogs[0];
  // The command and three options with their values make seven words.
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0], "tk_getSaveFile");
  EXPECT_EQ(d[1], "-filetypes");
  // The file types are a nested Tcl list, so Tcl itself takes out the first pair of label and
  // pattern.
  EXPECT_EQ(tk->call_list({"lindex", d[2], 0}), (std::vector<std::string>{"JSON", "*.json"}));
  EXPECT_EQ(d[3], "-defaultextension");
  EXPECT_EQ(d[4], ".json");
  EXPECT_EQ(d[5], "-initialfile");
  // The name ends in a stamp of fixed width: 15 characters of prefix and 5 of extension leave 26
  // of the 46.
  EXPECT_TRUE(d[6].starts_with("Valtemo_Backup_") && d[6].ends_with(".json") && d[6].size() == 46)
      << d[6];

  const std::string text = test::read_file(file);
  ASSERT_FALSE(text.empty());
  // A byte-order mark would put its own bytes before the brace.
  EXPECT_EQ(text.front(), '{') << "no byte-order mark";
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(text.starts_with("{\n  \"tipo\": \"VALTEMO_BACKUP_COMPLETO\",\n  \"versao\": 2,\n"));
  EXPECT_NE(text.find("\"nome\": \"Viagens ção\""), std::string::npos);
  EXPECT_NE(text.find("\"icone\": \"✈️🌍\""), std::string::npos);
  // A real number keeps its decimal part in the text even when it is whole.
  EXPECT_NE(text.find("\"limite\": 1000.0"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);

  // An existing file is replaced; a cancelled dialog writes nothing.
  test::write_file(file, "old");
  press(1, "Baixar backup completo");
  EXPECT_TRUE(test::read_file(file).starts_with("{\n"));
  // From here the dialog counts as cancelled, so the file must keep the three letters written
  // next.
  answer.clear();
  test::write_file(file, "old");
  press(1, "Baixar backup completo");
  EXPECT_EQ(test::read_file(file), "old");

  // A folder that does not exist: the failure is shown, nothing is left behind.
  answer = (dir / "missing" / "b.json").string();
  seen = press(1, "Baixar backup completo", {"ok"});
  ASSERT_TRUE(seen[0]->shown);
  EXPECT_EQ(seen[0]->title, ERROR_TITLE);
  EXPECT_NE(seen[0]->message.find("No such file or directory"), std::string::npos)
      << seen[0]->message;
  // The export does not create the missing folder on its way.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(Settings, TwoInternalBackupsInOneSecondGetTwoNamesNewestFirst) {
  start();
  EXPECT_TRUE(has_text(1, "Nenhum backup interno salvo."));
  EXPECT_EQ(rows().size(), 0u);
  // An empty table still takes the height of one row.
  EXPECT_EQ(cget(table(), "-height"), "1");
  // The clock stands still: the second backup takes the next microsecond.
  ScopedClock clock(Clock::time_point(std::chrono::seconds(1790000000)));
  auto seen = press(1, "Salvar backup interno", {"ok"});
  press(1, "Salvar backup interno");
  EXPECT_FALSE(seen[0]->shown);
  const auto made = backup_names();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_NE(made[0], made[1]);
  // The newest comes first, so the second backup is at index 0.
  EXPECT_TRUE(made[0].ends_with("_000001.json")) << made[0];
  EXPECT_TRUE(made[1].ends_with("_000000.json")) << made[1];
  EXPECT_EQ(names(), made);
  EXPECT_EQ(rows().front(), (dir / "backups" / made[0]).string());
  EXPECT_FALSE(has_text(1, "Nenhum backup interno salvo."));
  // The page was rebuilt on its backup tab both times.
  EXPECT_EQ(tk->call({notebook(), "index", "current"}), "1");

  // A backups "folder" that is a file: the failure is shown, not swallowed.
  app->backups = dir / "valtemo.sqlite3";
  seen = press(1, "Salvar backup interno", {"ok"});
  ASSERT_TRUE(seen[0]->shown);
  EXPECT_EQ(seen[0]->title, ERROR_TITLE);
  EXPECT_NE(seen[0]->message.find("valtemo.sqlite3"), std::string::npos) << seen[0]->message;
}

// Refusal happens at two points. Bytes that cannot be read as JSON are refused before anything is
// written; JSON that is not a ledger is refused by the store, after the copy of the current data
// has been made. In both cases the ledger stays as it was.
TEST_F(Settings, FilesThatAreNotBackupsAreRefusedAtTheirStep) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t backups_made;  // a JSON the store refuses still leaves its backup behind
  };
  // In the third case the byte after \xC3 is an opening parenthesis, which cannot continue a UTF-8
  // sequence. The second case would be an object with "dados" but for the mark in front of it.
  const Case cases[] = {
      {"text", "isto não é JSON", 0},
      {"byte-order mark", "\xEF\xBB\xBF{\"dados\": {}}", 0},
      {"not UTF-8", "{\"a\": \"\xC3\x28\"}", 0},
      {"JSON array", "[1, 2]", 1},
      {"object without tables", "{\"tipo\": \"x\"}", 1},
  };
  start();
  // Gives the ledger something a wrong restore would lose.
  add_entry("2026-09");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = content();
    // Counted anew for each case, since the last two leave a backup behind and the list grows.
    const std::size_t had = backup_names().size();
    const fs::path file = dir / "escolhido.json";
    test::write_file(file, c.bytes);
    answer = file.string();
    dialogs.clear();
    auto seen = press(1, "Restaurar arquivo JSON", {"yes", "ok"});
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0][0], "tk_getOpenFile");
    EXPECT_EQ(tk->call_list({"lindex", dialogs[0][2], 0}),
              (std::vector<std::string>{"Backup JSON", "*.json"}));
    EXPECT_EQ(seen[0]->title, "Confirmar");
    EXPECT_EQ(seen[0]->message, "Restaurar backup? Uma cópia dos dados atuais será criada.");
    ASSERT_TRUE(seen[1]->shown);
    EXPECT_EQ(seen[1]->title, ERROR_TITLE);
    EXPECT_FALSE(seen[1]->message.empty());
    // The refusal left no half-restored tables.
    EXPECT_EQ(content(), before);
    EXPECT_EQ(backup_names().size(), had + c.backups_made);
    // A backup left behind is already listed: the error box refreshes nothing.
    EXPECT_EQ(names(), backup_names());
  }
  // No: nothing asked further, nothing written.
  const std::size_t had = backup_names().size();
  auto seen = press(1, "Restaurar arquivo JSON", {"no"});
  EXPECT_TRUE(seen[0]->shown);
  EXPECT_EQ(backup_names().size(), had);

  // A sound file whose backup cannot be written: that failure's sentence, nothing changed.
  const fs::path sound = dir / "valido.json";
  // The file is exported before the October entry is added. A restore that went ahead would drop
  // that entry, and the comparison of the content would show it.
  export_backup(sound, *store);
  add_entry("2026-10");
  const std::string before = content();
  // Moves the real folder aside and puts an empty file in its place, so the folder cannot be
  // created.
  fs::rename(dir / "backups", dir / "guardados");
  test::write_file(dir / "backups", "");
  answer = sound.string();
  seen = press(1, "Restaurar arquivo JSON", {"yes", "ok"});
  ASSERT_TRUE(seen[1]->shown);
  EXPECT_EQ(seen[1]->title, ERROR_TITLE);
  // rfind with position 0 tests the beginning of the message; what follows the colon is the
  // system's own reason and is left open.
  EXPECT_EQ(seen[1]->message.rfind("Não foi possível criar a pasta de backups “" +
                                       (dir / "backups").string() + "”: ",
                                   0),
            0u)
      << seen[1]->message;
  EXPECT_EQ(content(), before);
  fs::remove(dir / "backups");
  // With the folder back in place, the count shows that the failed attempt added nothing to it.
  fs::rename(dir / "guardados", dir / "backups");
  EXPECT_EQ(backup_names().size(), had);
}

// Each restore first saves the current data, so it can itself be undone. Backup 1 holds the first
// state. Restoring it makes backup 2 with the second state, and restoring backup 2 makes backup 3
// with the first state again.
TEST_F(Settings, RestoringAnInternalBackupAddsOneAndThatOneGoesBack) {
  start();
  add_entry("2026-09", "Primeiro");
  press(1, "Salvar backup interno");
  const std::string first = content();
  add_entry("2026-09", "Segundo");
  const std::string second = content();
  // The second entry went directly into the store, so the page is rebuilt before it is used.
  app->refresh();
  tk->update();

  // Nothing selected: asked first, refused after the yes.
  auto seen = press(1, "Restaurar selecionado", {"yes", "ok"});
  EXPECT_EQ(seen[0]->message, "Restaurar este backup? Uma cópia dos dados atuais será criada.");
  EXPECT_EQ(seen[1]->message, "Selecione um backup interno na lista.");

  ASSERT_EQ(rows().size(), 1u);
  select(rows());
  seen = press(1, "Restaurar selecionado", {"yes", "ok"});
  EXPECT_TRUE(seen[0]->shown);
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_EQ(content(), first);
  // The restored backup and the copy made just before it.
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(tk->call({notebook(), "index", "current"}), "1");

  // The new backup heads the list and holds the data from just before.
  select({rows().front()});
  press(1, "Restaurar selecionado", {"yes"});
  EXPECT_EQ(content(), second);
  EXPECT_EQ(rows().size(), 3u);

  // Several rows selected: the topmost is the one.
  const std::vector<std::string> all = rows();
  // Given in reverse order, so the result depends on the place in the table and not on the order
  // of selecting. Had all[2] been used, the content would be the first state.
  select({all[2], all[1]});
  press(1, "Restaurar selecionado", {"yes"});
  EXPECT_EQ(content(), second);  // all[1] held the second state
}

TEST_F(Settings, ResetLeavesTheFirstStartDataAndOneMoreBackup) {
  // Puts data into the tables the reset must empty: a month, an entry of 100, a settlement of 40
  // and an adjustment of the account.
  store->create_month("2025-03");
  const std::string id = add_entry("2025-03");
  store->settle(id, "2025-03-05", account(), 40.0);
  store->adjust_account(account(), 5000.0, "2025-03-10");
  start(2);
  // The app stands on a month the reset removes, so it has to move to the current one.
  app->month = "2025-03";
  app->refresh();
  tk->update();
  // Kept for comparison: after the reset the default categories have new ids, which shows that
  // they were created again and not just left in place.
  const std::vector<std::string> old_ids = [&] {
    std::vector<std::string> v;
    for (const auto& r : store->all("categorias")) v.push_back(r.get("id").as_text());
    return v;
  }();

  auto seen = press(2, "Resetar todos os dados", {"no"});
  EXPECT_EQ(seen[0]->message, "ATENÇÃO: apagar todos os dados e restaurar a configuração inicial?");
  EXPECT_EQ(store->all("lancamentos").size(), 1u);
  // Answering no comes before the backup, so not even that is written.
  EXPECT_TRUE(backup_names().empty());

  seen = press(2, "Resetar todos os dados", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_EQ(store->all("categorias").size(), DEFAULT_CATS.size());
  EXPECT_EQ(store->all("cartoes").size(), DEFAULT_CARDS.size());
  EXPECT_EQ(store->all("contas").size(), 2u);
  // The old month is gone; the current one is the single month left.
  EXPECT_EQ(store->months(), std::vector<std::string>{current_month_key()});
  EXPECT_TRUE(store->all("lancamentos").empty());
  EXPECT_TRUE(store->all("baixas").empty());
  EXPECT_TRUE(store->all("ajustes_contas").empty());
  EXPECT_NE(store->all("categorias").front().get("id").as_text(), old_ids.front());
  EXPECT_EQ(app->month, current_month_key());
  EXPECT_EQ(backup_names().size(), 1u);
  EXPECT_EQ(tk->call({notebook(), "index", "current"}), "2");

  // The backup brings the old data back.
  restore_backup_file(*store, dir / "backups" / backup_names().front(), [] {});
  EXPECT_EQ(store->all("lancamentos").size(), 1u);
  EXPECT_EQ(store->all("baixas").size(), 1u);
}

// A reversed settlement still counts as history and blocks the deletion; a closed month does not.
TEST_F(Settings, MonthEntriesDeletionRefusesOverASettlementHistoryAndIgnoresClosing) {
  store->create_month("2026-09");
  store->create_month("2026-10");
  const std::string settled = add_entry("2026-09");
  // settle returns 0 when the full 100 is covered, and then the id of the settlement just saved is
  // taken. With any other result b would stay empty.
  const std::string b = store->settle(settled, "2026-09-05", account(), 100.0) == 0
                            ? store->all("baixas").front().get("id").as_text()
                            : std::string();
  store->reverse_settlement(b, "engano");
  // This entry has no settlement of its own, yet it must survive the refusal too: the month goes
  // as a whole or not at all.
  add_entry("2026-09");
  // An entry of another month, to be left alone.
  add_entry("2026-10", "Outubro");
  start(2);
  app->month = "2026-09";
  app->refresh();
  tk->update();

  auto seen = press(2, "Apagar lançamentos do mês atual", {"yes", "ok"});
  EXPECT_EQ(seen[0]->message, "Apagar todos os lançamentos deste mês?");
  ASSERT_TRUE(seen[1]->shown);
  EXPECT_EQ(seen[1]->message,
            "Há lançamentos com histórico de baixas. Estorne e exclua as baixas vinculadas antes "
            "de apagar os lançamentos do mês.");
  // Both September entries are still there.
  EXPECT_EQ(store->all("lancamentos", "mes=?", {Value("2026-09")}).size(), 2u);

  // A closed month loses its entries all the same; the month and other months stay.
  store->remove("baixas", "id", b);
  store->update("meses", "mes", "2026-09", {{"fechado", 1}});
  seen = press(2, "Apagar lançamentos do mês atual", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_TRUE(store->all("lancamentos", "mes=?", {Value("2026-09")}).empty());
  // What is left is the October entry.
  EXPECT_EQ(store->all("lancamentos").size(), 1u);
  EXPECT_TRUE(store->one("meses", "mes", "2026-09").has_value());
  // Unlike reset and restore, this deletion makes no backup.
  EXPECT_TRUE(backup_names().empty());
}

TEST_F(Settings, TheAboutTabAndTheTabMemory) {
  start(0);
  const auto t = texts(0);
  for (const char* want :
       {"VALTEMO", "Gestão financeira pessoal",
        "Organize receitas, despesas, cartões, contas e vencimentos em um só lugar.", "Versão",
        "1.1", "Modalidade", "Aplicativo para computador", "Dados", "Armazenamento local",
        "Desenvolvimento e suporte", "Desenvolvedor:  Equipe Valtemo", "Empresa:  Orvane",
        "Atendimento:  Segunda a sexta-feira", "Contato:  (00) 0000-0000", "Abrir WhatsApp",
        "Licença e direitos autorais"})
    EXPECT_NE(std::find(t.begin(), t.end(), want), t.end()) << want;
  std::vector<std::string> captions;
  for (const auto& w : tk->call_list({notebook(), "tabs"}))
    captions.push_back(tk->call({notebook(), "tab", w, "-text"}));
  // The captions include their surrounding spaces, as the comparison is exact.
  EXPECT_EQ(captions, (std::vector<std::string>{"  ℹ Sobre o sistema  ",
                                                "  💾 Backup e restauração  ",
                                                "  ⚠ Manutenção  ", "  ⬇ Atualização  "}));
  // The chosen sub-tab is remembered through rebuilds.
  tk->call({notebook(), "select", tab(2)});
  tk->update();
  EXPECT_EQ(app->settings_section, 2);
  app->refresh();
  tk->update();
  EXPECT_EQ(tk->call({notebook(), "index", "current"}), "2");
}

// Checks that names reach the table and the file system unchanged, whatever characters they hold,
// and that deleting works on regular files alone.
TEST_F(Settings, AHostileFileNameIsListedAndDeletedLiterally) {
  fs::create_directories(dir / "backups");
  test::write_file(dir / "backups" / HOSTILE, "{}");
  test::write_file(dir / "backups" / "antigo.JSON", "{}");
  test::write_file(dir / "backups" / "notas.txt", "");
  // The byte \xFF never occurs in UTF-8.
  test::write_file(dir / "backups" / "ruim\xFF.json", "{}");  // not UTF-8
  fs::create_directory(dir / "backups" / "pasta.json");
  test::write_file(dir / "fora.json", "{}");
  // The link points to a file outside the backups folder, which has to survive the attempt to
  // delete the link.
  fs::create_symlink(dir / "fora.json", dir / "backups" / "elo.json");
  const fs::path cwd = fs::current_path();
  // A file p made by accident would land in the current folder, so that is moved into the test's
  // directory, where it can be looked for. The old folder is set again at the end.
  fs::current_path(dir.path());
  start();
  auto listed = names();
  // Six names were put in the folder and notas.txt is not listed, while the capital .JSON is.
  ASSERT_EQ(listed.size(), 5u);
  // Just the beginning is compared, as the text shown for the odd byte is left open. The row is
  // then taken out so that the others can be compared exactly; they run in descending order of
  // name.
  EXPECT_TRUE(listed[1].starts_with("ruim")) << listed[1];
  listed.erase(listed.begin() + 1);
  EXPECT_EQ(listed, (std::vector<std::string>{HOSTILE, "pasta.json", "elo.json", "antigo.JSON"}));
  EXPECT_EQ(rows().front(), (dir / "backups" / HOSTILE).string());

  // A folder and a link are refused with the system's reason; nothing is removed.
  for (const char* name : {"pasta.json", "elo.json"}) {
    SCOPED_TRACE(name);
    select({(dir / "backups" / name).string()});
    auto seen = press(1, "Excluir backup selecionado", {"yes", "ok"});
    EXPECT_EQ(seen[0]->message, "Excluir o backup selecionado?");
    ASSERT_TRUE(seen[1]->shown);
    EXPECT_EQ(seen[1]->title, ERROR_TITLE);
    // symlink_status looks at the link itself and not at the file it points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "backups" / name)));
  }
  EXPECT_TRUE(fs::exists(dir / "fora.json"));

  // No: nothing deleted, the selection gone with the rebuild.
  select({rows().front()});
  press(1, "Excluir backup selecionado", {"no"});
  EXPECT_TRUE(fs::exists(dir / "backups" / HOSTILE));
  EXPECT_TRUE(tk->call_list({table(), "selection"}).empty());

  // The rebuild after the "no" dropped the selection, so the row is chosen again.
  select({rows().front()});
  auto seen = press(1, "Excluir backup selecionado", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_FALSE(fs::exists(dir / "backups" / HOSTILE));
  EXPECT_FALSE(fs::exists(dir / "p"));
  // The name that is not UTF-8 is deleted as well: the row keeps its real path.
  select({rows().front()});
  seen = press(1, "Excluir backup selecionado", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_FALSE(fs::exists(dir / "backups" / "ruim\xFF.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"pasta.json", "elo.json", "antigo.JSON"}));
  fs::current_path(cwd);
}

TEST_F(Settings, TheTableShowsItsScrollbarOnlyBeyondSevenRows) {
  fs::create_directories(dir / "backups");
  // Seven files fill the table exactly without going over.
  for (int i = 0; i < 7; ++i) test::write_file(dir / "backups" / ("b" + std::to_string(i) + ".json"), "{}");
  start();
  // Looks the scrollbar up on each call, because refresh builds the page anew and an old path
  // would be stale.
  auto bar = [&] {
    for (const auto& w : under(tab(1)))
      if (wclass(w) == "TScrollbar") return w;
    return std::string();
  };
  // Gives a scrollbar that should not appear the time to do so before it is checked.
  test::pump_for(50);
  EXPECT_EQ(cget(table(), "-height"), "7");
  EXPECT_EQ(tk->call({"winfo", "ismapped", bar()}), "0");
  test::write_file(dir / "backups" / "b7.json", "{}");
  app->refresh();
  // Waits up to a second for the bar; the result is not used here, since the last check looks
  // again.
  test::pump_until([&] { return tk->call({"winfo", "ismapped", bar()}) == "1"; }, 1000);
  // The eighth row does not make the table taller, it has to be scrolled to.
  EXPECT_EQ(cget(table(), "-height"), "7");
  EXPECT_EQ(rows().size(), 8u);
  EXPECT_EQ(tk->call({"winfo", "ismapped", bar()}), "1");
}

// A backup with all its lists empty is valid. It leaves a ledger without months or categories, in
// which each page must still open.
TEST_F(Settings, EmptyRestoredDataKeepsEveryPageAndAFurtherRestore) {
  start();
  const fs::path empty = dir / "vazio.json";
  test::write_file(empty,
                   "{\"dados\": {\"categorias\": [], \"cartoes\": [], \"contas\": [], "
                   "\"meses\": [], \"lancamentos\": []}}");
  // This month is not in the restored data, so the app has to fall back to the current one.
  app->month = "2020-01";
  answer = empty.string();
  auto seen = press(1, "Restaurar arquivo JSON", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_TRUE(store->months().empty());
  EXPECT_EQ(app->month, current_month_key());
  for (std::string_view t : TABS) {
    SCOPED_TRACE(std::string(t));
    EXPECT_NO_THROW(app->open_tab(t));
    tk->update();
  }
  app->open_tab(TAB_SETTINGS);
  tk->update();
  ASSERT_GE(rows().size(), 1u);
  // The last row is the oldest backup: the copy made just before the empty data came in, with the
  // default categories in it.
  select({rows().back()});
  seen = press(1, "Restaurar selecionado", {"yes", "ok"});
  EXPECT_FALSE(seen[1]->shown) << seen[1]->message;
  EXPECT_EQ(store->all("categorias").size(), DEFAULT_CATS.size());
}

// Long work holds the window busy: the watch pointer over it and the focus on the busy
// window, so a key typed meanwhile reaches no widget; afterwards the window and the focus
// are as before, also when the work failed.
TEST_F(Settings, LongWorkHoldsTheWindowBusyAndGivesItBack) {
  add_entry("2026-09");
  start();
  // As it is not part of the page, the rebuilds during the cases do not destroy it, and the focus
  // can return to it.
  const std::string input = ".sondaOcupada";  // the test's own input, outside the page
  tk->call({"entry", input});
  tk->call({"place", input, "-x", 0, "-y", 0});
  // Valid JSON that the store refuses, so the failure comes after the backup has been made, in the
  // middle of the work.
  const fs::path refused = dir / "lista.json";
  test::write_file(refused, "[1, 2]");

  struct Case {
    const char* what;
    int tab;
    const char* button;
    std::vector<std::string> answers;
    bool fails;
  };
  // The order matters: the first case makes the internal backup that the third one selects.
  const Case cases[] = {
      {"internal backup", 1, "Salvar backup interno", {}, false},
      {"export", 1, "Baixar backup completo", {}, false},
      {"restore of the selected backup", 1, "Restaurar selecionado", {"yes", "ok"}, false},
      {"restore refused after its backup", 1, "Restaurar arquivo JSON", {"yes", "ok"}, true},
      {"month entries", 2, "Apagar lançamentos do mês atual", {"yes", "ok"}, false},
      {"reset", 2, "Resetar todos os dados", {"yes", "ok"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The failing case gets the refused file as its path. The export writes to the other one, and
    // the remaining cases ask for no path.
    answer = c.fails ? refused.string() : (dir / "exportado.json").string();
    if (std::string(c.button) == "Restaurar selecionado") select({rows().front()});
    tk->call({input, "delete", "0", "end"});
    // -force takes the focus even when the window manager has not given it to the application.
    tk->call({"focus", "-force", input});
    tk->update();
    ASSERT_EQ(tk->call({"focus"}), input);

    // Sampled every millisecond while the press runs; the first sample that finds the
    // window busy types a key.
    bool busy = false;
    std::string cursor, focus, timer;
    // Runs when the event loop gets a turn during the press, and schedules itself again each time.
    // After the first busy sample it no longer records, so the values are those of that moment.
    std::function<void()> sample = [&] {
      if (!busy && tk->call({"tk", "busy", "status", "."}) == "1") {
        busy = true;
        cursor = tk->call({"tk", "busy", "cget", ".", "-cursor"});
        focus = tk->call({"focus"});
        // Tk hands a key to the window that has the focus. The event is put at the end of the
        // queue, so an "x" would show up in the test's input if the focus were still there when
        // its turn comes.
        tk->call({"event", "generate", ".", "<KeyPress>", "-keysym", "x", "-when", "tail"});
      }
      // The id is replaced on each round, so cancelling the latest one ends the chain.
      timer = tk->after(1, sample);
    };
    timer = tk->after(1, sample);
    press(c.tab, c.button, c.answers);
    // Has to happen before the iteration ends: the callback refers to its local variables.
    tk->after_cancel(timer);

    // Without a busy sample, the cursor and focus below would be empty strings.
    EXPECT_TRUE(busy);
    EXPECT_EQ(cursor, "watch");
    EXPECT_EQ(focus, "._Busy");
    EXPECT_EQ(tk->call({"tk", "busy", "status", "."}), "0");
    EXPECT_EQ(tk->call({"focus"}), input);
    // The input was emptied before the press, so any text in it now would be the typed key.
    EXPECT_EQ(tk->call({input, "get"}), "");
  }
  tk->call({"destroy", input});
}

}  // namespace
}  // namespace valtemo
