// The agent: the privileged half of the system, as a daemon on its Unix
// socket or, with a subcommand, one job in the foreground.
#include <unistd.h>

#include <cstdio>

#include "ajan/sunucu.h"

int main(int argc, char** argv) {
  int durum = ajan::Ana(argc, argv);
  std::fflush(nullptr);
  // Connection tasks still running are not waited for, nor are the
  // program's static objects torn down under them.
  ::_exit(durum);
}
