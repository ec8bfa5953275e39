// The two destructive maintenance operations of the settings page.
#include "core/backup_files.h"
#include "core/values.h"
#include "shell/app.h"

namespace valtemo {

void App::reset() {
  reset_store(db, [this] { internal_backup(); });
  month = current_month_key();
}

void App::delete_month_entries() { db.delete_month_entries(month); }

}  // namespace valtemo
