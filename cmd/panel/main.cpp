#include <cstdio>
#include <string>

#include "surum/surum.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "surum") {
    std::printf("NORVIKANT Panel %s\n", surum::ProgramSurumu());
    return 0;
  }
  std::fprintf(stderr, "Hata: bilinmeyen komut: %s\n", argc > 1 ? argv[1] : "serve");
  return 1;
}
