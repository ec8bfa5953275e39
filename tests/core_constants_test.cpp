/*
 * Checks the folders that compute_paths derives from an optional local data folder, a home folder
 * and a program folder, then the live result of app_paths and selected entries of the constant
 * tables. The tables are read by fixed index, so inserting an entry ahead of a tested one breaks
 * the last test.
 */
#include <gtest/gtest.h>

#include "core/constants.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;

TEST(Paths, DataFolderFromLocalAppData) {
  struct Case {
    std::optional<std::string> local;
    fs::path app_dir;
  };
  const Case cases[] = {
      {std::nullopt, fs::path("/home/u") / "AppData" / "Local" / "Valtemo"},
      {std::string(""), fs::path("/home/u") / "AppData" / "Local" / "Valtemo"},
      {std::string("/dados/local"), fs::path("/dados/local/Valtemo")},
      {std::string("rel"), fs::path("rel/Valtemo")},
  };
  for (const Case& c : cases) {
    AppPaths p = compute_paths(c.local, "/home/u", "/opt/valtemo");
    EXPECT_EQ(p.APP_DIR, c.app_dir);
    // The old folder hangs from the same parent as the new one: for rel/Valtemo that parent is
    // rel, so both start there.
    EXPECT_EQ(p.OLD_APP_DIR, c.app_dir.parent_path() / "Orvane" / "Valtemo");
    EXPECT_EQ(p.DB, c.app_dir / "valtemo.sqlite3");
    EXPECT_EQ(p.BACKUPS, c.app_dir / "backups");
    EXPECT_EQ(p.ROOT, fs::path("/opt/valtemo"));
  }
}

TEST(Paths, RootIsTheExecutableFolder) {
  const AppPaths& p = app_paths();
  EXPECT_TRUE(p.ROOT.is_absolute());
  // Finding core_tests there ties ROOT to the program's own place, whatever the working directory.
  EXPECT_TRUE(fs::exists(p.ROOT / "core_tests"));
}

TEST(Constants, TablesKeepOrderAndCase) {
  EXPECT_EQ(APP_VERSION, "1.1");
  EXPECT_EQ(UPDATE_MANIFEST_URL.rfind("https://", 0), 0u);
  EXPECT_TRUE(UPDATE_MANIFEST_URL.ends_with("/valtemo/atualizacoes/versao.js"));
  EXPECT_EQ(MONTHS[2], "MARÇO");
  EXPECT_EQ(CARD_COLORS[0].name, "Azul");
  EXPECT_EQ(CARD_COLORS[19].value, DARK);
  EXPECT_EQ(CARD_COLORS[20].value, "#FFCC33");
  EXPECT_EQ(CARD_COLORS[29].name, "Amarelo suave");
  EXPECT_EQ(DEFAULT_CATS[13].icone, "\xF0\x9F\x9B\x8D\xEF\xB8\x8F");  // U+1F6CD U+FE0F
  EXPECT_EQ(DEFAULT_CATS[14].nome, "Bônus");
  EXPECT_EQ(DEFAULT_CARDS[3].cor, CARD_COLORS[11].value);
}

}  // namespace
}  // namespace valtemo
