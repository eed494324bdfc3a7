/*
 * Turns raw numbers, times and keys into the Turkish text the pages show. Most functions here
 * stand alone and keep no state; the relative dates build on local midnights and fall back to the
 * plain date form. Two tables, the case-mapping locale and the hash of audit labels, are built on
 * first use and then kept for the life of the process. Odd input such as negative sizes, NaN or
 * unknown keys gets a fixed fallback instead of an error.
 */
#include "web/sablon_fonk.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "metin/metin.h"
#include "metin/zaman.h"
#include "web/mesajlar.h"

namespace web {

int64_t GeceYarisi(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // With -1 mktime works out itself whether summer time holds at midnight. Keeping t's own flag
  // would put the result an hour off on a day whose clock changes between midnight and t.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

std::string SaatDakika(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  return fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
}

namespace {

// The locale whose case tables follow Unicode's default mapping.
locale_t UnicodeYerel() {
  // Built once and never freed. If neither locale name exists the null is kept as well, and bas
  // then leaves the character as it is.
  static locale_t l = [] {
    locale_t x = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!x) x = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return x;
  }();
  return l;
}

}  // namespace

std::string humanBytes(double deger) {
  static const char* birimler[] = {"B", "KB", "MB", "GB", "TB"};
  size_t i = 0;
  // The index stops at 4, the last unit, so larger values just grow in TB. A negative value never
  // enters the loop and stays in bytes.
  while (deger >= 1024 && i < 4) {
    deger /= 1024;
    ++i;
  }
  // A list page writes thousands of these: to_chars rounds exactly as the
  // format library does, without building a format; the rare huge or
  // non-finite value keeps the library.
  if (std::isfinite(deger) && std::fabs(deger) < 1e15) {
    char b[48];
    // Below 1e15 the digits, sign, point and one decimal fit easily; the four bytes held back take
    // the space and the unit's two letters at most.
    auto son = std::to_chars(b, b + sizeof b - 4, deger, std::chars_format::fixed, i == 0 ? 0 : 1).ptr;
    *son++ = ' ';
    for (const char* k = birimler[i]; *k; ++k) *son++ = *k;
    return std::string(b, son);
  }
  if (i == 0) return fmt::format("{:.0f} {}", deger, birimler[i]);
  return fmt::format("{:.1f} {}", deger, birimler[i]);
}

std::string kota(int64_t mb) {
  if (mb >= 1024) {
    if (mb % 1024 == 0) return fmt::format("{} GB", mb / 1024);
    return fmt::format("{:.1f} GB", static_cast<double>(mb) / 1024);
  }
  return fmt::format("{} MB", mb);
}

std::string humanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  const int64_t h = duration_cast<hours>(d).count();
  const int64_t gunler = h / 24, saatler = h % 24;
  // Minutes within the hour: 3 h 20 min is 200 minutes, 200 % 60 = 20. They are left out once
  // there is a full day.
  const int64_t dakika = duration_cast<minutes>(d).count() % 60;
  if (gunler > 0) return fmt::format("{} gün {} saat", gunler, saatler);
  if (saatler > 0) return fmt::format("{} saat {} dakika", saatler, dakika);
  if (d >= minutes(1)) return fmt::format("{} dakika", dakika);
  return fmt::format("{} saniye", duration_cast<seconds>(d).count());
}

std::string tarih(int64_t unix) { return metin::Tarih(unix); }
std::string gun(int64_t unix) { return metin::Gun(unix); }

std::string nearDate(int64_t t, int64_t simdi) {
  // Rounded, not truncated: a day across a clock change has 23 or 25 hours.
  const double saat = static_cast<double>(GeceYarisi(t) - GeceYarisi(simdi)) / 3600.0;
  // A 23-hour day gives 0.958, which rounds to 1; truncation would call tomorrow today.
  const int64_t n = static_cast<int64_t>(std::llround(saat / 24.0));
  if (n == 0) return "Bugün " + SaatDakika(t);
  if (n == 1) return "Yarın " + SaatDakika(t);
  if (n == -1) return "Dün " + SaatDakika(t);
  return tarih(t);
}

std::string nearDate(int64_t t) { return nearDate(t, static_cast<int64_t>(::time(nullptr))); }

std::chrono::system_clock::time_point zaman(int64_t unix) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix));
}

std::string siteurl(std::string_view domain, int64_t port) {
  if (port == 80 || port == 0) return fmt::format("http://{}/", domain);
  return fmt::format("http://{}:{}/", domain, port);
}

std::string_view actionLabel(std::string_view islem) {
  // The audit page looks up a label for every row it draws: a hash of the
  // fixed table instead of a walk down a tree of a hundred names.
  static const std::unordered_map<std::string_view, std::string_view> m = [] {
    std::unordered_map<std::string_view, std::string_view> h;
    // The hash holds views, not copies, so the table's strings must stay in place as long as the
    // process runs.
    for (const auto& [ad, etiket] : AuditEtiketleri()) h.emplace(ad, etiket);
    return h;
  }();
  auto it = m.find(islem);
  return it == m.end() ? islem : it->second;
}

std::string durumEtiketi(std::string_view d) {
  if (d == "aktif") return "aktif";
  if (d == "askida") return "askıda";
  if (d == "kuruluyor") return "kuruluyor";
  return std::string(d);
}

std::string kapsam(std::string_view k) {
  if (k == "dosyalar") return "Sadece dosyalar";
  if (k == "veritabanlari") return "Sadece veritabanları";
  // Any other value, the empty one included, reads as the full scope.
  return "Dosyalar ve veritabanları";
}

std::string bas(std::string_view s) {
  if (s.empty()) return "?";
  size_t i = 0;
  char32_t c = metin::UTF8Cozum(s, i);
  // Maps one code point to one, by Unicode and not by Turkish rules: i becomes I, not İ.
  if (locale_t l = UnicodeYerel()) c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
  std::string o;
  metin::UTF8Ekle(o, c);
  return o;
}

std::string nisbet(std::string_view ad, std::string_view domain) {
  if (ad == domain) return "@";
  std::string son = "." + std::string(domain);
  if (metin::BitiyorMu(ad, son)) return std::string(ad.substr(0, ad.size() - son.size()));
  return std::string(ad);
}

std::string kisa(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  if (static_cast<int64_t>(metin::KodNoktaSayisi(s)) <= n) return std::string(s);
  std::string o;
  size_t i = 0;
  for (int64_t k = 0; k < n && i < s.size(); ++k) metin::UTF8Ekle(o, metin::UTF8Cozum(s, i));
  return o + "…";
}

int64_t pct(int64_t v) {
  // Bounded first so that v + 2 can never overflow; the result is the same.
  if (v > 200) v = 200;
  if (v < -200) v = -200;
  // Integer division does the rounding: 47 gives 49 / 5 * 5 = 45, 48 gives 50 / 5 * 5 = 50.
  int64_t r = (v + 2) / 5 * 5;
  if (r < 0) r = 0;
  if (r > 100) r = 100;
  return r;
}

int64_t pctf(double v) {
  double r = v + 0.5;
  if (std::isnan(r)) return 0;
  // The limits lie just inside the int64_t range, since casting a double beyond it is undefined.
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string seviye(int64_t v) {
  if (v >= 90) return "kritik";
  if (v >= 75) return "uyari";
  return "normal";
}

}  // namespace web
