// The update tab's status panel, its download button and the start-up banner, driven by
// update-check results handed back as the worker would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/store.h"
#include "core/update_manifest.h"
#include "pages/settings/update_fetch.h"
#include "shell/app.h"
#include "test_support.h"
#include "ui_support.h"

namespace valtemo {
namespace {

using test::pump_until;

// The trailing fields default to unset, which is not the same as empty: result("error") leaves the
// detail unset, while passing "" stores an empty string, and the panel words its message
// differently for the two.
UpdateResult result(std::string state, std::optional<std::string> version = {},
                    std::optional<std::string> notes = {}, std::optional<std::string> download = {},
                    std::optional<std::string> detail = {}) {
  return UpdateResult{std::move(state), std::move(version), std::move(notes), std::move(download),
                      std::move(detail)};
}

std::string allowed(const std::string& path = "/baixar") {
  return "https://www." + std::string(UPDATE_DOWNLOAD_DOMAIN) + path;
}

// SetUp opens a new app for each test. That matters because the banner is decided once per run, by
// the first result an app receives, so a shared app would carry one test's decision into the next.
class UpdatePanel : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Without its start-up check, which would ask the maker's server.
    app = test::open_app(*tk, store.get());
  }
  // The panel is destroyed while tk is still usable, before the base class tears down. Both guards
  // are needed: some tests never call build(), and one destroys the panel itself.
  void TearDown() override {
    test::end_box_watches();
    if (!panel.empty() && tk->exists(panel)) tk->call({"destroy", panel});
    PageTest::TearDown();
  }
  // A frame of the test's own, filled as the settings page's fourth tab.
  void build() {
    // A second build() in one test replaces the earlier frame, so what the tab shows afterwards
    // comes from the app's stored state and not from old widgets.
    if (!panel.empty() && tk->exists(panel)) tk->call({"destroy", panel});
    panel = tk->child(".", "updatetab");
    tk->call({"frame", panel, "-bg", SOFT});
    app->update_settings(panel);
  }
  // Needs an earlier build(): update_widgets is an optional map that is dereferenced unchecked,
  // and at() throws for an unknown key.
  std::string text(const std::string& key) {
    return tk->call({app->update_widgets->at(key), "cget", "-text"});
  }
  std::string state_of(const std::string& key) {
    return tk->call({app->update_widgets->at(key), "cget", "-state"});
  }
  // Tk reports an empty manager for a widget that exists but is not packed, so a hidden banner
  // reads as false without having to be destroyed.
  bool banner_shown() { return tk->call({"winfo", "manager", *app->_update_notice}) == "pack"; }
  // Relies on the title being the first child of the notice; gives "" when the notice has no
  // children.
  std::string banner_title() {
    auto children = tk->call_list({"winfo", "children", *app->_update_notice});
    return children.empty() ? "" : tk->call({children.front(), "cget", "-text"});
  }

  std::string panel;
};

TEST_F(UpdatePanel, LayoutOfTheTab) {
  build();
  std::vector<std::string> texts;
  // Held in a std::function so that the lambda can call itself. Each widget is recorded before its
  // children, so the expected list follows the order of the widget tree; frames and other classes
  // are passed through without an entry.
  std::function<void(const std::string&)> walk = [&](const std::string& w) {
    std::string cls = tk->call({"winfo", "class", w});
    if (cls == "Label" || cls == "Button") texts.push_back(tk->call({w, "cget", "-text"}));
    for (const std::string& c : tk->call_list({"winfo", "children", w})) walk(c);
  };
  walk(panel);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "⬇ Atualização do sistema", "Consulte as versões oficiais do Valtemo.",
                       "Pronto para verificar", "Consulte se existe uma versão mais recente.",
                       "VERSÃO INSTALADA", "1.1", "ÚLTIMA VERSÃO", "—", "", "↻ Verificar agora",
                       "⬇ Baixar atualização",
                       "A instalação é manual. Faça backup antes de instalar uma nova versão."}));
  EXPECT_EQ(state_of("check"), "normal");
  EXPECT_EQ(state_of("download"), "disabled");
  EXPECT_EQ(tk->call({app->update_widgets->at("title"), "cget", "-font"}), "Arial 15 bold");
  EXPECT_EQ(tk->call({app->update_widgets->at("latest"), "cget", "-font"}), "Arial 17 bold");
  EXPECT_EQ(tk->call({app->update_widgets->at("download"), "cget", "-bg"}), "white");
}

TEST_F(UpdatePanel, EachResultShownAsItsState) {
  build();
  // One result and what the tab must show for it. The download flag is true only for a new version
  // with a non-empty address. The version is expected exactly as given, blanks included. For
  // errors, an empty detail leaves the message ending in a blank, while an unset one brings in the
  // advice to check the connection.
  struct Case {
    UpdateResult r;
    std::string title, message, latest, notes;
    bool download;
  } cases[] = {
      {result("new", "1.2", "Correções\nNovidades", allowed()), "Nova atualização disponível",
       "Existe uma nova versão para baixar.", "1.2", "Correções\nNovidades", true},
      {result("new", "1.2", "N", ""), "Nova atualização disponível",
       "Existe uma nova versão para baixar.", "1.2", "N", false},
      {result("current", "1.1", "Notas", allowed()), "Seu sistema está atualizado",
       "Você já está usando a versão mais recente disponível.", "1.1", "", false},
      {result("error", {}, {}, {}, "Servidor indisponível."), "Não foi possível verificar agora",
       "Não foi possível consultar o servidor. Servidor indisponível.", "—", "", false},
      {result("error", {}, {}, {}, ""), "Não foi possível verificar agora",
       "Não foi possível consultar o servidor. ", "—", "", false},
      {result("error"), "Não foi possível verificar agora",
       "Não foi possível consultar o servidor. Verifique a conexão e tente novamente.", "—", "",
       false},
      {result("new", "  v1.3 ", "", allowed()), "Nova atualização disponível",
       "Existe uma nova versão para baixar.", "  v1.3 ", "", true},
  };
  // The cases share one panel without a rebuild, so each must also wipe what the one before left.
  // The "current" case carries notes and an allowed address, yet expects empty notes and a
  // disabled button.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " " + c.latest);
    // Puts the app in the state a running check leaves it in, so that the enabled check button
    // below is the work of finish_update_check.
    app->update_busy = true;
    app->finish_update_check(c.r);
    EXPECT_EQ(text("title"), c.title);
    EXPECT_EQ(text("message"), c.message);
    EXPECT_EQ(text("latest"), c.latest);
    EXPECT_EQ(text("notes"), c.notes);
    EXPECT_EQ(state_of("check"), "normal");
    EXPECT_EQ(state_of("download"), c.download ? "normal" : "disabled");
  }
}

TEST_F(UpdatePanel, BuiltDuringACheckThenChangedByItsResult) {
  // Nothing listens on port 1: the check fails at once, but only after the tab is built.
  app->start_update_check(UpdateSource{"https://127.0.0.1:1/valtemo/atualizacoes/versao.js", ""});
  build();
  EXPECT_EQ(text("title"), "Verificando atualizações...");
  EXPECT_EQ(text("message"), "Consultando o servidor. Aguarde alguns instantes.");
  EXPECT_EQ(state_of("check"), "disabled");
  EXPECT_EQ(state_of("download"), "disabled");
  // Keeps the widget's path from before the result, to compare once the result has arrived.
  const std::string title = app->update_widgets->at("title");
  ASSERT_TRUE(pump_until([&] { return !app->update_busy; }));
  EXPECT_EQ(app->update_widgets->at("title"), title);  // the same widgets, no rebuild
  EXPECT_EQ(text("title"), "Não foi possível verificar agora");
  // rfind with position 0 is a starts-with test. The rest of the message depends on how the
  // connection failed on this machine, so only its presence is checked, by length.
  EXPECT_EQ(text("message").rfind("Não foi possível consultar o servidor. ", 0), 0u);
  EXPECT_GT(text("message").size(), std::string("Não foi possível consultar o servidor. ").size());
  EXPECT_EQ(state_of("check"), "normal");
  EXPECT_FALSE(banner_shown());
}

TEST_F(UpdatePanel, NewCheckClearsTheEarlierResult) {
  build();
  app->finish_update_check(result("new", "1.2", "Notas", allowed()));
  ASSERT_EQ(text("notes"), "Notas");
  app->start_update_check(UpdateSource{"https://127.0.0.1:1/x", ""});
  EXPECT_EQ(text("latest"), "—");
  EXPECT_EQ(text("notes"), "");
  EXPECT_EQ(state_of("download"), "disabled");
  EXPECT_EQ(state_of("check"), "disabled");
  // The button does nothing while a check runs.
  tk->call({app->update_widgets->at("check"), "invoke"});
  // Waiting here also lets the check finish before TearDown destroys the panel.
  ASSERT_TRUE(pump_until([&] { return !app->update_busy; }));
  EXPECT_EQ(app->update_result->state, "error");
}

// Covers two ways of having no widgets: the tab was never built, and the tab was built but its
// frame is gone. In the second, update_widgets still has a value, so holding names does not prove
// that the widgets exist.
TEST_F(UpdatePanel, RenderingWithoutItsWidgetsDoesNothing) {
  app->render_update_status();
  build();
  tk->call({"destroy", panel});
  app->finish_update_check(result("new", "1.2", "x", allowed()));
  EXPECT_TRUE(app->update_widgets.has_value());
  build();  // the stored state shows at the next build
  EXPECT_EQ(text("latest"), "1.2");
}

TEST_F(UpdatePanel, BannerForTheFirstResultOnlyWhenNew) {
  app->finish_update_check(result("new", "  v1.2 ", "", allowed()));
  EXPECT_TRUE(banner_shown());
  // The version goes in untrimmed: the blank after "Versão" plus the two leading ones make three
  // in a row.
  EXPECT_EQ(banner_title(), "Atualização disponível · Versão   v1.2 ");
  auto packed = tk->call_list({"pack", "slaves", "."});
  auto at = [&](const std::string& w) {
    return std::find(packed.begin(), packed.end(), w) - packed.begin();
  };
  // pack slaves lists widgets in packing order, so this index check puts the banner directly
  // before the scrolling area. A widget missing from the list would get the list's size as its
  // index.
  EXPECT_EQ(at(*app->_update_notice) + 1, at(app->scroll->frame));
  // "Mais tarde" hides it for the rest of the run.
  auto children = tk->call_list({"winfo", "children", *app->_update_notice});
  std::string later;
  for (const auto& c : children)
    if (tk->call({"winfo", "class", c}) == "Button" &&
        tk->call({c, "cget", "-text"}) == "Mais tarde")
      later = c;
  // Stops the test if no button matched, since invoking an empty widget name would only give a
  // confusing Tk error.
  ASSERT_FALSE(later.empty());
  tk->call({later, "invoke"});
  EXPECT_FALSE(banner_shown());
  // Even a higher version than the dismissed one must not bring the banner back.
  app->finish_update_check(result("new", "1.3", "", allowed()));
  EXPECT_FALSE(banner_shown());
}

// The error uses up the run's one chance for a banner, so the new version that follows goes
// unannounced here.
TEST_F(UpdatePanel, FirstResultNotNewMeansNoBannerThisRun) {
  app->finish_update_check(result("error", {}, {}, {}, "x"));
  app->finish_update_check(result("new", "1.2", "", allowed()));
  EXPECT_FALSE(banner_shown());
  app->finish_update_check(result("current", "1.1"));
  EXPECT_FALSE(banner_shown());
}

TEST_F(UpdatePanel, SeeUpdateLandsOnTheSettingsTab) {
  app->finish_update_check(result("new", "1.2", "", allowed()));
  ASSERT_TRUE(banner_shown());
  app->go_to_update_settings();
  EXPECT_FALSE(banner_shown());
  EXPECT_EQ(app->tab, TAB_SETTINGS);
  // Sections count from zero, so 3 is the fourth tab.
  EXPECT_EQ(app->settings_section, 3);
  // The cached value identifies the built page; a different value after a later call shows that
  // the page was made again.
  const std::string built = app->_page_cache.at(std::string(TAB_SETTINGS));
  // Already active: built anew.
  app->settings_section = 0;
  app->go_to_update_settings();
  EXPECT_EQ(app->settings_section, 3);
  EXPECT_NE(app->_page_cache.at(std::string(TAB_SETTINGS)), built);
  // Cached from an earlier visit in the same month: built anew as well.
  const std::string cached = app->_page_cache.at(std::string(TAB_SETTINGS));
  app->open_tab(TAB_DASHBOARD);
  app->settings_section = 1;
  app->go_to_update_settings();
  EXPECT_EQ(app->tab, TAB_SETTINGS);
  EXPECT_EQ(app->settings_section, 3);
  EXPECT_NE(app->_page_cache.at(std::string(TAB_SETTINGS)), cached);
}

// A stand-in for the desktop's opener on PATH that writes down what it was given.
class FakeOpener {
 public:
  explicit FakeOpener(const std::filesystem::path& dir) : out_(dir / "opened.txt") {
    std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directories(bin);
    // The script writes to a .part file and renames it when done. opened() waits for the final
    // name to exist, so it cannot read a half-written list.
    test::write_file(bin / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         out_.string() + ".part' && mv '" + out_.string() + ".part' '" +
                         out_.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Copied into a string because the setenv below may invalidate the pointer from getenv.
    old_path_ = path ? path : "";
    // The fake directory goes first so that its xdg-open is found before a real one. The old path
    // stays behind it because the script itself needs mv.
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }
  // What the opener received, one argument a line; "" while it has not run.
  std::string opened(int wait_ms) {
    // Returns as soon as the file appears, but a test expecting no opening spends the whole wait.
    pump_until([&] { return std::filesystem::exists(out_); }, wait_ms);
    return std::filesystem::exists(out_) ? test::read_file(out_) : "";
  }

 private:
  std::filesystem::path out_;
  std::string old_path_;
};

TEST_F(UpdatePanel, DownloadOpensTheAllowedAddressAsOneArgument) {
  FakeOpener opener(dir.path());
  build();
  // The path is full of characters a shell would act on. Getting the same text back with a single
  // newline shows that it was neither expanded nor split into several arguments.
  const std::string address =
      allowed("/baixar?v=1.2&x=$(touch${IFS}/tmp/valtemo-pwned);y`id`&z='q'");
  app->finish_update_check(result("new", "1.2", "", address));
  tk->call({app->update_widgets->at("download"), "invoke"});
  EXPECT_EQ(opener.opened(3000), address + "\n");
}

TEST_F(UpdatePanel, DownloadDoesNothingUnlessNewWithAnAllowedAddress) {
  FakeOpener opener(dir.path());
  build();
  // Each result is stored directly and the opening method called without the button, so the
  // disabled state cannot be what stops it. The address with the backslash contains the allowed
  // domain after its @, so merely finding that domain in the text is not enough to pass.
  for (const UpdateResult& r :
       {result("new", "1.2", "", ""), result("new", "1.2"), result("current", "1.1", "", allowed()),
        // A result not made by the reader: the address is checked again before opening.
        result("new", "1.2", "", "https://evil.net/"),
        result("new", "1.2", "", "https://evil.net\\@www." + std::string(UPDATE_DOWNLOAD_DOMAIN)),
        result("new", "1.2", "", allowed("/a b")),
        result("new", "1.2", "", "http://www.example.com/")}) {
    app->update_result = r;
    app->open_update_download();
  }
  // With no result stored at all, the call must also return without opening anything.
  app->update_result.reset();
  app->open_update_download();
  // One wait covers all the calls above, since any of them reaching the opener would have left the
  // file.
  EXPECT_EQ(opener.opened(500), "");
}

}  // namespace
}  // namespace valtemo
