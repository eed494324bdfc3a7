#pragma once
// Files embedded into the program at build time (templates, static assets).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace metin {

struct Gomulu {
  const char* ad;      // path relative to the embedded folder
  const char* veri;    // contents (followed by a NUL byte not counted in boyut)
  size_t boyut;
  int64_t degisim;     // modification time, Unix seconds, at build time
};

// Finds a file by its relative name in a table ended by {nullptr}.
inline const Gomulu* GomuluBul(const Gomulu* tablo, std::string_view ad) {
  for (; tablo->ad; ++tablo)
    if (ad == tablo->ad) return tablo;
  return nullptr;
}

}  // namespace metin
