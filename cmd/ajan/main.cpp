#include <cstdio>
#include <string>

#include "surum/surum.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "surum") {
    std::printf("%s\n", surum::ProgramSurumu());
    return 0;
  }
  return 1;
}
