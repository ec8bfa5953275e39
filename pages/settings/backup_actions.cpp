// Backup files and restore: the export, the internal backup and the two ways into a
// restore. The file work and the order of its steps are core/backup_files.h.
#include <filesystem>
#include <string>

#include "core/backup_files.h"
#include "core/clock.h"
#include "core/values.h"
#include "platform/memory.h"
#include "shell/app.h"
#include "shell/busy.h"

namespace valtemo {

namespace {

std::filesystem::path path_of(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ask(App& app, const tk::Words& dialog) {
  return app.ask_path ? app.ask_path(dialog) : app.tk.call(dialog);
}

tk::Obj file_types(std::string_view description) {
  return tk::Obj::list({tk::Obj::list({tk::Obj::text(description), tk::Obj::text("*.json")})});
}

// Once every row is replaced, the pages of the other tabs are stale and would be built anew
// when shown: dropped now, they let go of the ledger they were built from. The memory of the
// large work is given back once the page on screen has been built again.
void after_replacing_the_ledger(App& app) {
  for (auto it = app._page_cache.begin(); it != app._page_cache.end();) {
    if (it->second != app._current_page) {
      app.tk.try_call({"destroy", it->second});
      it = app._page_cache.erase(it);
    } else {
      ++it;
    }
  }
  app.tk.after_idle([] { platform::give_back_free_memory(); });
}

}  // namespace

void App::download_backup() {
  const std::string name = backup_file_name(clock_now());
  const std::string p = ask(*this, {"tk_getSaveFile", "-filetypes", file_types("JSON"),
                                    "-defaultextension", ".json", "-initialfile", name});
  if (p.empty()) return;
  BusyWindow busy(tk);
  export_backup(path_of(p), db);
}

void App::internal_backup() {
  BusyWindow busy(tk);
  write_internal_backup(backups, db);
  refresh();
}

void App::restore_file(const std::string& p) {
  BusyWindow busy(tk);
  // Its internal backup is written while the file is checked; once that backup is made the
  // page is refreshed, as internal_backup() does, so it is listed also when the rows are
  // refused.
  restore_backup_file(db, path_of(p), backups, [this] {
    // A ledger restored without any month still opens on one: today's.
    if (db.months().empty()) month = current_month_key();
    refresh();
  });
  after_replacing_the_ledger(*this);
}

void App::import_backup() {
  const std::string p = ask(*this, {"tk_getOpenFile", "-filetypes", file_types("Backup JSON")});
  if (p.empty()) return;
  confirm("Restaurar backup? Uma cópia dos dados atuais será criada.",
          [this, p] { restore_file(p); });
}

}  // namespace valtemo
