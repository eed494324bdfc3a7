/*
 * Checks the exact results of the text, date and process helpers in metin, mostly by running
 * tables of input and expected output through one function. The process tests start real programs
 * such as sh, cat and sleep, so they need a Linux system with /proc and a writable /tmp. The date
 * test changes TZ for the whole process and puts it back at its end, because other code in the
 * process reads the same time zone.
 */
#include "metin/metin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include "metin/ek.h"
#include "metin/json.h"
#include "metin/surec.h"
#include "metin/zaman.h"

using namespace std::chrono_literals;

TEST(Q, Kacislar) {
  struct {
    std::string girdi, beklenen;
  } vakalar[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"çığ Ü", "\"çığ Ü\""},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xff" "a" "\xc3", R"("\xffa\xc3")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"😀", "\"😀\""},
  };
  for (auto& v : vakalar) EXPECT_EQ(metin::Q(v.girdi), v.beklenen) << v.girdi;
}

TEST(Kirp, UnicodeBosluk) {
  EXPECT_EQ(metin::Kirp(" \t\n a b \r\v\f"), "a b");
  EXPECT_EQ(metin::Kirp("\u3000\u00a0x\u2028\u205f"), "x");
  EXPECT_EQ(metin::Kirp("\xc2\x85" "x" "\xe1\x9a\x80"), "x");
  EXPECT_EQ(metin::Kirp("   "), "");
  EXPECT_EQ(metin::Kirp("ş"), "ş");
  // An invalid byte is not white space and stops the trim.
  EXPECT_EQ(metin::Kirp(" \xff "), "\xff");
}

TEST(UTF8, GecerlilikVeDuzeltme) {
  EXPECT_TRUE(metin::GecerliUTF8("ağaç"));
  EXPECT_TRUE(metin::GecerliUTF8("\xef\xbf\xbd"));  // an encoded U+FFFD is valid
  EXPECT_FALSE(metin::GecerliUTF8("\xc0\xaf"));     // overlong
  EXPECT_FALSE(metin::GecerliUTF8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(metin::GecerliUTF8("a\xe2\x82"));     // cut
  EXPECT_EQ(metin::UTF8Duzelt("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(metin::KodNoktaSayisi("ığdır"), 5u);
}

TEST(UTF8, KodNoktasindaKesme) {
  struct D {
    std::string girdi;
    // The limit counts code points, and the ellipsis is one of them: "abcd" with 3 keeps two
    // letters and adds the mark, while "abc" fits and stays whole.
    size_t en_cok;
    std::string beklenen;
  };
  for (const D& d : std::vector<D>{
           {"abc", 3, "abc"},
           {"abcd", 3, "ab\u2026"},
           {"ığdır", 5, "ığdır"},          // 5 characters in 8 bytes: kept whole
           {"ığdırlı", 5, "ığdı\u2026"},   // never cut inside a character
           {"a\xff\xff" "b", 3, "a\xff\u2026"},  // an invalid byte counts as one
           {"ab", 0, ""},
           {"", 0, ""},
       })
    EXPECT_EQ(metin::KodNoktaKes(d.girdi, d.en_cok), d.beklenen) << d.girdi;
  std::string uzun(1 << 20, 'x');
  auto k = metin::KodNoktaKes(uzun, 256);
  EXPECT_EQ(metin::KodNoktaSayisi(k), 256u);
  EXPECT_TRUE(metin::BitiyorMu(k, "\u2026"));
}

TEST(Sure, DuzMetin) {
  struct {
    std::chrono::nanoseconds d;
    const char* beklenen;
  } vakalar[] = {
      {0ns, "0s"},           {999ns, "999ns"},        {1500ns, "1.5µs"},
      {12ms, "12ms"},        {1500ms, "1.5s"},        {123250ms, "2m3.25s"},
      {3723s, "1h2m3s"},     {60s, "1m0s"},           {1h, "1h0m0s"},
      {-1500ms, "-1.5s"},    {1001ms, "1.001s"},
  };
  for (auto& v : vakalar) EXPECT_EQ(metin::Sure(v.d), v.beklenen);
}

TEST(Liste, DuzMetin) {
  EXPECT_EQ(metin::Liste({}), "[]");
  EXPECT_EQ(metin::Liste({"8.2", "8.3"}), "[8.2 8.3]");
}

TEST(Kelimeler, BoslukAyirir) {
  using V = std::vector<std::string>;
  EXPECT_EQ(metin::Kelimeler(""), V{});
  EXPECT_EQ(metin::Kelimeler(" \t\r\n "), V{});
  EXPECT_EQ(metin::Kelimeler("zm1_a\nzm2_b\n"), (V{"zm1_a", "zm2_b"}));
  EXPECT_EQ(metin::Kelimeler("  0: 0100007F:1F90 00000000:0000 0A\t12 "),
            (V{"0:", "0100007F:1F90", "00000000:0000", "0A", "12"}));
}

TEST(JSON, BosAtlaVeOkuma) {
  metin::json j;
  // The last argument tells Koy to leave out empty values: "a" and "b" vanish, while with false
  // the value false, the missing optional and the empty vector are written as false, null and [].
  metin::Koy(j, "a", std::string(), true);
  metin::Koy(j, "b", 0, true);
  metin::Koy(j, "c", false, false);
  metin::Koy(j, "d", std::optional<std::vector<int>>(), false);
  metin::Koy(j, "e", std::optional<std::vector<int>>(std::vector<int>{}), false);
  EXPECT_EQ(metin::JSONYaz(j), R"({"c":false,"d":null,"e":[]})");
  EXPECT_EQ(metin::JSONYaz(metin::json("a\xff")), "\"a\xef\xbf\xbd\"");

  // Al changes its target only when the key holds a value: null keeps the 7, and the absent "z"
  // keeps the 3.
  auto r = metin::json::parse(R"({"x":null,"y":5})");
  int x = 7, y = 0, z = 3;
  metin::Al(r, "x", x);
  metin::Al(r, "y", y);
  metin::Al(r, "z", z);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(z, 3);
}

TEST(Calistir, CiktiDurumVeHataMetni) {
  metin::Komut k{{"sh", "-c", "echo out; echo err >&2; exit 3"}};
  auto s = metin::Calistir(k);
  ASSERT_TRUE(s.basladi);
  EXPECT_EQ(s.cikis, 3);
  EXPECT_EQ(metin::KomutHatasi(k, s), "sh -c echo out; echo err >&2; exit 3: exit status 3: out\nerr");

  metin::Komut girdi{{"cat"}};
  // More than a Linux pipe holds by default (65536 bytes), so Calistir must read while it still
  // writes; otherwise cat would block on its full output and the caller on cat's full input.
  girdi.girdi = std::string(200000, 'x');
  auto g = metin::Calistir(girdi);
  EXPECT_TRUE(g.Basarili());
  EXPECT_EQ(g.cikti.size(), 200000u);

  metin::Komut uzun{{"sleep", "5"}};
  uzun.sinir = 50ms;
  auto u = metin::Calistir(uzun);
  EXPECT_EQ(u.DurumMetni(), "signal: killed");

  auto yok = metin::Calistir(metin::Komut{{"olmayan-program-xyz"}});
  EXPECT_FALSE(yok.basladi);
  EXPECT_NE(yok.DurumMetni().find("No such file"), std::string::npos);

  // The child starts with standard input at /dev/null and SIGPIPE at default.
  auto sig = metin::Calistir(metin::Komut{{"sh", "-c", "cat; grep SigIgn /proc/self/status"}});
  EXPECT_TRUE(sig.Basarili());
  auto poz = sig.cikti.find("SigIgn:\t");
  ASSERT_NE(poz, std::string::npos);
  // The label is 8 characters long and 16 hex digits follow. Signal n is bit n-1, so SIGPIPE, 13
  // on Linux, is bit 12, mask 0x1000.
  auto maske = std::stoull(sig.cikti.substr(poz + 8, 16), nullptr, 16);
  EXPECT_EQ(maske & (1ULL << (SIGPIPE - 1)), 0u) << sig.cikti;
}

TEST(Calistir, CiktiDosyaya) {
  // Standard output goes to the given descriptor; standard error is still collected.
  char ad[] = "/tmp/metin-cikti-XXXXXX";
  int fd = ::mkstemp(ad);
  ASSERT_GE(fd, 0);
  metin::Komut k{{"sh", "-c", "echo veri; echo uyari >&2"}};
  k.cikti_fd = fd;
  auto s = metin::Calistir(k);
  EXPECT_TRUE(s.Basarili());
  EXPECT_EQ(s.cikti, "uyari\n");
  char buf[32] = {};
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "veri\n");
  ::close(fd);
  ::unlink(ad);
}

// Tarih keeps the last minute's text: it must still match a fresh
// conversion for every time and after the zone changes, also for a zone
// whose offset is not whole minutes; written into a string, it replaces
// what the string held.
TEST(Tarih, AyniDakikaVeBolgeDegisimi) {
  auto dogrudan = [](int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char b[64];
    return std::string(b, strftime(b, sizeof b, "%d.%m.%Y %H:%M", &tm));
  };
  // Copied because setenv may invalidate the text that getenv points to; afterwards eski serves
  // only to tell set from unset.
  const char* eski = std::getenv("TZ");
  std::string eski_tz = eski ? eski : "";
  // The list ends on the time it starts with, so the first call after a zone change asks for the
  // minute just kept. Times around 0 catch a division that rounds towards zero: in UTC, -1 and -60
  // share the minute before 0, and -61 falls in the one before that.
  const int64_t zamanlar[] = {1700000119, 1700000000, 1700000001, 1700000059, 1700000060, 1700000000, 1699999999,
                              0, -1, -60, -61, 1700000030, 1700000119};
  // POSIX offsets count westwards, so XYZ-3 is three hours ahead of UTC. At LMT's 1:55:52 a local
  // minute does not start on a multiple of 60: 0 and -1 both read 01:55, though in UTC they fall
  // in different minutes.
  for (const char* bolge : {"UTC0", "XYZ-3", "ABC+5:30", "LMT-1:55:52", "EST5EDT,M3.2.0,M11.1.0"}) {
    setenv("TZ", bolge, 1);
    tzset();
    std::string ayni = "önceki metin, daha uzun";
    for (int64_t t : zamanlar) {
      EXPECT_EQ(metin::Tarih(t), dogrudan(t)) << bolge << " " << t;
      metin::Tarih(t, ayni);
      EXPECT_EQ(ayni, dogrudan(t)) << bolge << " " << t;
    }
  }
  if (eski) setenv("TZ", eski_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Suffixes follow the last word as read aloud: "8.2" is "... iki", "2026"
// is "... altı", "2040" is "... kırk".
TEST(Ek, UnluUyumuVeSertlesme) {
  using metin::Ek;
  // Sound decides: 2023 ends in "üç", whose hard last consonant gives 'te, and 6 is "altı", whose
  // final vowel needs a linking n. Text ending in a letter takes no apostrophe, and empty text
  // stays empty.
  struct {
    const char* s;
    Ek ek;
    const char* beklenen;
  } durumlar[] = {
      {"8.2", Ek::Ilgi, "8.2'nin"},          {"8.3", Ek::Ilgi, "8.3'ün"},
      {"7.4", Ek::Ilgi, "7.4'ün"},           {"8.1", Ek::Ilgi, "8.1'in"},
      {"8.0", Ek::Ilgi, "8.0'ın"},           {"6", Ek::Ilgi, "6'nın"},
      {"9", Ek::Ilgi, "9'un"},               {"10", Ek::Ilgi, "10'un"},
      {"12.2026", Ek::Bulunma, "12.2026'da"}, {"12.2023", Ek::Bulunma, "12.2023'te"},
      {"2020", Ek::Bulunma, "2020'de"},      {"2030", Ek::Bulunma, "2030'da"},
      {"2040", Ek::Bulunma, "2040'ta"},      {"2000", Ek::Bulunma, "2000'de"},
      {"100", Ek::Bulunma, "100'de"},        {"3000000", Ek::Bulunma, "3000000'da"},
      {"12.2026", Ek::Yonelme, "12.2026'ya"}, {"12.2025", Ek::Yonelme, "12.2025'e"},
      {"11.2024", Ek::Yonelme, "11.2024'e"},  {"1.0.10", Ek::Ayrilma, "1.0.10'dan"},
      {"2023", Ek::Ayrilma, "2023'ten"},
      {"0 saniye", Ek::Kosac, "0 saniyedir"}, {"5 dakika", Ek::Kosac, "5 dakikadır"},
      {"2 saat 0 dakika", Ek::Kosac, "2 saat 0 dakikadır"}, {"3 gün 2 saat", Ek::Kosac, "3 gün 2 saattir"},
      {"gün", Ek::Kosac, "gündür"},           {"saat", Ek::Ilgi, "saatin"},
      {"kontrol", Ek::Bulunma, "kontrolde"},
      {"", Ek::Ilgi, ""},
  };
  for (const auto& d : durumlar) EXPECT_EQ(metin::EkEkle(d.s, d.ek), d.beklenen) << d.s;
}
