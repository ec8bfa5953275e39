// The two destructive maintenance operations of the settings page.
#include "core/backup_files.h"
#include "core/values.h"
#include "shell/app.h"
#include "shell/busy.h"

namespace valtemo {

void App::reset() {
  BusyWindow busy(tk);
  reset_store(db, [this] { internal_backup(); });
  month = current_month_key();
}

void App::delete_month_entries() {
  BusyWindow busy(tk);
  db.delete_month_entries(month);
}

}  // namespace valtemo
