// Every data-changing action of the pages runs through notice or confirm.
#include <exception>

#include "shell/app.h"

namespace valtemo {

void App::notice(const std::function<void()>& fn) {
  std::string message;
  try {
    fn();
    refresh();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  }
  // Shown outside the handler, so the box's own event loop runs with no exception live.
  tk.try_call({"tk_messageBox", "-parent", root, "-icon", "error", "-type", "ok", "-title",
               "Não foi possível concluir", "-message", message});
}

void App::confirm(std::string_view txt, const std::function<void()>& fn) {
  std::string answer;
  try {
    answer = tk.call({"tk_messageBox", "-parent", root, "-icon", "question", "-type", "yesno",
                      "-title", "Confirmar", "-message", txt});
  } catch (const std::exception&) {
    return;
  }
  if (answer == "yes") notice(fn);
}

}  // namespace valtemo
