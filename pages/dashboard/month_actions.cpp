// The Dashboard's two month actions on the viewed month.
#include <exception>
#include <string>

#include "core/errors.h"
#include "core/store.h"
#include "shell/app.h"
#include "shell/page.h"

namespace valtemo {

void App::close_month() { db.close_month(month); }

void App::copy_fixed() {
  std::optional<int> copied;
  try {
    copied = db.copy_fixed(month);
  } catch (const std::exception& e) {
    // Outside notice, so its error box is shown here; nothing was written.
    message(*this, "error", "Não foi possível concluir", user_message(e));
    return;
  }
  if (!copied) {
    message(*this, "warning", "Mês fechado", "Reabra o mês antes de copiar lançamentos.");
    return;
  }
  message(*this, "info", "Concluído",
          std::to_string(*copied) + " lançamento(s) fixo(s) copiado(s).");
  refresh();
}

}  // namespace valtemo
