/*
 * Builds each log line in memory, with the GunlukOneki prefix when the process-wide flag is on,
 * then writes it to standard error.
 */
#include "metin/gunluk.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>

#include "metin/zaman.h"

namespace metin {

namespace {
std::atomic<bool> onekli{false};
}

void GunlukOnekiKullan(bool evet) { onekli = evet; }

void Gunluk(std::string_view satir) {
  std::string s;
  if (onekli) s = GunlukOneki(static_cast<int64_t>(::time(nullptr)));
  s.append(satir);
  s += '\n';
  // One write per line keeps concurrent lines whole.
  const char* p = s.data();
  size_t kalan = s.size();
  while (kalan > 0) {
    ssize_t n = ::write(2, p, kalan);
    // A line that cannot be written is dropped without telling the caller.
    if (n <= 0) return;
    p += n;
    kalan -= static_cast<size_t>(n);
  }
}

}  // namespace metin
