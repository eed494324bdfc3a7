#include "metin/zaman.h"

#include <climits>
#include <cstdint>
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

void Tarih(int64_t unix, std::string& out) {
  // A page shows dozens of these, mostly of a few minutes, and each
  // conversion to local time takes the C library's one time-zone lock. The
  // text depends only on the minute while the zone and its offset stay (an
  // offset of whole minutes keeps local minutes on UTC minute boundaries).
  struct Son {
    int64_t dakika = INT64_MIN;
    long bolge = 0;
    const char* adlar[2] = {nullptr, nullptr};
    std::string metin;
  };
  thread_local Son son;
  int64_t dakika = unix >= 0 ? unix / 60 : -((-unix + 59) / 60);
  if (dakika == son.dakika && son.bolge == ::timezone && son.adlar[0] == ::tzname[0] && son.adlar[1] == ::tzname[1]) {
    out = son.metin;
    return;
  }
  time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  localtime_r(&t, &tm);
  // Written by hand for four-digit years (strftime was a tenth of a long
  // list's drawing); other years keep strftime's way.
  int yil = tm.tm_year + 1900;
  if (yil >= 1000 && yil <= 9999) {
    char b[16];
    auto iki = [&](int k, int v) {
      b[k] = char('0' + v / 10);
      b[k + 1] = char('0' + v % 10);
    };
    iki(0, tm.tm_mday);
    b[2] = '.';
    iki(3, tm.tm_mon + 1);
    b[5] = '.';
    iki(6, yil / 100);
    iki(8, yil % 100);
    b[10] = ' ';
    iki(11, tm.tm_hour);
    b[13] = ':';
    iki(14, tm.tm_min);
    out.assign(b, 16);
  } else {
    char buf[64];
    out.assign(buf, strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &tm));
  }
  if (tm.tm_gmtoff % 60 == 0) {
    son.dakika = dakika;
    son.bolge = ::timezone;
    son.adlar[0] = ::tzname[0];
    son.adlar[1] = ::tzname[1];
    son.metin = out;
  } else {
    son.dakika = INT64_MIN;
  }
}
std::string Tarih(int64_t unix) {
  std::string m;
  Tarih(unix, m);
  return m;
}
std::string Gun(int64_t unix) { return Bicim(unix, "%d.%m.%Y"); }
std::string TakvimGunu(int64_t unix) { return Bicim(unix, "%Y-%m-%d"); }
std::string Damga(int64_t unix) { return Bicim(unix, "%Y%m%d-%H%M%S"); }
std::string GunlukOneki(int64_t unix) { return Bicim(unix, "%Y/%m/%d %H:%M:%S "); }

}  // namespace metin
