#include "metin/zaman.h"

#include <ctime>

namespace metin {

namespace {
std::string Bicim(int64_t unix, const char* kalip) {
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, kalip, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string Tarih(int64_t unix) { return Bicim(unix, "%d.%m.%Y %H:%M"); }
std::string Gun(int64_t unix) { return Bicim(unix, "%d.%m.%Y"); }
std::string TakvimGunu(int64_t unix) { return Bicim(unix, "%Y-%m-%d"); }
std::string Damga(int64_t unix) { return Bicim(unix, "%Y%m%d-%H%M%S"); }
std::string GunlukOneki(int64_t unix) { return Bicim(unix, "%Y/%m/%d %H:%M:%S "); }

}  // namespace metin
