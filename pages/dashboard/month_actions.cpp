// The Dashboard's two month actions on the viewed month.
#include <exception>
#include <string>

#include "core/errors.h"
#include "core/store.h"
#include "pages/entries/page_object.h"
#include "shell/app.h"

namespace valtemo {

void App::close_month() { db.close_month(month); }

void App::copy_fixed() {
  std::optional<int> copied;
  try {
    copied = db.copy_fixed(month);
  } catch (const std::exception& e) {
    // Outside notice, so its error box is shown here; nothing was written.
    entries_page::message(*this, "error", "Não foi possível concluir", user_message(e));
    return;
  }
  if (!copied) {
    entries_page::message(*this, "warning", "Mês fechado",
                          "Reabra o mês antes de copiar lançamentos.");
    return;
  }
  entries_page::message(*this, "info", "Concluído",
                        std::to_string(*copied) + " lançamento(s) fixo(s) copiado(s).");
  refresh();
}

}  // namespace valtemo
