/*
 * Works out where the program keeps its data: compute_paths derives the paths from its three
 * arguments alone, while app_paths feeds it the real environment and keeps the result for the
 * process.
 */
#include "core/constants.h"

#include "core/build_config.h"
#include "platform/system.h"

namespace valtemo {

namespace fs = std::filesystem;

const std::string UPDATE_MANIFEST_URL =
    std::string("https://") + VALTEMO_UPDATE_HOST + "/valtemo/atualizacoes/versao.js";

AppPaths compute_paths(const std::optional<std::string>& localappdata, const fs::path& home,
                       const fs::path& root) {
  AppPaths p;
  p.ROOT = root;
  // An empty LOCALAPPDATA counts as unset; a home of /h then gives /h/AppData/Local.
  fs::path base = (localappdata && !localappdata->empty())
                      ? fs::u8path(*localappdata)
                      : home / "AppData" / "Local";
  p.APP_DIR = base / "Valtemo";
  p.OLD_APP_DIR = p.APP_DIR.parent_path() / "Orvane" / "Valtemo";
  p.DB = p.APP_DIR / DB_FILE_NAME;
  p.BACKUPS = p.APP_DIR / BACKUPS_DIR_NAME;
  return p;
}

const AppPaths& app_paths() {
  static const AppPaths paths = compute_paths(platform::env("LOCALAPPDATA"),
                                              platform::home_dir(), platform::executable_dir());
  return paths;
}

}  // namespace valtemo
