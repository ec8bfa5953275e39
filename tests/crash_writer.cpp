// The crash test's writer: the program's real multi-row writes on a real ledger file, round
// and round until it is killed. It announces each phase on standard output before starting
// it ("P<phase>"), and before a restore or a reset the fingerprint of the data they replace
// ("H<hex>").
//
//   crash_writer LEDGER BACKUPS_FOLDER RESTORE_FILE FIRST_PHASE
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/backup_files.h"
#include "core/store.h"
#include "crash_support.h"

using namespace valtemo;
using namespace valtemo::crash;

namespace {

void say(const std::string& line) {
  const std::string out = line + "\n";
  if (write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
}

Row entry_row() {
  return Row{{"data", ENTRY_DATE},     {"vencimento", ENTRY_DATE}, {"tipo", "saida"},
             {"categoria", "Moradia"}, {"descricao", ENTRY_TEXT},  {"valor", 123.45},
             {"status", "Pendente"},   {"contaId", ""},            {"cartaoId", ""},
             {"parcelas", INSTALLMENTS}, {"fixo", 0},              {"observacao", ""}};
}

// The first installment of one of the writer's groups still open; one is added when none is.
Row open_installment(Store& s) {
  for (;;) {
    Rows open = s.all("lancamentos", "descricao LIKE ? AND status=? AND parcelaAtual=1",
                      {Value(std::string(ENTRY_TEXT) + " (%"), Value("Pendente")});
    if (!open.empty()) return open.front();
    s.add_entry(entry_row());
  }
}

std::string account(Store& s) { return s.all("contas").front().get("id").as_text(); }

void settle(Store& s) {
  Row e = open_installment(s);
  s.settle(e.get("id"), e.get("data"), Value(account(s)), e.get("valor"));
}

void reverse(Store& s) {
  for (;;) {
    for (const Row& b : s.all("baixas", "status=?", {Value("Ativa")})) {
      auto e = s.one("lancamentos", "id", b.get("lancamentoId"));
      if (e && e->get("descricao").is_text() && e->get("descricao").as_text().starts_with(ENTRY_TEXT)) {
        s.reverse_settlement(b.get("id"), "teste de interrupção");
        return;
      }
    }
    settle(s);
  }
}

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::filesystem::path db = argv[1], folder = argv[2], restore_from = argv[3];
  int phase = std::atoi(argv[4]);
  if (phase < 1 || phase > PHASES) return 2;
  const pid_t parent = getppid();
  Store store(db);
  // The internal backup of a backup or a reset; a restore writes its own as the settings
  // page runs it.
  auto backup = [&] { write_internal_backup(folder, store.backup_text()); };
  for (;;) {
    if (getppid() != parent) return 0;  // the test is gone
    if (phase == RESTORE || phase == RESET) say("H" + hex(fingerprint(store.backup_text())));
    say("P" + std::to_string(phase));
    try {
      switch (phase) {
        case ENTRY: store.add_entry(entry_row()); break;
        case SETTLE: settle(store); break;
        case REVERSE: reverse(store); break;
        case BACKUP: backup(); break;
        case RESTORE: restore_backup_file(store, restore_from, folder, {}); break;
        case DELETE: store.delete_month_entries(DELETED_MONTH); break;
        case RESET: reset_store(store, backup); break;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "phase %d failed: %s\n", phase, e.what());
      return 1;
    }
    phase = phase % PHASES + 1;
  }
}
