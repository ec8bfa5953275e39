// Start-up: prepare the data folder, open the store. The window comes with the shell.
#include <cstdio>
#include <exception>

#include "core/storage.h"
#include "core/store.h"

int main() {
  try {
    valtemo::prepare_app_storage();
  } catch (const std::exception& e) {
    std::fprintf(stderr,
                 "Não foi possível preparar seus dados. Feche outras instâncias do programa e "
                 "tente novamente. Seus arquivos originais não foram apagados.\n\n%s\n",
                 e.what());
    return 1;
  }
  valtemo::Store store;
  return 0;
}
