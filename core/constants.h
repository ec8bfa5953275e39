#pragma once
// Values fixed for the whole program before any folder or window exists.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace valtemo {

inline constexpr std::string_view APP_VERSION = "1.1";
extern const std::string UPDATE_MANIFEST_URL;

// Palette.
inline constexpr std::string_view DARK = "#003b12";
inline constexpr std::string_view DARK2 = "#006b2b";
inline constexpr std::string_view GREEN = "#00a843";
inline constexpr std::string_view SOFT = "#f4fff7";
inline constexpr std::string_view LINE = "#dcefe3";
inline constexpr std::string_view RED = "#c80000";
inline constexpr std::string_view MUTED = "#6b7c70";

inline constexpr std::array<std::string_view, 12> MONTHS = {
    "JANEIRO", "FEVEREIRO", "MARÇO",    "ABRIL",   "MAIO",     "JUNHO",
    "JULHO",   "AGOSTO",    "SETEMBRO", "OUTUBRO", "NOVEMBRO", "DEZEMBRO"};

struct NamedColor {
  std::string_view name;
  std::string_view value;
};

// Offered in this order when a card is added or edited; values stored exactly as written.
inline constexpr std::array<NamedColor, 30> CARD_COLORS = {{
    {"Azul", "#0066cc"},
    {"Azul-marinho", "#153e75"},
    {"Azul-claro", "#248bd2"},
    {"Roxo", "#8a18e8"},
    {"Lilás", "#7858ad"},
    {"Violeta", "#6330a5"},
    {"Laranja", "#ef8400"},
    {"Coral", "#ce6048"},
    {"Vermelho", "#bd3038"},
    {"Vinho", "#842d4c"},
    {"Rosa", "#bf4582"},
    {"Verde", "#009b3a"},
    {"Verde-escuro", "#00643a"},
    {"Esmeralda", "#087d70"},
    {"Turquesa", "#087d91"},
    {"Amarelo-ouro", "#ab7700"},
    {"Marrom", "#79513d"},
    {"Cinza", "#586675"},
    {"Grafite", "#36404a"},
    {"Escuro", "#003b12"},
    {"Amarelo solar", "#FFCC33"},
    {"Laranja dourado", "#FFA832"},
    {"Laranja vibrante", "#FE8330"},
    {"Laranja avermelhado", "#FE5F2F"},
    {"Vermelho alaranjado", "#FD3A2D"},
    {"Ocre", "#B78700"},
    {"Amarelo mostarda", "#D29E00"},
    {"Amarelo intenso", "#EEB600"},
    {"Amarelo claro", "#F8DA45"},
    {"Amarelo suave", "#FFFF71"},
}};

struct DefaultCategory {
  std::string_view nome;
  std::string_view icone;
  std::string_view tipo;
};

inline constexpr std::array<DefaultCategory, 15> DEFAULT_CATS = {{
    {"Moradia", "🏠", "saida"},
    {"Mercado", "🛒", "saida"},
    {"Luz", "💡", "saida"},
    {"Água", "💧", "saida"},
    {"Internet", "📶", "saida"},
    {"Transporte", "🚗", "saida"},
    {"Gás", "🔥", "saida"},
    {"Saúde", "🏥", "saida"},
    {"Educação", "📚", "saida"},
    {"Faturas", "💳", "saida"},
    {"Coisas para Casa", "🏡", "saida"},
    {"Trabalho Fixo", "💼", "entrada"},
    {"Renda Extra", "💵", "entrada"},
    {"Vendas", "\U0001F6CD\uFE0F", "entrada"},
    {"Bônus", "💰", "entrada"},
}};

struct DefaultCard {
  std::string_view nome;
  int limite;
  int vencimento;
  std::string_view cor;
};

inline constexpr std::array<DefaultCard, 4> DEFAULT_CARDS = {{
    {"Caixa", 1000, 10, "#0066cc"},
    {"Nubank", 1500, 12, "#8a18e8"},
    {"Itaú", 1000, 15, "#ef8400"},
    {"Banco do Brasil", 1200, 20, "#009b3a"},
}};

inline constexpr std::string_view DB_FILE_NAME = "valtemo.sqlite3";
inline constexpr std::string_view BACKUPS_DIR_NAME = "backups";

struct AppPaths {
  std::filesystem::path ROOT;         // the program's own folder
  std::filesystem::path APP_DIR;      // the data folder
  std::filesystem::path OLD_APP_DIR;  // the legacy data folder
  std::filesystem::path DB;           // the database file
  std::filesystem::path BACKUPS;      // internal JSON backups
};

// Pure: the paths for a given LOCALAPPDATA value, home folder and program folder.
AppPaths compute_paths(const std::optional<std::string>& localappdata,
                       const std::filesystem::path& home,
                       const std::filesystem::path& root);

// The paths of this process, worked out once from the environment on first use.
const AppPaths& app_paths();

}  // namespace valtemo
