/*
 * Turns exceptions and file-system error codes into the Portuguese text the user sees.
 * user_message picks a branch by the exception's dynamic type; the database branches take their
 * sentence from storage_sentence, the file-system branch goes through file_failure_text to
 * file_sentence. Both sentence tables give an empty string for a code they do not cover, and
 * with_detail joins what there is to the library's or system's own text.
 */
#include "core/errors.h"

#include <sqlite3.h>

namespace valtemo {

namespace {

// SQLiteCpp gives -1 as the extended code of an exception built without a database handle; the
// primary code stands in for it then.
int extended_of(const SQLite::Exception& e) {
  const int x = e.getExtendedErrorCode();
  return x >= 0 ? x : e.getErrorCode();
}

// What happened and what the user can do, by SQLite's result code; empty for an error
// that says nothing about the file (a refused statement).
const char* storage_sentence(int extended) {
  // Tested before the mask below, which would lose it: 1032 & 0xff is 8, plain SQLITE_READONLY,
  // and the user would be told about write protection instead of a moved file.
  if (extended == SQLITE_READONLY_DBMOVED)
    return "O arquivo de dados foi movido ou apagado enquanto o programa estava aberto, e a "
           "alteração não foi gravada. Feche o programa, devolva o arquivo à pasta de dados se "
           "ele foi movido e abra o programa novamente.";
  // The low byte of an extended code is its primary code, so variants share a case:
  // SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY.
  switch (extended & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "O arquivo de dados está em uso por outra instância do programa, que não o "
             "liberou a tempo. Feche as outras janelas do Valtemo e tente novamente.";
    case SQLITE_FULL:
      return "O disco está cheio e a alteração não foi gravada. Libere espaço no disco e tente "
             "novamente.";
    case SQLITE_READONLY:
      return "O arquivo de dados não pode ser gravado: o arquivo, a sua pasta ou o disco está "
             "protegido contra gravação. Libere a gravação (retire a marca de somente leitura "
             "ou verifique as permissões) e abra o programa novamente.";
    case SQLITE_CANTOPEN:
      return "O arquivo de dados ou a pasta onde ele fica não está acessível para gravação. "
             "Verifique se a pasta existe, se permite gravação e se o disco está conectado, e "
             "abra o programa novamente.";
    case SQLITE_IOERR:
      return "Houve uma falha de leitura ou gravação no arquivo de dados: ele pode ter sido "
             "movido ou apagado, ou o disco pode estar desconectado ou com defeito. Feche o "
             "programa, verifique o arquivo e o disco e abra o programa novamente.";
    case SQLITE_CORRUPT:
      return "O arquivo de dados está danificado. Não faça novas alterações: restaure um "
             "backup recente ou procure o suporte.";
    case SQLITE_NOTADB:
      return "O arquivo não é um banco de dados do Valtemo ou está danificado, e não foi "
             "alterado. Guarde uma cópia dele, retire-o da pasta de dados e abra o programa "
             "novamente: o programa começará um arquivo novo, no qual você pode restaurar um "
             "backup.";
    default:
      // Empty but never null: the callers read its first character or build a std::string from it.
      return "";
  }
}

// The blank line goes only between two parts that both have text, so an empty sentence gives the
// detail alone and a null or empty detail leaves the sentence as it is.
std::string with_detail(std::string sentence, const char* detail) {
  if (detail && *detail) {
    if (!sentence.empty()) sentence += "\n\n";
    sentence += detail;
  }
  return sentence;
}

// After "Não foi possível <ação> “<arquivo>”: ".
const char* file_sentence(const std::error_code& ec) {
  // Comparing with std::errc goes by the code's generic condition, so a native system code that
  // maps to that condition matches too.
  if (ec == std::errc::no_such_file_or_directory) return "o arquivo ou a pasta não existe.";
  if (ec == std::errc::is_a_directory) return "o nome é de uma pasta, não de um arquivo.";
  if (ec == std::errc::not_a_directory)
    return "no caminho há um arquivo onde deveria haver uma pasta.";
  if (ec == std::errc::permission_denied)
    return "você não tem permissão de acesso a esse arquivo ou à sua pasta.";
  if (ec == std::errc::no_space_on_device)
    return "o disco está cheio. Libere espaço e tente novamente.";
  if (ec == std::errc::read_only_file_system) return "o disco está protegido contra gravação.";
  return "";
}

}  // namespace

std::string file_failure_text(const std::error_code& ec) {
  std::string system = ec.message();
  if (!system.empty() && system.back() != '.') system += '.';
  return with_detail(file_sentence(ec), system.c_str());
}

// The base class receives just the message and the primary code, so its own extended code would
// read -1; extended_ keeps the cause's, which storage_sentence needs to tell a moved file from a
// protected one.
DataFileError::DataFileError(std::filesystem::path path, const SQLite::Exception& cause)
    : SQLite::Exception(cause.what(), cause.getErrorCode()),
      path_(std::move(path)),
      extended_(extended_of(cause)) {}

std::string user_message(const std::exception& e) {
  // DataFileError is itself an SQLite::Exception, so it must be tried first or the file's path
  // would be left out of the message.
  if (auto* file = dynamic_cast<const DataFileError*>(&e)) {
    const auto where = file->path().u8string();
    std::string sentence = "Não foi possível abrir o arquivo de dados “";
    // u8string gives UTF-8 whatever the platform's narrow encoding; in C++20 its characters are
    // char8_t, hence the cast.
    sentence.append(reinterpret_cast<const char*>(where.data()), where.size());
    sentence += "”.";
    if (const char* why = storage_sentence(file->extended_code()); *why) {
      sentence += ' ';
      sentence += why;
    }
    return with_detail(std::move(sentence), e.what());
  }
  if (auto* db = dynamic_cast<const SQLite::Exception*>(&e)) {
    std::string sentence = storage_sentence(extended_of(*db));
    if (sentence.empty())
      sentence = "O banco de dados recusou a operação, e ela não foi concluída.";
    return with_detail(std::move(sentence), e.what());
  }
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    const auto where = fe->path1().u8string();
    std::string sentence = "Não foi possível usar o arquivo";
    // A filesystem_error may carry no path; the quotes are then left out, giving "Não foi possível
    // usar o arquivo: ...".
    if (!where.empty()) {
      sentence += " “";
      sentence.append(reinterpret_cast<const char*>(where.data()), where.size());
      sentence += "”";
    }
    return sentence + ": " + file_failure_text(fe->code());
  }
  return e.what();
}

}  // namespace valtemo
