// Valtemo: reads no arguments, writes no log.
#include "shell/startup.h"

int main(int, char** argv) { return valtemo::run(argv[0]); }
