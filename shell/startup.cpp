#include "shell/startup.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/errors.h"
#include "core/storage.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace valtemo {

namespace fs = std::filesystem;

namespace {

// The first path on the way to p, p itself included, that exists and is not a folder
// (followed through links, so a link to a file is named as the link); empty when none is.
fs::path not_a_folder_on_the_way(const fs::path& p) {
  fs::path prefix;
  for (const fs::path& part : p) {
    prefix /= part;
    std::error_code ec;
    const fs::file_status st = fs::status(prefix, ec);
    if (ec || !fs::exists(st)) return {};
    if (!fs::is_directory(st)) return prefix;
  }
  return {};
}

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

std::string storage_error_text(const std::exception& e) {
  const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e);
  if (fe && (fe->code() == std::errc::not_a_directory || fe->code() == std::errc::file_exists)) {
    for (const fs::path& p : {fe->path1(), fe->path2()}) {
      std::error_code ec;
      const fs::path whole = p.empty() ? p : fs::absolute(p, ec);
      const fs::path in_the_way = ec ? fs::path() : not_a_folder_on_the_way(whole);
      if (in_the_way.empty()) continue;
      const std::u8string name = in_the_way.u8string();
      return "Há um arquivo em “" + std::string(name.begin(), name.end()) +
             "”, onde o programa precisa de uma pasta. Mova esse arquivo para outro lugar ou "
             "renomeie-o, e abra o programa novamente.";
    }
  }
  // what() of a file-system error adds its own prefix and the paths: the user is shown
  // the system's description alone.
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
  return e.what();
}

int run(const char* argv0) {
  try {
    prepare_app_storage();
  } catch (const std::exception& e) {
    return storage_failed(argv0, storage_error_text(e));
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
