// Every data-changing action of the pages runs through notice or confirm; an error that
// escapes any other callback reaches the user through background_error.
#include <cstdio>
#include <exception>

#include "core/errors.h"
#include "shell/app.h"
#include "shell/error_text.h"
#include "shell/words.h"

namespace valtemo {

namespace {
constexpr const char* ERROR_TITLE = "Não foi possível concluir";
}  // namespace

std::string error_text(const std::exception& e) { return user_message(e); }

std::string App::message_box(const tk::Words& options) { return message_box_on(root, options); }

namespace {
// A message that would make its box taller than half the screen is cut, measured on a label
// with the look Tk gives the box's message (caption font, wrapped at 3 inches).
std::string within_screen(tk::Interp& tk, const std::string& parent, std::string message) {
  constexpr std::size_t SURELY_SHORT = 200;  // bytes: a few lines in any font
  if (message.size() <= SURELY_SHORT) return message;
  const std::string probe = (parent == "." ? std::string() : parent) + ".__box_text";
  try {
    tk.call({"label", probe, "-font", "TkCaptionFont", "-justify", "left"});
    const long long wrap = words::to_int(tk.call({"winfo", "pixels", probe, "3i"}));
    fit_text(tk, probe, message, static_cast<int>(wrap));
    message = tk.call({probe, "cget", "-text"});
  } catch (const std::exception&) {
  }
  tk.try_call({"destroy", probe});
  return message;
}
}  // namespace

std::string App::message_box_on(const std::string& parent, const tk::Words& options) {
  tk::Words words{"tk_messageBox", "-parent", parent};
  words.insert(words.end(), options.begin(), options.end());
  for (std::size_t i = 3; i + 1 < words.size(); ++i)
    if (words[i].obj().str() == "-message") {
      words[i + 1] = within_screen(tk, parent, words[i + 1].obj().str());
      break;
    }
  // Tk's boxes share one window name: a second one would take the first one's place.
  box_open_ = true;
  std::string answer;
  try {
    answer = tk.call(words);
  } catch (const std::exception&) {
  }
  box_open_ = false;
  return answer;
}

void App::notice(const std::function<void()>& fn) {
  std::string message;
  try {
    fn();
    refresh();
    return;
  } catch (const std::exception& e) {
    message = error_text(e);
  }
  // Shown outside the handler, so the box's own event loop runs with no exception live.
  message_box({"-icon", "error", "-type", "ok", "-title", ERROR_TITLE, "-message", message});
}

void App::confirm(std::string_view txt, const std::function<void()>& fn) {
  std::string answer = message_box(
      {"-icon", "question", "-type", "yesno", "-title", "Confirmar", "-message", txt});
  if (answer == "yes") notice(fn);
}

void App::background_error(const std::string& text) {
  std::fprintf(stderr, "Valtemo: %s\n", text.c_str());
  std::fflush(stderr);
  if (box_open_ || error_box_pending_) return;
  error_box_pending_ = true;
  // From the event loop, not from inside the failed callback or Tcl's error report.
  auto alive = alive_;
  tk.after_idle(
      [this, alive, text] {
        if (!*alive) return;
        error_box_pending_ = false;
        message_box({"-icon", "error", "-type", "ok", "-title", ERROR_TITLE, "-message", text});
      },
      head);
}

}  // namespace valtemo
