/*
 * Checks the traffic figures drawn from a site's access logs, from whole reports down to single
 * lines, classifiers and the log reader. Kurulum builds a temporary tree of logs and site folders
 * and fixes the present moment, and its yer field points siteStats and siteLogs at that tree. Log
 * text made by L goes into plain files through yaz or into compressed ones through gzYaz, and file
 * times are set after writing because they help decide which logs are opened. The tests that total
 * by day hold a YerelSaat first, since the time zone is shared by the whole process and decides
 * where a day begins.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "ajan/icgoru/istatistik.h"
#include "gecici.h"
#include "metin/hata.h"
#include "metin/json.h"

namespace {

using ajantest::GeciciKlasor;

// The test's local zone: three hours east of UTC, no summer time.
class YerelSaat {
 public:
  // Declare it before the code that depends on local days and keep it alive until that code is
  // done. It changes the environment of the whole process, so two of them must not overlap across
  // threads.
  explicit YerelSaat(const char* tz) {
    // The value is copied before setenv, which may invalidate the pointer from getenv. The flag
    // tells a variable that was unset from one that was set but empty, so the destructor can
    // restore either state.
    if (const char* e = std::getenv("TZ")) eski_ = e, vardi_ = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~YerelSaat() {
    if (vardi_) ::setenv("TZ", eski_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string eski_;
  bool vardi_ = false;
};

// Uses timegm, which ignores TZ, so the result is the same with or without a YerelSaat. struct tm
// counts years from 1900 and months from 0: 2025 and 10 become 125 and 9. Seconds stay 0, and
// callers add them.
time_t utc(int y, int mo, int d, int h, int mi) {
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return timegm(&t);
}

void zamanKoy(const std::string& yol, time_t t) {
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  // A failed ASSERT leaves only this helper. The test that called it goes on, already marked as
  // failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, yol.c_str(), ts, 0), 0);
}

// Builds one line in the combined log format, line feed included. The durum argument carries both
// the status and the size, as in "200 100", which lets a caller write "- -" for a line that has
// neither.
std::string L(const std::string& ip, const std::string& zaman, const std::string& istek, const std::string& durum,
              const std::string& ref, const std::string& ua) {
  return ip + " - - [" + zaman + "] \"" + istek + "\" " + durum + " \"" + ref + "\" \"" + ua + "\"\n";
}

// gzip members made with the real tool, appended one after the other.
void gzYaz(const GeciciKlasor& k, const std::string& ad, const std::vector<std::string>& uyeler) {
  std::string hedef = k.yol() + "/" + ad;
  // The shell's redirection creates the file but not its folder.
  std::filesystem::create_directories(std::filesystem::path(hedef).parent_path());
  for (size_t i = 0; i < uyeler.size(); ++i) {
    std::string ham = k.Yaz("uye.txt", uyeler[i]);
    // The first member truncates the target and later ones append, which gives one file of several
    // gzip members. The names stand in single quotes, so the temporary path must not contain one.
    std::string komut = "gzip -c '" + ham + "' " + (i == 0 ? ">" : ">>") + " '" + hedef + "'";
    ASSERT_EQ(std::system(komut.c_str()), 0);
  }
}

struct Kurulum {
  GeciciKlasor k;
  ajan::istatistikYer yer;
  time_t simdi = utc(2025, 10, 14, 9, 0);  // 12:00 local

  // A folder below sites makes a name a site of its own. shop.example.com has one, so its logs
  // stay out of example.com's figures; blog.example.com has none, so its logs are counted with
  // example.com.
  Kurulum() {
    yer.logDir = k.yol() + "/nginx";
    yer.sitesRoot = k.yol() + "/sites";
    k.Yaz("sites/example.com/public/index.php");
    k.Yaz("sites/shop.example.com/public/index.php");
  }
  std::string yaz(const std::string& ad, const std::string& icerik, time_t mtime) {
    std::string y = k.Yaz("nginx/" + ad, icerik);
    // Set after writing, because writing itself moves the modification time to the real present.
    zamanKoy(y, mtime);
    return y;
  }
};

const char* kMoz = "Mozilla/5.0 (X11; Linux x86_64)";

// Every log of the golden case: the site's own current, rotated and gzip
// logs, a subdomain's, another site's below this domain, a name that only
// looks alike, an old gzip that must not be opened and a damaged one.
void goldenLoglar(Kurulum& t) {
  const time_t s = t.simdi;
  t.yaz("example.com.access.log",
        L("1.1.1.1", "14/Oct/2025:10:00:00 +0300", "GET /iletisim?x=1 HTTP/1.1", "200 100", "https://WWW.Other.COM:8443/x", kMoz) +
            L("1.1.1.1", "14/Oct/2025:10:05:00 +0300", "GET /style.CSS?v=2 HTTP/1.1", "200 50", "http://other.com", kMoz) +
            L("2.2.2.2", "14/Oct/2025:11:00:00 +0300", "GET /wp-admin/options.php HTTP/1.1", "200 10", "-", kMoz) +
            L("2.2.2.2", "14/Oct/2025:11:01:00 +0300", "GET /yok HTTP/1.1", "404 5", "https://example.com/a", kMoz) +
            L("3.3.3.3", "14/Oct/2025:11:02:00 +0300", "GET /eski HTTP/1.1", "302 0", "https://blog.example.com/", kMoz) +
            L("3.3.3.3", "14/Oct/2025:11:03:00 +0300", "GET /a HTTP/1.1", "- -", "-", kMoz) +
            L("9.9.9.9", "14/Oct/2025:11:04:00 +0300", "GET /b HTTP/1.1", "500 7", "-", "") +
            L("9.9.9.9", "14/Oct/2025:11:05:00 +0300", "GET /b HTTP/1.1", "200 8", "http://x.org/", "-") +
            L("8.8.8.8", "14/Oct/2025:11:06:00 +0300", "GET / HTTP/1.1", "200 1000", "-",
              "Mozilla/5.0 (compatible; GoogleBot/2.1)") +
            L("4.4.4.4", "13/Oct/2025:09:00:00 +0300", "GET /a HTTP/1.1", "200 20", "https://search.test/?q=1", kMoz) +
            L("4.4.4.4", "13/Oct/2025:09:01:00 +0300", "GET /eski HTTP/1.1", "503 30", "-", kMoz) +
            "not a log line\n\n" +
            "4.4.4.4 - - [31/Sep/2025:09:01:00 +0300] \"GET /x HTTP/1.1\" 200 1 \"-\" \"m\"\n",
        s);
  // 23:30 +0000 on the 13th is 02:30 on the 14th in local time. A one-day report must therefore
  // open this rotated file too: 40 of that day's 1520 bytes come from here.
  t.yaz("example.com.access.log.1",
        L("5.5.5.5", "13/Oct/2025:23:30:00 +0000", "GET /gece HTTP/1.1", "200 40", "-", kMoz) +
            L("5.5.5.5", "12/Oct/2025:12:00:00 +0300", "POST /form HTTP/1.1", "201 60", "-", kMoz) +
            L("6.6.6.6", "05/Oct/2025:12:00:00 +0300", "GET /a HTTP/1.1", "200 70", "-", "curl/8.0") +
            L("6.6.6.6", "05/Oct/2025:12:00:00 +0300", "GET /c HTTP/1.1", "200 70", "-", kMoz) +
            L("7.7.7.7", "20/Sep/2025:12:00:00 +0300", "GET /a HTTP/1.1", "200 99", "-", kMoz),
        s - 6 * 3600);  // rotated at 06:00 local, after the line of 02:30
  // The reader has to go on past the end of the first gzip member: the 11 bytes of the 3rd are in
  // one member and the 24 bytes of the 9th in the next. The last line ends in a carriage return
  // and line feed and must still parse.
  gzYaz(t.k, "nginx/example.com.access.log.2.gz",
        {L("7.7.7.7", "03/Oct/2025:08:00:00 +0300", "GET /c HTTP/1.1", "200 11", "-", kMoz),
         L("7.7.7.7", "09/Oct/2025:08:00:00 +0300", "GET /d HTTP/1.1", "200 12", "-", kMoz) +
             "7.7.7.7 - - [09/Oct/2025:09:00:00 +0300] \"GET /d HTTP/1.1\" 200 12 \"-\" \"m\"\r\n"});
  zamanKoy(t.k.yol() + "/nginx/example.com.access.log.2.gz", s - 2 * 86400);
  // Plain text under a .gz name, with a time inside the longer windows. It must add nothing and
  // must not stop the report.
  t.yaz("example.com.access.log.3.gz", "bu gzip değil\n", s - 3 * 86400);
  gzYaz(t.k, "nginx/example.com.access.log.5.gz",
        {L("7.7.7.7", "14/Oct/2025:08:00:00 +0300", "GET /eskidosya HTTP/1.1", "200 1", "-", kMoz)});
  // The line inside is dated today but the file's time is in September. If the file were opened,
  // /eskidosya would appear among the pages.
  zamanKoy(t.k.yol() + "/nginx/example.com.access.log.5.gz", utc(2025, 9, 1, 0, 0));
  t.yaz("blog.example.com.access.log",
        L("1.1.1.1", "14/Oct/2025:12:00:00 +0300", "GET /blog HTTP/1.1", "200 300", "https://www.Search.test:443/", kMoz),
        s);
  // 5000 bytes is more than the whole expected day, so a single wrongly matched log shows at once
  // in the totals.
  const std::string baska =
      L("10.0.0.1", "14/Oct/2025:10:00:00 +0300", "GET /baska HTTP/1.1", "200 5000", "-", kMoz);
  t.yaz("shop.example.com.access.log", baska, s);
  t.yaz("x.shop.example.com.access.log", baska, s);
  t.yaz("otherexample.com.access.log", baska, s);
  t.yaz("example.com.error.log", baska, s);
}

metin::json sonucJSON(const ajanproto::Istatistik& r) {
  metin::json j;
  ajanproto::to_json(j, r);
  return j;
}

std::string gunler(std::initializer_list<std::tuple<const char*, int, int, int, int>> g) {
  std::string s = "[";
  for (auto& [gun, istek, ziy, bayt, hata] : g) {
    // The text starts as one bracket, so a length above 1 means an entry is already there and a
    // comma is due.
    if (s.size() > 1) s += ",";
    s += std::string("{\"gun\":\"") + gun + "\",\"istek\":" + std::to_string(istek) +
         ",\"ziyaretci\":" + std::to_string(ziy) + ",\"bayt\":" + std::to_string(bayt) +
         ",\"hata\":" + std::to_string(hata) + "}";
  }
  return s + "]";
}

TEST(SiteStats, GoldenBirYediOnDortGun) {
  // In a POSIX zone string the number is what is added to local time to reach UTC, so -3 means
  // three hours east.
  YerelSaat tz("<+03>-3");
  Kurulum t;
  goldenLoglar(t);

  const std::string bugun = gunler({{"2025-10-14", 11, 4, 1520, 1}});
  // The window includes today, so seven days begin on the 8th. Days without traffic are still
  // listed, with zeros.
  const std::string yedi = gunler({{"2025-10-08", 0, 0, 0, 0},
                                   {"2025-10-09", 2, 1, 24, 0},
                                   {"2025-10-10", 0, 0, 0, 0},
                                   {"2025-10-11", 0, 0, 0, 0},
                                   {"2025-10-12", 1, 1, 60, 0},
                                   {"2025-10-13", 2, 1, 50, 1},
                                   {"2025-10-14", 11, 4, 1520, 1}});
  // Fourteen days begin on 1 October, which leaves out the line of 20 September although it sits
  // in a file that is read. On the 5th the curl request adds 70 bytes but no visitor.
  const std::string ondort = gunler({{"2025-10-01", 0, 0, 0, 0},
                                     {"2025-10-02", 0, 0, 0, 0},
                                     {"2025-10-03", 1, 1, 11, 0},
                                     {"2025-10-04", 0, 0, 0, 0},
                                     {"2025-10-05", 2, 1, 140, 0},
                                     {"2025-10-06", 0, 0, 0, 0},
                                     {"2025-10-07", 0, 0, 0, 0},
                                     {"2025-10-08", 0, 0, 0, 0},
                                     {"2025-10-09", 2, 1, 24, 0},
                                     {"2025-10-10", 0, 0, 0, 0},
                                     {"2025-10-11", 0, 0, 0, 0},
                                     {"2025-10-12", 1, 1, 60, 0},
                                     {"2025-10-13", 2, 1, 50, 1},
                                     {"2025-10-14", 11, 4, 1520, 1}});
  // In the one-day row the status classes add up to 10 of 11 requests, because the line with "- -"
  // has no class, yet its page /a counts. Pages leave out static paths, bots and answers of 400
  // and above. Sources leave out bots and the site's own names, but a static request still counts:
  // other.com reaches 2 through /style.CSS.
  struct Durum {
    int gun;
    std::string beklenen;
  } durumlar[] = {
      {1, R"({"gunler":)" + bugun + R"(,
        "sayfalar":[{"ad":"/a","sayi":1},{"ad":"/blog","sayi":1},{"ad":"/eski","sayi":1},{"ad":"/gece","sayi":1},{"ad":"/iletisim","sayi":1}],
        "kaynaklar":[{"ad":"other.com","sayi":2},{"ad":"search.test","sayi":1}],
        "durumlar":{"2xx":7,"3xx":1,"4xx":1,"5xx":1},"botlar":3})"},
      {7, R"({"gunler":)" + yedi + R"(,
        "sayfalar":[{"ad":"/a","sayi":2},{"ad":"/d","sayi":2},{"ad":"/blog","sayi":1},{"ad":"/eski","sayi":1},{"ad":"/form","sayi":1},{"ad":"/gece","sayi":1},{"ad":"/iletisim","sayi":1}],
        "kaynaklar":[{"ad":"other.com","sayi":2},{"ad":"search.test","sayi":2}],
        "durumlar":{"2xx":11,"3xx":1,"4xx":1,"5xx":2},"botlar":3})"},
      {14, R"({"gunler":)" + ondort + R"(,
        "sayfalar":[{"ad":"/a","sayi":2},{"ad":"/c","sayi":2},{"ad":"/d","sayi":2},{"ad":"/blog","sayi":1},{"ad":"/eski","sayi":1},{"ad":"/form","sayi":1},{"ad":"/gece","sayi":1},{"ad":"/iletisim","sayi":1}],
        "kaynaklar":[{"ad":"other.com","sayi":2},{"ad":"search.test","sayi":2}],
        "durumlar":{"2xx":14,"3xx":1,"4xx":1,"5xx":2},"botlar":4})"},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.gun);
    EXPECT_EQ(sonucJSON(ajan::siteStats("example.com", d.gun, t.simdi, t.yer)), metin::json::parse(d.beklenen));
  }
  // The values just outside both ends of the range must be refused with an exception, not clamped.
  for (int gun : {0, 15, -1}) {
    try {
      ajan::siteStats("example.com", gun, t.simdi, t.yer);
      ADD_FAILURE() << gun;
    } catch (const metin::Hata& e) {
      EXPECT_STREQ(e.what(), "gün sayısı 1-14 arasında olmalı");
    }
  }
}

// A site without logs is not an error: the requested days are present with zeros, and the status
// classes are an empty object because a class appears only once it has been seen.
TEST(SiteStats, KayitsizSiteSifirlar) {
  YerelSaat tz("<+03>-3");
  Kurulum t;
  auto r = ajan::siteStats("example.com", 2, t.simdi, t.yer);
  EXPECT_EQ(sonucJSON(r), metin::json::parse(R"({"gunler":)" +
                                             gunler({{"2025-10-13", 0, 0, 0, 0}, {"2025-10-14", 0, 0, 0, 0}}) +
                                             R"(,"sayfalar":[],"kaynaklar":[],"durumlar":{},"botlar":0})"));
}

TEST(SiteLogs, KendiAltAlanVeBaskaSite) {
  Kurulum t;
  for (const char* ad : {"example.com.access.log", "example.com.access.log.2.gz", "example.com.access.log.1",
                         "blog.example.com.access.log", "a.blog.example.com.access.log.1",
                         "shop.example.com.access.log", "x.shop.example.com.access.log.1",
                         "myshop.example.com.access.log", "otherexample.com.access.log", "example.com.error.log"})
    t.yaz(ad, "", t.simdi);
  // The site's own logs come first and the subdomains' follow, each group in name order and not in
  // the order of creation. myshop.example.com belongs here because it merely ends in the letters
  // of shop.example.com, with no dot before them.
  std::vector<std::string> beklenen;
  for (const char* ad : {"example.com.access.log", "example.com.access.log.1", "example.com.access.log.2.gz",
                         "a.blog.example.com.access.log.1", "blog.example.com.access.log",
                         "myshop.example.com.access.log"})
    beklenen.push_back(t.yer.logDir + "/" + ad);
  EXPECT_EQ(ajan::siteLogs("example.com", t.yer), beklenen);
  // A missing log folder gives an empty list and no exception.
  t.yer.logDir = t.k.yol() + "/yok";
  EXPECT_TRUE(ajan::siteLogs("example.com", t.yer).empty());
}

TEST(SiteStats, UzunSatirYalnizKendiDosyasiniBitirir) {
  YerelSaat tz("<+03>-3");
  Kurulum t;
  // Each line's size is a different power of two, so the byte total alone tells which lines were
  // counted.
  auto satir = [](const char* yol, int bayt) {
    return L("1.1.1.1", "14/Oct/2025:10:00:00 +0300", std::string("GET ") + yol + " HTTP/1.1",
             "200 " + std::to_string(bayt), "-", kMoz);
  };
  // The longest allowed line (its line feed fills the 1 MiB) still counts.
  std::string sinirda = satir("/sinir", 2);
  // Two characters from the end is just before the closing quote and the line feed, so the padding
  // lengthens the agent and the line stays well formed.
  sinirda.insert(sinirda.size() - 2, std::string(ajan::kIstatistikSatirSiniri - sinirda.size(), 'x'));
  ASSERT_EQ(sinirda.size(), ajan::kIstatistikSatirSiniri);
  std::string uzun = satir("/uzun", 4);
  uzun.insert(uzun.size() - 2, std::string(ajan::kIstatistikSatirSiniri, 'x'));
  t.yaz("example.com.access.log", satir("/once", 1) + sinirda + uzun + satir("/sonra", 8), t.simdi);
  t.yaz("blog.example.com.access.log", satir("/alt", 16), t.simdi);
  auto r = ajan::siteStats("example.com", 1, t.simdi, t.yer);
  // 1 and 2 come before the overlong line and 16 from the other file. The overlong 4 is dropped,
  // and so is the 8 that follows it in the same file.
  EXPECT_EQ((*r.Gunler)[0].Bayt, 1 + 2 + 16);

  // The budget counts every line read, parsed or not, across files.
  struct {
    int64_t butce;
    // A budget of 2 is used up by /1 and the broken line, giving 1 byte. With 3 the line /2 is
    // reached, giving 3, and with 4 the subdomain's log adds its 16, giving 19.
    int64_t bayt;
  } butceler[] = {{1, 1}, {2, 1}, {3, 3}, {4, 19}};
  t.yaz("example.com.access.log", satir("/1", 1) + "bozuk\n" + satir("/2", 2), t.simdi);
  for (auto& b : butceler) {
    SCOPED_TRACE(b.butce);
    t.yer.satirButcesi = b.butce;
    EXPECT_EQ((*ajan::siteStats("example.com", 1, t.simdi, t.yer).Gunler)[0].Bayt, b.bayt);
  }
}

// Accepted rows show what is tolerated: a one-digit hour, a request of "-" with an empty path,
// numbers that do not parse read as 0, and text after the agent. An impossible date, an unknown
// month, hour 24, a missing zone or a missing field refuses the whole line.
TEST(ParseLogLine, Alanlar) {
  struct {
    std::string satir;
    bool ok;
    std::string path, ref, ua;
    // Expected times are in UTC: 13:55:36 +0300 is 10:55:36, and 13:55:36 -0130 is 15:25:36. The
    // seconds are added by hand because utc takes none.
    int64_t status, size, zaman;
  } durumlar[] = {
      {R"(1.2.3.4 - u [10/Oct/2025:13:55:36 +0300] "GET /a/b?c=d HTTP/1.1" 200 512 "http://r/" "UA x")", true, "/a/b",
       "http://r/", "UA x", 200, 512, utc(2025, 10, 10, 10, 55) + 36},
      {R"(::1 - - [10/Oct/2025:13:55:36 -0130] "-" 400 0 "-" "-")", true, "", "-", "-", 400, 0,
       utc(2025, 10, 10, 15, 25) + 36},
      {R"(1.2.3.4 - - [10/Oct/2025:3:55:36 +0000] "GET / HTTP/1.0" abc 12x "" "")", true, "/", "", "", 0, 0,
       utc(2025, 10, 10, 3, 55) + 36},
      {R"(1.2.3.4 - - [29/Feb/2024:00:00:00 +0000] "GET /" 200 1 "" "" extra "q")", true, "/", "", "", 200, 1,
       utc(2024, 2, 29, 0, 0)},
      {R"(1.2.3.4 - - [29/Feb/2025:00:00:00 +0000] "GET /" 200 1 "" "")", false},
      {R"(1.2.3.4 - - [10/Okt/2025:13:55:36 +0300] "GET /" 200 1 "" "")", false},
      {R"(1.2.3.4 - - [10/Oct/2025:24:00:00 +0300] "GET /" 200 1 "" "")", false},
      {R"(1.2.3.4 - - [10/Oct/2025:13:55:36] "GET /" 200 1 "" "")", false},
      {R"(1.2.3.4 - - ]10/Oct/2025:13:55:36 +0300[ "GET /" 200 1 "" "")", false},
      {R"(1.2.3.4 - - [10/Oct/2025:13:55:36 +0300] "GET /" 200 1 "")", false},
      {R"(1.2.3.4 - - [10/Oct/2025:13:55:36 +0300] "GET /" 200 "" "")", false},
      {"tek", false},
      {"", false},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.satir);
    ajan::logLine l;
    ASSERT_EQ(ajan::parseLogLine(d.satir, l), d.ok);
    // Nothing is expected of the fields after a refusal, so callers should not read them.
    if (!d.ok) continue;
    EXPECT_EQ(l.path, d.path);
    EXPECT_EQ(l.referer, d.ref);
    EXPECT_EQ(l.agent, d.ua);
    EXPECT_EQ(l.status, d.status);
    EXPECT_EQ(l.size, d.size);
    EXPECT_EQ(l.zaman, d.zaman);
  }
}

// The pairs mark the edges of each rule. An empty agent or "-" is a bot but "--" is not, and
// letter case does not matter. An extension counts only at the end of the path, so /a.css/ is a
// page. /wp-jsonx matches by its beginning while /wp-contentx does not.
TEST(Siniflar, BotStatikKaynak) {
  for (auto [ua, bot] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"-", true}, {"Mozilla/5.0 (compatible; BingBot)", true}, {"python-requests/2", true},
           {"Go-http-client/1.1", true}, {"HeadlessChrome", true}, {"UptimeMonitor", true},
           {"Mozilla/5.0 (X11)", false}, {"--", false}})
    EXPECT_EQ(ajan::isBot(ua), bot) << ua;
  for (auto [p, st] : std::vector<std::pair<std::string, bool>>{
           {"/style.CSS", true}, {"/a.woff2", true}, {"/a.WOFF", true}, {"/x.tar.zip", true},
           {"/WP-Content/x", true}, {"/wp-login.php", true}, {"/xmlrpc.php", true}, {"/wp-jsonx", true},
           {"/iletisim", false}, {"/css", false}, {"/a.css/", false}, {"/wp-contentx", false}, {"/", false}})
    EXPECT_EQ(ajan::isStatic(p), st) << p;
  for (auto [r, h] : std::vector<std::pair<std::string, std::string>>{
           {"https://WWW.Ornek.COM:8443/x?y", "ornek.com"}, {"http://ornek.com", "ornek.com"}, {"-", ""}, {"", ""},
           {"ornek.com/x", ""}, {"android-app://com.x/", "com.x"}, {"https://www./", ""}})
    EXPECT_EQ(ajan::refHost(r), h) << r;
}

TEST(TopN, EsitlerAdSirasinda) {
  std::map<std::string, int64_t> m = {{"/b", 2}, {"/a", 2}, {"/c", 5}, {"/d", 1}};
  auto v = ajan::topN(m, 3);
  // The cut comes after sorting by falling count and then by name, so /a precedes /b at 2 each and
  // /d drops out. A limit above the number of entries returns what there is.
  std::vector<ajanproto::Sayac> beklenen = {{"/c", 5}, {"/a", 2}, {"/b", 2}};
  EXPECT_EQ(v, beklenen);
  EXPECT_EQ(ajan::topN(m, 10).size(), 4u);
  EXPECT_TRUE(ajan::topN({}, 15).empty());
}

TEST(OpenLog, HasarliVeOzelDosyalar) {
  GeciciKlasor k;
  EXPECT_EQ(ajan::openLog(k.yol() + "/yok.log"), nullptr);
  EXPECT_EQ(ajan::openLog(k.Yaz("bos.gz", "")), nullptr);
  EXPECT_EQ(ajan::openLog(k.Yaz("kotu.gz", "xyz")), nullptr);
  std::string fifo = k.yol() + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test instead of failing it.
  EXPECT_EQ(ajan::openLog(fifo), nullptr);
  // A cut-off gzip gives what it holds before the cut.
  gzYaz(k, "tam.gz", {std::string(200000, 'a') + "\n"});
  std::string tam = ajantest::DosyaOku(k.yol() + "/tam.gz");
  std::string kesik = k.Yaz("kesik.gz", tam.substr(0, tam.size() / 2));
  auto s = ajan::openLog(kesik);
  ASSERT_NE(s, nullptr);
  std::string hepsi;
  char buf[4096];
  ssize_t n;
  while ((n = s->oku(buf, sizeof buf)) > 0) hepsi.append(buf, size_t(n));
  // The full content is 200001 bytes with its only line feed at the end. The cut stream must give
  // fewer, and nothing but the letter a, so no damaged bytes are passed on.
  EXPECT_LT(hepsi.size(), 200001u);
  EXPECT_EQ(hepsi.find_first_not_of('a'), std::string::npos);
}

}  // namespace
