#include "shell/startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include "core/errors.h"
#include "core/storage.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace valtemo {

namespace {

void show_error_box(tk::Interp& tk, const char* title, const std::string& message) {
  tk.try_call({"tk_messageBox", "-parent", ".", "-icon", "error", "-type", "ok", "-title", title,
               "-message", message});
}

// Without a display no box can be shown: standard error is all there is.
std::unique_ptr<tk::Interp> open_display(const char* argv0, const std::string& no_display_text) {
  try {
    return tk::Interp::create(argv0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", no_display_text.empty() ? e.what() : no_display_text.c_str());
    return nullptr;
  }
}

int storage_failed(const char* argv0, const std::string& error_text) {
  std::string message = storage_error_message(error_text);
  std::unique_ptr<tk::Interp> tk = open_display(argv0, message);
  if (!tk) return 1;
  // A root only to own the box: withdrawn before it can ever be drawn.
  tk->try_call({"wm", "withdraw", "."});
  show_error_box(*tk, STORAGE_ERROR_TITLE, message);
  tk->try_call({"destroy", "."});
  return 1;
}

}  // namespace

std::string storage_error_message(std::string_view error_text) {
  std::string message =
      "Não foi possível preparar seus dados. Feche outras instâncias do programa e tente "
      "novamente. Seus arquivos originais não foram apagados.";
  if (!error_text.empty()) {
    message += "\n\n";
    message += error_text;
  }
  return message;
}

int run(const char* argv0) {
  try {
    prepare_app_storage();
  } catch (const std::system_error& e) {
    // what() of a file-system error adds its own prefix and the paths: the user is shown
    // the system's description alone.
    return storage_failed(argv0, e.code().message());
  } catch (const std::exception& e) {
    return storage_failed(argv0, e.what());
  } catch (...) {
    return storage_failed(argv0, "");
  }

  std::unique_ptr<tk::Interp> tk = open_display(argv0, "");
  if (!tk) return 1;

  // The application object lives as long as the event loop.
  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(*tk);
  } catch (const std::exception& e) {
    // A data file that cannot be opened or written is said here, in the user's words.
    const std::string message = user_message(e);
    std::fprintf(stderr, "%s\n", message.c_str());
    tk->try_call({"wm", "withdraw", "."});
    show_error_box(*tk, "Valtemo", message);
    tk->try_call({"destroy", "."});
    return 1;
  }
  tk->main_loop();
  app.reset();
  return 0;
}

}  // namespace valtemo
