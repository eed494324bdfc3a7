/*
 * Checks the helpers that turn stored values into what the pages show: sizes, quotas, durations,
 * dates, labels, initials and rounded percentages. Most tests walk a small table of inputs and
 * expected results, and the looped ones print the input with a failure so that the row can be
 * found. Local dates depend on the process-wide TZ variable, so the date tests use a fixture that
 * saves it, lets the test choose a zone and puts the old state back. A test has to choose its zone
 * before it builds a moment, since the same calendar time is another second elsewhere.
 */
#include "web/sablon_fonk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Local time of a calendar moment in the zone the test fixes.
int64_t Yerel(int y, int ay, int g, int s, int dk) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = ay - 1;
  tm.tm_mday = g;
  tm.tm_hour = s;
  tm.tm_min = dk;
  // With -1 mktime works out by itself whether summer time applies at that moment; a fixed 0 would
  // put summer dates an hour off.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

class Saat : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* e = std::getenv("TZ");
    if (e) eski_ = e;
    // An unset TZ is kept apart from an empty one, because TearDown has to remove the variable in
    // the first case and set it in the second.
    vardi_ = e != nullptr;
  }
  void TearDown() override {
    if (vardi_) setenv("TZ", eski_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void Bolge(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  std::string eski_;
  bool vardi_ = false;
};

}  // namespace

TEST(Boyut, Tablo) {
  EXPECT_EQ(web::boyut(0), "0 B");
  EXPECT_EQ(web::boyut(512), "512 B");
  EXPECT_EQ(web::boyut(1023), "1023 B");
  EXPECT_EQ(web::boyut(1024), "1.0 KB");
  EXPECT_EQ(web::boyut(1536), "1.5 KB");
  EXPECT_EQ(web::boyut(int64_t{1048576}), "1.0 MB");
  EXPECT_EQ(web::boyut(uint64_t{5} << 30), "5.0 GB");
  EXPECT_EQ(web::boyut(uint64_t{3} << 40), "3.0 TB");
  EXPECT_EQ(web::boyut(uint64_t{2048} << 40), "2048.0 TB");  // past 1024 TB stays in TB
  // 2^64-1 bytes over 2^40 is just below 16777216, and one decimal rounds it up.
  EXPECT_EQ(web::boyut(std::numeric_limits<uint64_t>::max()), "16777216.0 TB");
  EXPECT_EQ(web::boyut(-5), "-5 B");
  // Only integers count: text, reals and booleans are 0 B.
  EXPECT_EQ(web::boyut(std::string("1024")), "0 B");
  EXPECT_EQ(web::boyut(2048.0), "0 B");
  EXPECT_EQ(web::boyut(true), "0 B");
}

TEST(Kota, Tablo) {
  struct {
    int64_t mb;
    const char* metin;
  } v[] = {{0, "0 MB"}, {512, "512 MB"}, {1023, "1023 MB"}, {1024, "1 GB"}, {1536, "1.5 GB"},
           {2048, "2 GB"}, {1100, "1.1 GB"}, {10240, "10 GB"}};
  for (auto& x : v) EXPECT_EQ(web::kota(x.mb), x.metin) << x.mb;
}

// Units are cut, not rounded: 59999 ms is still 59 seconds. From a day on the minutes are dropped,
// so 25 h 10 min reads as one day and one hour.
TEST(Sure, Tablo) {
  struct {
    std::chrono::nanoseconds d;
    const char* metin;
  } v[] = {
      {0s, "0 saniye"},           {59s, "59 saniye"},     {59999ms, "59 saniye"}, {60s, "1 dakika"},
      {90s, "1 dakika"},          {59min, "59 dakika"},   {2h, "2 saat 0 dakika"}, {2h + 5min + 9s, "2 saat 5 dakika"},
      {25h + 10min, "1 gün 1 saat"}, {48h, "2 gün 0 saat"},
  };
  for (auto& x : v) EXPECT_EQ(web::sure(x.d), x.metin) << x.d.count();
}

TEST_F(Saat, TarihGunYakin) {
  Bolge("Europe/Istanbul");
  int64_t t = Yerel(2026, 12, 31, 23, 5);
  EXPECT_EQ(web::tarih(t), "31.12.2026 23:05");
  EXPECT_EQ(web::gun(t), "31.12.2026");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(web::zaman(t)), t);

  // The calendar day decides, not the hours between: 10 March 00:00 is 12 hours before this noon
  // and is today, while 9 March 23:59, one minute earlier, is yesterday.
  int64_t simdi = Yerel(2026, 3, 10, 12, 0);
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 10, 0, 0), simdi), "Bugün 00:00");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 10, 23, 59), simdi), "Bugün 23:59");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 11, 9, 0), simdi), "Yarın 09:00");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 9, 23, 59), simdi), "Dün 23:59");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 12, 8, 30), simdi), "12.03.2026 08:30");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 8, 8, 30), simdi), "08.03.2026 08:30");
  EXPECT_EQ(web::yakin(Yerel(2027, 3, 10, 12, 0), simdi), "10.03.2027 12:00");
}

TEST_F(Saat, YakinSaatDegisimindeGunSayar) {
  // The spring change makes that day 23 hours long: tomorrow is still "Yarın".
  Bolge("Europe/Berlin");
  int64_t simdi = Yerel(2026, 3, 28, 12, 0);
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 29, 10, 0), simdi), "Yarın 10:00");
  EXPECT_EQ(web::yakin(Yerel(2026, 3, 28, 10, 0), Yerel(2026, 3, 29, 10, 0)), "Dün 10:00");
  EXPECT_EQ(web::yakin(Yerel(2026, 10, 26, 10, 0), Yerel(2026, 10, 25, 10, 0)), "Yarın 10:00");
}

TEST(SiteURL, Tablo) {
  EXPECT_EQ(web::siteurl("alan.test", 80), "http://alan.test/");
  EXPECT_EQ(web::siteurl("alan.test", 0), "http://alan.test/");
  EXPECT_EQ(web::siteurl("alan.test", 8080), "http://alan.test:8080/");
  EXPECT_EQ(web::siteurl("alan.test", 443), "http://alan.test:443/");
}

TEST(Islem, Etiketler) {
  EXPECT_EQ(web::islem("giris"), "Panele giriş");
  EXPECT_EQ(web::islem("2fa_sifirlandi"), "İki adımlı doğrulama sıfırlandı");
  EXPECT_EQ(web::islem("geri_yukle_hata"), "Geri yükleme başlatılamadı");
  EXPECT_EQ(web::islem("guncelleme_baslatildi"), "Panel güncellemesi başlatıldı");
  EXPECT_EQ(web::islem("bilinmeyen_islem"), "bilinmeyen_islem");
  EXPECT_EQ(web::islem(""), "");
}

TEST(Kapsam, Tablo) {
  EXPECT_EQ(web::kapsam("dosyalar"), "Sadece dosyalar");
  EXPECT_EQ(web::kapsam("veritabanlari"), "Sadece veritabanları");
  EXPECT_EQ(web::kapsam("hepsi"), "Dosyalar ve veritabanları");
  EXPECT_EQ(web::kapsam(""), "Dosyalar ve veritabanları");
}

// Works on whole UTF-8 characters, and both ı and i give a plain I. The last row starts with a
// byte that is not valid UTF-8 and gives U+FFFD; its literal is split because \xff would otherwise
// swallow the following "ab" as hex digits.
TEST(Bas, Tablo) {
  struct {
    const char* s;
    const char* bas;
  } v[] = {{"", "?"}, {"ışık", "I"}, {"ibrahim", "I"}, {"çiçek", "Ç"}, {"ş", "Ş"}, {"ğ", "Ğ"},
           {"öz", "Ö"}, {"Ali", "A"}, {"9lu", "9"}, {"ébène", "É"}, {"ωmega", "Ω"}, {"\xff" "ab", "\xef\xbf\xbd"}};
  for (auto& x : v) EXPECT_EQ(web::bas(x.s), x.bas) << x.s;
}

TEST(Nisbet, Tablo) {
  EXPECT_EQ(web::nisbet("shop.alan.test", "alan.test"), "shop");
  EXPECT_EQ(web::nisbet("a.b.alan.test", "alan.test"), "a.b");
  EXPECT_EQ(web::nisbet("alan.test", "alan.test"), "@");
  // Ending in the domain is not enough: without a dot before it the name is no subdomain and stays
  // whole.
  EXPECT_EQ(web::nisbet("xalan.test", "alan.test"), "xalan.test");
  EXPECT_EQ(web::nisbet("baska.test", "alan.test"), "baska.test");
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it: a limit of 4 gives
// four letters plus the sign.
TEST(Kisa, Tablo) {
  const std::string on = "çığşöüÇİĞŞ";  // 10 characters, 20 bytes
  EXPECT_EQ(web::kisa(on, 10), on);
  EXPECT_EQ(web::kisa(on, 11), on);
  EXPECT_EQ(web::kisa(on, 4), "çığş…");
  EXPECT_EQ(web::kisa(on, 0), "…");
  EXPECT_EQ(web::kisa(on, -3), "…");
  EXPECT_EQ(web::kisa("", 0), "");
  EXPECT_EQ(web::kisa("abc", 2), "ab…");
}

// Rounds to the nearest 5 and keeps the result within 0 to 100: 7 goes down to 5, 8 up to 10. The
// int64_t limits catch rounding that adds before it clamps and so overflows.
TEST(Pct, Tablo) {
  struct {
    int64_t v, pct;
  } v[] = {{2, 0},   {3, 5},     {7, 5},  {8, 10}, {50, 50}, {97, 95},
           {98, 100}, {250, 100}, {-8, 0}, {-1, 0}, {0, 0},  {std::numeric_limits<int64_t>::max(), 100},
           {std::numeric_limits<int64_t>::min(), 0}};
  for (auto& x : v) EXPECT_EQ(web::pct(x.v), x.pct) << x.v;
}

TEST(Pctf, Tablo) {
  EXPECT_EQ(web::pctf(12.5), 13);
  EXPECT_EQ(web::pctf(12.49), 12);
  EXPECT_EQ(web::pctf(0), 0);
  EXPECT_EQ(web::pctf(99.5), 100);
  EXPECT_EQ(web::pctf(-0.4), 0);  // truncated toward zero
  EXPECT_EQ(web::pctf(std::numeric_limits<double>::quiet_NaN()), 0);
  // Converting a double beyond the int64_t range is undefined in C++, so the helper has to cap it
  // first.
  EXPECT_EQ(web::pctf(1e300), std::numeric_limits<int64_t>::max());
}

TEST(Seviye, Tablo) {
  struct {
    int64_t v;
    const char* s;
  } v[] = {{0, "normal"}, {74, "normal"}, {75, "uyari"}, {89, "uyari"}, {90, "kritik"}, {150, "kritik"}};
  for (auto& x : v) EXPECT_EQ(web::seviye(x.v), x.s) << x.v;
}

TEST(DurumEtiketi, Tablo) {
  EXPECT_EQ(web::durumEtiketi("aktif"), "aktif");
  EXPECT_EQ(web::durumEtiketi("askida"), "askıda");
  EXPECT_EQ(web::durumEtiketi("kuruluyor"), "kuruluyor");
  EXPECT_EQ(web::durumEtiketi("baska"), "baska");
}
