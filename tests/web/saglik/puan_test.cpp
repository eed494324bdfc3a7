// Scores, grades and the checks that are plain functions of their inputs.
#include <gtest/gtest.h>

#include <ctime>

#include "web/dns/dns.h"
#include "web/posta/dns_kayit.h"
#include "web/sablon_fonk.h"
#include "web/saglik/saglik.h"

namespace web {
namespace {

// timegm reads the fields as UTC, so the results do not depend on the machine's time zone. Years
// count from 1900 and months from 0: March 2026 becomes tm_year 126 and tm_mon 2.
int64_t UTC(int y, int mo, int d, int h = 0, int mi = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return int64_t(::timegm(&t));
}

// Gives one check per table entry, in table order, all with the same state. Tests rely on that
// order when they change l[0] to l[3] by index.
std::vector<saglikDenetim> Hepsi(const std::string& durum) {
  std::vector<saglikDenetim> l;
  for (auto& t : saglikTurleri()) l.push_back({t.Kod, durum, ""});
  return l;
}

// The weights must add up to 100, because the expected scores in the tests below are worked out
// from 200 points, two for each unit of weight.
TEST(SaglikNot, TheTableOfChecks) {
  int64_t toplam = 0;
  for (auto& t : saglikTurleri()) toplam += t.Agirlik;
  EXPECT_EQ(toplam, 100);
  EXPECT_EQ(saglikTurleri().front().Kod, std::string("ssl"));
  EXPECT_EQ(saglikTurleri().back().Kod, std::string("disk"));
}

TEST(SaglikNot, EachFailureCostsItsWeightAndEachWarningHalf) {
  auto ok = notHesapla(Hepsi("ok"));
  EXPECT_EQ(ok.Puan, 100);
  EXPECT_EQ(ok.Not, "A");
  for (auto& t : saglikTurleri()) {
    // An unknown result ("bilinmeyen") is expected to cost the full weight, just like a failure;
    // only a warning keeps half.
    for (const char* durum : {"hata", "uyari", "bilinmeyen"}) {
      auto l = Hepsi("ok");
      for (auto& d : l)
        if (d.Kod == t.Kod) d.Durum = durum;
      // Points of 200; a warning keeps half of the weight (halves round up).
      int64_t kayip = std::string(durum) == "uyari" ? t.Agirlik : 2 * t.Agirlik;
      // Adding 100, half of the divisor, rounds halves up in integer division. A disk warning
      // loses 5 points: (195 * 100 + 100) / 200 = 98, from 97.5. An ssl failure loses 40: 16100 /
      // 200 = 80, from exactly 80.
      int64_t beklenen = ((200 - kayip) * 100 + 100) / 200;
      EXPECT_EQ(notHesapla(l).Puan, beklenen) << t.Kod << " " << durum;
    }
  }
  auto l = Hepsi("ok");
  l[0].Durum = "hata";  // ssl
  EXPECT_EQ(notHesapla(l).Puan, 80);
  EXPECT_EQ(notHesapla(l).Not, "B");
}

TEST(SaglikNot, ChecksThatDoNotApplyAndUnknownCodes) {
  auto l = Hepsi("ok");
  // A check that does not apply leaves both the earned points and the total, so it neither helps
  // nor harms the score.
  l[3].Durum = "yok";  // wp: total 170, all earned
  EXPECT_EQ(notHesapla(l).Puan, 100);
  // With every check out of the total there is nothing to divide by. The result is 0 points with
  // the grade "-", which keeps "nothing to judge" apart from a real F.
  auto y = notHesapla(Hepsi("yok"));
  EXPECT_EQ(y.Puan, 0);
  EXPECT_EQ(y.Not, "-");
  EXPECT_EQ(notHesapla({}).Not, "-");
  // A code the table does not know weighs nothing.
  EXPECT_EQ(notHesapla({{"baska", "hata", ""}}).Not, "-");
  // Added to a full list, the unknown code must not enlarge the total either, or its failure would
  // pull the score below 100.
  auto k = Hepsi("ok");
  k.push_back({"baska", "hata", ""});
  EXPECT_EQ(notHesapla(k).Puan, 100);
}

TEST(SaglikNot, HalvesRoundUpAndGradeBoundaries) {
  // ssl and yedek warnings, php failure: 135 of 200 = 67.5 -> 68, D.
  auto l = Hepsi("ok");
  l[0].Durum = "uyari";
  l[1].Durum = "uyari";
  l[2].Durum = "hata";
  EXPECT_EQ(notHesapla(l).Puan, 68);
  EXPECT_EQ(notHesapla(l).Not, "D");
  // Just on and just below each grade boundary.
  struct Durum {
    std::vector<std::pair<std::string, std::string>> degisen;
    int64_t puan;
    const char* notu;
  };
  // The rows come in pairs around a boundary: the first lands on 90, 80, 70 or 60, and the second
  // adds a disk warning, which costs 5 of 200 points. So 80 becomes 77.5, rounds to 78 and drops
  // from B to C.
  const Durum tablo[] = {
      {{{"posta", "hata"}}, 90, "A"},                                   // 180/200
      {{{"posta", "hata"}, {"disk", "uyari"}}, 88, "B"},                // 175/200 = 87.5 -> 88
      {{{"ssl", "hata"}}, 80, "B"},                                     // 160/200
      {{{"ssl", "hata"}, {"disk", "uyari"}}, 78, "C"},                  // 155/200 = 77.5 -> 78
      {{{"ssl", "hata"}, {"posta", "hata"}}, 70, "C"},                  // 140/200
      {{{"ssl", "hata"}, {"posta", "hata"}, {"disk", "uyari"}}, 68, "D"},  // 135/200
      {{{"ssl", "hata"}, {"posta", "hata"}, {"hiz", "hata"}}, 60, "D"},    // 120/200
      {{{"ssl", "hata"}, {"posta", "hata"}, {"hiz", "hata"}, {"disk", "uyari"}}, 58, "F"},
  };
  for (auto& d : tablo) {
    auto r = Hepsi("ok");
    for (auto& [kod, durum] : d.degisen)
      for (auto& x : r)
        if (x.Kod == kod) x.Durum = durum;
    auto n = notHesapla(r);
    EXPECT_EQ(n.Puan, d.puan) << d.notu;
    EXPECT_EQ(n.Not, d.notu) << d.puan;
  }
  // Exactly on each boundary: n of 10 equal checks passing.
  auto tek = [](int64_t ok, int64_t toplam) {
    std::vector<saglikDenetim> l;
    for (int64_t i = 0; i < ok; ++i) l.push_back({"disk", "ok", ""});
    for (int64_t i = ok; i < toplam; ++i) l.push_back({"disk", "hata", ""});
    return notHesapla(l);
  };
  EXPECT_EQ(tek(9, 10).Not, "A");
  EXPECT_EQ(tek(8, 10).Not, "B");
  EXPECT_EQ(tek(7, 10).Not, "C");
  EXPECT_EQ(tek(6, 10).Not, "D");
  EXPECT_EQ(tek(5, 10).Not, "F");
  // A score of 0 with checks that do apply is an F, not the "-" of an empty total.
  EXPECT_EQ(tek(0, 10).Not, "F");
  EXPECT_EQ(tek(0, 10).Puan, 0);
}

// The end of support is compared in seconds: at 00:00:00 on the last day the answer is still a
// warning, one second later a failure. The warning starts once the end lies less than six calendar
// months ahead. For 8.1 on 1 July 2025, six months on is 1 January 2026, past 31 December 2025.
// The rows also cover different Turkish suffixes after versions and years, such as 2025'te,
// 2022'de and 2026'da, so the texts are compared in full.
TEST(SaglikPHP, SupportEndsAtMidnightUTCOfItsLastDay) {
  struct {
    const char* surum;
    int64_t simdi;
    const char* durum;
    const char* mesaj;
  } tablo[] = {
      {"8.1", UTC(2025, 7, 1), "uyari",
       "PHP 8.1'in güvenlik desteği 12.2025'te bitiyor. Yeni sürüme geçmeyi planlayın."},
      {"8.1", UTC(2026, 1, 5), "hata", "PHP 8.1 artık güvenlik güncellemesi almıyor (12.2025'te bitti). Yeni sürüme geçin."},
      {"8.1", UTC(2025, 12, 31, 0, 0) + 1, "hata",
       "PHP 8.1 artık güvenlik güncellemesi almıyor (12.2025'te bitti). Yeni sürüme geçin."},
      {"8.1", UTC(2025, 12, 31, 0, 0), "uyari",
       "PHP 8.1'in güvenlik desteği 12.2025'te bitiyor. Yeni sürüme geçmeyi planlayın."},
      {"8.3", UTC(2025, 7, 1), "ok", "PHP 8.3 destekleniyor (12.2027'ye kadar)."},
      {"7.4", UTC(2025, 7, 1), "hata",
       "PHP 7.4 artık güvenlik güncellemesi almıyor (11.2022'de bitti). Yeni sürüme geçin."},
      {"5.6", UTC(2025, 7, 1), "uyari", "PHP 5.6 için destek bilgisi yok."},
      // Six calendar months: 30.06 + 6 months is 30.12, not yet past 31.12.
      {"8.2", UTC(2026, 6, 30), "ok", "PHP 8.2 destekleniyor (12.2026'ya kadar)."},
      {"8.2", UTC(2026, 7, 1), "uyari",
       "PHP 8.2'nin güvenlik desteği 12.2026'da bitiyor. Yeni sürüme geçmeyi planlayın."},
  };
  for (auto& t : tablo) {
    // A version missing from the support table, 5.6 here, gives a warning and not a failure,
    // although it is older than the failing 7.4.
    auto d = phpDenetim(t.surum, t.simdi);
    EXPECT_EQ(d.Kod, "php");
    EXPECT_EQ(d.Durum, t.durum) << t.surum << " " << t.simdi;
    EXPECT_EQ(d.Mesaj, t.mesaj);
  }
}

TEST(SaglikSSL, CertificateStates) {
  siteRow site;
  site.ID = 3;
  site.Domain = "ornek.test";
  int64_t simdi = UTC(2026, 3, 1, 12);
  // Builds an environment whose only certificate is filed under the site's own domain. bitis is an
  // absolute time in Unix seconds, so the rows write it as an offset from simdi.
  auto sertifika = [&](std::vector<std::string> adlar, int64_t bitis, std::string veren = "Test CA") {
    saglikOrtam o;
    o.Simdi = simdi;
    // The map has to be assigned before it is dereferenced below; an environment that leaves SSL
    // unset stands for a site without a certificate.
    o.SSL = std::map<std::string, ajanproto::SSLBilgi>{};
    ajanproto::SSLBilgi b;
    b.Adlar = adlar;
    b.Bitis = bitis;
    b.Veren = veren;
    (*o.SSL)[site.Domain] = b;
    return o;
  };
  saglikOrtam yok;
  yok.Simdi = simdi;
  EXPECT_EQ(sslDenetim({}, yok, site).Mesaj, "Sertifika yok; site https ile açılmıyor.");
  EXPECT_EQ(sslDenetim({}, yok, site).Durum, "hata");
  // Covers the bare domain and its www name, the two names needed when a site has no extra labels.
  auto iki = std::vector<std::string>{"ornek.test", "www.ornek.test"};
  // The rows fix how problems are ranked. A missing main domain is a failure, while a missing www
  // or subdomain is only a warning that lists the full names. Days left are truncated toward zero:
  // 23 hours past the end gives 0 and still warns, two days past gives -2 and fails.
  struct {
    saglikOrtam o;
    std::vector<std::string> etiket;
    const char* durum;
    const char* mesaj;
  } tablo[] = {
      {sertifika(iki, simdi + 60 * 86400), {}, "ok", "Geçerli, 60 gün sonra bitiyor (kendiliğinden yenilenir)."},
      // Ended 23 hours ago: still 0 days, the 14-day warning.
      {sertifika(iki, simdi - 23 * 3600), {}, "uyari", "Sertifika 0 gün sonra bitiyor ve yenilenmedi."},
      {sertifika(iki, simdi - 2 * 86400), {}, "hata", "Sertifikanın süresi dolmuş."},
      {sertifika(iki, simdi + 10 * 86400), {}, "uyari", "Sertifika 10 gün sonra bitiyor ve yenilenmedi."},
      {sertifika(iki, simdi + 60 * 86400, "(STAGING) Fake LE"), {}, "uyari",
       "Deneme (staging) sertifikası; tarayıcılar güvenmez."},
      {sertifika({"ornek.test"}, simdi + 60 * 86400), {}, "uyari", "Sertifikada olmayan adlar: www.ornek.test."},
      {sertifika(iki, simdi + 60 * 86400), {"blog", "shop"}, "uyari",
       "Sertifikada olmayan adlar: blog.ornek.test, shop.ornek.test."},
      {sertifika({"www.ornek.test"}, simdi + 60 * 86400), {}, "hata", "ornek.test sertifikada yok."},
  };
  for (auto& t : tablo) {
    auto d = sslDenetim(t.etiket, t.o, site);
    EXPECT_EQ(d.Durum, t.durum) << t.mesaj;
    EXPECT_EQ(d.Mesaj, t.mesaj);
  }
}

TEST(SaglikYedek, AgeOfTheLatestSnapshot) {
  int64_t simdi = UTC(2026, 3, 10, 12);
  // Takes snapshot ages in hours, counted back from simdi; an empty list means the site has no
  // snapshot of its own.
  auto ortam = [&](std::vector<int64_t> yaslar, bool kurulu = true) {
    saglikOrtam o;
    o.Simdi = simdi;
    ajanproto::YedekInfo y;
    y.Kurulu = kurulu;
    for (auto saat : yaslar) {
      ajanproto::Anlik a;
      a.Site = "ornek.test";
      a.Zaman = simdi - saat * 3600;
      y.Anliklar.push_back(a);
    }
    // Every environment also holds a brand-new snapshot of another site. If the check did not
    // filter by site name, the empty list below would pass as backed up, and the old ages would
    // look fresh.
    ajanproto::Anlik baska;
    baska.Site = "baska.test";
    baska.Zaman = simdi;
    y.Anliklar.push_back(baska);
    o.Yedek = y;
    return o;
  };
  saglikOrtam yok;
  EXPECT_EQ(yedekDenetim("ornek.test", yok).Durum, "yok");
  EXPECT_EQ(yedekDenetim("ornek.test", yok).Mesaj, "Yedek bilgisi alınamadı.");
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({}, false)).Mesaj, "Yedekleme bu sunucuda kurulu değil.");
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({})).Mesaj, "Bu sitenin hiç yedeği yok.");
  // The most recent snapshot decides, so the one of 100 hours does no harm beside one of 25.
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({25, 100})).Durum, "ok");
  // The expected date comes from tarih itself, so this checks which moment is shown without fixing
  // the date format here.
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({25})).Mesaj, "Son yedek " + tarih(simdi - 25 * 3600) + ".");
  // An age of 26 hours is still fine, which gives a daily backup two hours of slack. The next
  // cases warn at 30 and still at 72 hours, and fail at 80, reported as 3 whole days (80 / 24,
  // rounded down).
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({26})).Durum, "ok");
  auto otuz = yedekDenetim("ornek.test", ortam({30}));
  EXPECT_EQ(otuz.Durum, "uyari");
  EXPECT_EQ(otuz.Mesaj, "Son yedek bir günden eski (" + tarih(simdi - 30 * 3600) + ").");
  EXPECT_EQ(yedekDenetim("ornek.test", ortam({72})).Durum, "uyari");
  auto seksen = yedekDenetim("ornek.test", ortam({80}));
  EXPECT_EQ(seksen.Durum, "hata");
  EXPECT_EQ(seksen.Mesaj, "Son yedek 3 gün önce alınmış.");
}

TEST(SaglikDisk, Thresholds) {
  // One binary gigabyte. The 64-bit type matters, since 5 * G and 15 * G do not fit in 32 bits.
  const int64_t G = int64_t(1) << 30;
  // Both limits belong to the worse side: exactly 5 GB already warns and exactly 15 GB already
  // fails, while 4.99 GB is still fine.
  EXPECT_EQ(diskDenetim(5 * G).Durum, "uyari");
  EXPECT_EQ(diskDenetim(5 * G).Mesaj, "Site 5.0 GB yer kaplıyor.");
  EXPECT_EQ(diskDenetim(int64_t(4.99 * double(G))).Durum, "ok");
  EXPECT_EQ(diskDenetim(0).Durum, "ok");
  EXPECT_EQ(diskDenetim(15 * G).Durum, "hata");
  EXPECT_EQ(diskDenetim(15 * G).Mesaj, "Site 15.0 GB yer kaplıyor; eski yedekleri ve gereksiz dosyaları temizleyin.");
}

// Here the limits belong to the better side: 800 ms is still ok and 2000 ms still a warning. 2001
// ms fails and is shown as 2.0 seconds, because the text keeps one decimal. The status code can
// outweigh a good time: a 404 in 120 ms warns and a 502 in 5 ms fails. A redirect is judged by its
// time, so the 301 fails for its 3000 ms.
TEST(SaglikAnaSayfa, SpeedTable) {
  struct {
    int64_t durum, ms;
    const char* sonuc;
    const char* mesaj;
  } tablo[] = {
      {200, 120, "ok", "Ana sayfa 120 ms'de yanıt veriyor."},
      {200, 800, "ok", "Ana sayfa 800 ms'de yanıt veriyor."},
      {200, 900, "uyari", "Ana sayfa yavaş: 900 ms (800 ms altı önerilir)."},
      {200, 2000, "uyari", "Ana sayfa yavaş: 2000 ms (800 ms altı önerilir)."},
      {200, 2001, "hata", "Ana sayfa çok yavaş: 2.0 saniye."},
      {404, 120, "uyari", "Ana sayfa 404 döndürüyor (120 ms)."},
      {502, 5, "hata", "Ana sayfa 502 hatası veriyor."},
      {301, 3000, "hata", "Ana sayfa çok yavaş: 3.0 saniye."},
  };
  for (auto& t : tablo) {
    auto d = hizDenetim(t.durum, t.ms);
    EXPECT_EQ(d.Durum, t.sonuc) << t.durum << " " << t.ms;
    EXPECT_EQ(d.Mesaj, t.mesaj);
  }
}

TEST(SaglikAnaSayfa, HeaderTable) {
  // Header names are given in lower case, as the check looks them up; the messages print them in
  // their usual spelling.
  auto cevap = [](std::string sema, std::map<std::string, std::string> b) {
    yoklamaCevap c;
    c.Durum = 200;
    c.Sema = sema;
    c.Basliklar = b;
    return c;
  };
  std::map<std::string, std::string> tam = {{"x-content-type-options", "nosniff"},
                                            {"x-frame-options", "DENY"},
                                            {"referrer-policy", "same-origin"},
                                            {"strict-transport-security", "max-age=1"}};
  EXPECT_EQ(baslikDenetim(cevap("https", tam), false).Mesaj, "Tarayıcı güvenlik başlıkları tam.");
  // The spaces and mixed case are deliberate: the value must still count as nosniff, so this
  // header may not show up among the missing ones.
  auto yalniz = std::map<std::string, std::string>{{"x-content-type-options", " NoSniff "}};
  auto http = baslikDenetim(cevap("http", yalniz), false);
  EXPECT_EQ(http.Durum, "uyari");
  EXPECT_EQ(http.Mesaj, "Eksik: X-Frame-Options, Referrer-Policy.");
  // The same headers over https lack one more, because HSTS is only asked for there. Two missing
  // headers warn, three fail.
  auto https = baslikDenetim(cevap("https", yalniz), false);
  EXPECT_EQ(https.Durum, "hata");
  EXPECT_EQ(https.Mesaj, "Eksik: X-Frame-Options, Referrer-Policy, HSTS.");
  // With true as the second argument the same three missing headers only warn, and the text gains
  // a note on why they may be absent.
  auto panel = baslikDenetim(cevap("https", yalniz), true);
  EXPECT_EQ(panel.Durum, "uyari");
  EXPECT_EQ(panel.Mesaj,
            "Eksik: X-Frame-Options, Referrer-Policy, HSTS (panel başlıkları ekliyor; site uygulaması bazılarını "
            "eziyor olabilir).");
  // A frame-ancestors rule inside the content security policy stands in for X-Frame-Options, so
  // nothing is missing here. HSTS is not asked for because the scheme is http.
  auto csp = cevap("http", {{"x-content-type-options", "nosniff"},
                            {"content-security-policy", "default-src 'self'; frame-ancestors 'none'"},
                            {"referrer-policy", "no-referrer"}});
  EXPECT_EQ(baslikDenetim(csp, false).Durum, "ok");
  EXPECT_EQ(baslikDenetim(cevap("http", {}), false).Mesaj,
            "Eksik: X-Content-Type-Options, X-Frame-Options, Referrer-Policy.");
}

TEST(SaglikAnaSayfa, ShortErrorsAndAddresses) {
  // The long error is cut down to the reason after the colon. When the flag is true the text is
  // ignored and a timeout is reported; a text without a colon stays whole.
  EXPECT_EQ(kisaHata({"Failed to connect to a port 1 after 0 ms: Connection refused", false}), "Connection refused");
  EXPECT_EQ(kisaHata({"herhangi: bir: şey", true}), "zaman aşımı");
  EXPECT_EQ(kisaHata({"tek parça", false}), "tek parça");
  // Ports that were never set and the default ports 80 and 443 both give an address without a
  // port. Any other port is written out, taken from the field that matches the scheme.
  saglikOrtam o;
  EXPECT_EQ(anaSayfaAdresi("a.test", false, o), "http://a.test/");
  EXPECT_EQ(anaSayfaAdresi("a.test", true, o), "https://a.test/");
  o.HTTPPort = 80;
  o.HTTPSPort = 443;
  EXPECT_EQ(anaSayfaAdresi("a.test", true, o), "https://a.test/");
  o.HTTPPort = 8080;
  o.HTTPSPort = 8443;
  EXPECT_EQ(anaSayfaAdresi("a.test", false, o), "http://a.test:8080/");
  EXPECT_EQ(anaSayfaAdresi("a.test", true, o), "https://a.test:8443/");
}

TEST(SaglikWP, VersionsAndPlugins) {
  EXPECT_EQ(surumParca("6.4.3"), (std::vector<int64_t>{6, 4, 3}));
  // Parsing stops at the first part that is not a plain number and keeps what came before it:
  // "5-RC1" is dropped and only 6 remains. A number too large for 64 bits stops it in the same
  // way, so the overlong case gives an empty list.
  EXPECT_EQ(surumParca("6.5-RC1"), (std::vector<int64_t>{6}));
  EXPECT_EQ(surumParca("v6.5"), (std::vector<int64_t>{6, 5}));
  EXPECT_EQ(surumParca(""), (std::vector<int64_t>{}));
  EXPECT_EQ(surumParca("99999999999999999999999.1"), (std::vector<int64_t>{}));

  ajanproto::WPBilgi wp;
  wp.Surum = "6.4.3";
  // Being behind in the second number (6.4 against 6.5) is a failure; being behind only in the
  // third (6.5 against 6.5.2) is a warning.
  EXPECT_EQ(wpSonuc(wp, "6.5.2", nullptr).Durum, "hata");
  EXPECT_EQ(wpSonuc(wp, "6.5.2", nullptr).Mesaj, "WordPress 6.4.3 (son sürüm 6.5.2).");
  wp.Surum = "6.5";
  EXPECT_EQ(wpSonuc(wp, "6.5.2", nullptr).Durum, "uyari");
  // An empty latest version means there is nothing to compare with, and the installed one then
  // counts as current.
  EXPECT_EQ(wpSonuc(wp, "", nullptr).Mesaj, "WordPress 6.5 ve 0 eklenti güncel.");
  wp.Surum = "6.5.2";
  wp.Eklentiler = {{"a/a.php", "Alfa", "1.0"}, {"b/b.php", "Beta", "2.0"}, {"c/c.php", "Gama", "3.0"},
                   {"d/d.php", "Delta", "4.0"}};
  wpGuncelleme g;
  // Updates are matched to plugins by file path, not by display name. Beta has no entry here, so
  // it is left out of the count and of the text.
  g.Yeni = {{"a/a.php", "1.1"}, {"c/c.php", "3.2"}, {"d/d.php", "5.0"}};
  auto uc = wpSonuc(wp, "6.5.2", &g);
  EXPECT_EQ(uc.Durum, "hata");
  EXPECT_EQ(uc.Mesaj, "3 eklentinin güncellemesi var: Alfa 1.0 → 1.1; Gama 3.0 → 3.2; Delta 4.0 → 5.0.");
  // A single outdated plugin only warns, whereas the three above fail.
  g.Yeni = {{"b/b.php", "2.1"}};
  EXPECT_EQ(wpSonuc(wp, "6.5.2", &g).Durum, "uyari");
  wp.Surum = "6.4.3";
  auto ikisi = wpSonuc(wp, "6.5.2", &g);
  EXPECT_EQ(ikisi.Durum, "hata");  // the core's failure stays
  EXPECT_EQ(ikisi.Mesaj, "WordPress 6.4.3 (son sürüm 6.5.2). 1 eklentinin güncellemesi var: Beta 2.0 → 2.1.");
  // A failed plugin lookup does not lower the state. It stays ok, and the text says that the
  // plugins could not be checked instead of calling them current.
  wpGuncelleme h;
  h.Hata = "zaman aşımı";
  wp.Surum = "6.5.2";
  auto denetlenemedi = wpSonuc(wp, "6.5.2", &h);
  EXPECT_EQ(denetlenemedi.Durum, "ok");
  EXPECT_EQ(denetlenemedi.Mesaj, "eklentiler denetlenemedi.");
  // An empty update list without an error means the lookup worked and found nothing, so all four
  // installed plugins are reported as current.
  wpGuncelleme bos;
  EXPECT_EQ(wpSonuc(wp, "6.5.2", &bos).Mesaj, "WordPress 6.5.2 ve 4 eklenti güncel.");
}

TEST(SaglikDuzelt, FixButtons) {
  siteRow site;
  site.ID = 12;
  site.Domain = "ornek.test";
  const std::string a = "https://ornek.test/";
  // There is no button when nothing needs fixing, when the check does not apply, or when the code
  // is unknown. The result must therefore be tested before it is dereferenced.
  EXPECT_FALSE(duzeltFor("ssl", "ok", "", site, a));
  EXPECT_FALSE(duzeltFor("ssl", "yok", "", site, a));
  EXPECT_FALSE(duzeltFor("bilinmeyen", "hata", "", site, a));
  auto wp = duzeltFor("wp", "uyari", "", site, a);
  ASSERT_TRUE(wp);
  EXPECT_EQ(wp->Adres, "https://ornek.test/wp-admin/update-core.php");
  EXPECT_TRUE(wp->Yeni);
  // The speed check has two targets: a server error or a page that did not open leads to the
  // site's logs, a slow page to its resource settings.
  EXPECT_EQ(duzeltFor("hiz", "hata", "Ana sayfa 502 hatası veriyor.", site, a)->Etiket, "Hata kayıtları");
  EXPECT_EQ(duzeltFor("hiz", "hata", "Ana sayfa 502 hatası veriyor.", site, a)->Adres, "/siteler/12/dosyalar?yol=logs");
  EXPECT_EQ(duzeltFor("hiz", "hata", "Ana sayfa açılamadı: zaman aşımı", site, a)->Etiket, "Hata kayıtları");
  EXPECT_EQ(duzeltFor("hiz", "uyari", "Ana sayfa yavaş: 900 ms (800 ms altı önerilir).", site, a)->Adres,
            "/siteler/12/kaynak");
  auto ssl = duzeltFor("ssl", "hata", "", site, a);
  EXPECT_TRUE(ssl->Post);
  EXPECT_EQ(ssl->Mesgul, "Sertifika alınıyor…");
  auto b = duzeltFor("baslik", "uyari", "", site, a);
  EXPECT_EQ(b->Adres, "/siteler/12/guvenlik-basliklari");
  EXPECT_TRUE(b->Post);
  EXPECT_FALSE(b->Onay.empty());
  // The backup and mail buttons lead to addresses for the whole panel, without the site's number,
  // unlike the /siteler/12 ones.
  EXPECT_EQ(duzeltFor("yedek", "hata", "", site, a)->Adres, "/yedekleme/simdi");
  EXPECT_EQ(duzeltFor("posta", "uyari", "", site, a)->Adres, "/eposta/dns");
  EXPECT_EQ(duzeltFor("php", "uyari", "", site, a)->Adres, "/siteler/12/php");
  EXPECT_EQ(duzeltFor("disk", "hata", "", site, a)->Adres, "/siteler/12/dosyalar");
}

// A lookup source with fixed answers.
class SabitDNS : public dnsLookup {
 public:
  std::map<std::string, std::vector<mxCevap>> mx;
  std::map<std::string, std::vector<std::string>> txt;
  // A name without an entry gives an empty list and no error; an empty optional means the lookup
  // succeeded.
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string& ad, std::vector<mxCevap>& out) override {
    out = mx[ad];
    return std::nullopt;
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string& ad,
                                       std::vector<std::string>& out) override {
    // Unlike the MX lookup, an unknown name is reported as an error, so the tests cover both ways
    // in which a record can be absent.
    if (!txt.count(ad)) return std::string("NXDOMAIN");
    out = txt[ad];
    return std::nullopt;
  }
};

TEST(SaglikPosta, RecordChecks) {
  // The published key below differs in spacing and tag order, and the MX host in letter case and
  // its final dot. All of them must still match, so records are compared by meaning and not as raw
  // text.
  const std::string dkim = "v=DKIM1; k=rsa; p=ABC DEF";
  SabitDNS d;
  d.mx["ornek.test"] = {{"Mail.Sunucu.test.", 10}, {"yedek.mx.", 20}};
  d.txt["ornek.test"] = {"google-site-verification=x", "v=spf1  a:mail.sunucu.test -all"};
  d.txt["posta._domainkey.ornek.test"] = {"v=DKIM1;  p=ABCDEF;k=rsa"};
  d.txt["_dmarc.ornek.test"] = {"v=DMARC1; p=reject"};
  auto l = beklenenKayitlar("mail.sunucu.test", dkim);
  // The indexed checks below need all four entries, so a wrong count ends the test here.
  ASSERT_EQ(l.size(), 4u);
  metin::Baglam b;
  for (auto& k : l) {
    denetle(b, d, "ornek.test", "mail.sunucu.test", k);
    EXPECT_EQ(k.Durum, "ok") << k.Tam;
  }
  EXPECT_EQ(l[0].Tam, "ornek.test");
  EXPECT_EQ(l[0].Mevcut, (std::vector<std::string>{"mail.sunucu.test", "yedek.mx"}));
  EXPECT_EQ(l[2].Tam, "posta._domainkey.ornek.test");
  // Without a DKIM key no such record is expected, which leaves MX, SPF and DMARC at indexes 0, 1
  // and 2.
  EXPECT_EQ(beklenenKayitlar("m", "").size(), 3u);

  SabitDNS k;
  k.mx["ornek.test"] = {{"baska.mx.", 10}};
  k.txt["ornek.test"] = {"v=spf1 mx +all"};
  k.txt["_dmarc.ornek.test"] = {"v=DMARC1; p=none", "v=DMARC1; p=reject"};
  auto m = beklenenKayitlar("mail.sunucu.test", "");
  for (auto& x : m) denetle(b, k, "ornek.test", "mail.sunucu.test", x);
  EXPECT_EQ(m[0].Durum, "farkli");
  EXPECT_EQ(m[1].Durum, "farkli");  // +all spoils it
  EXPECT_EQ(m[2].Durum, "farkli");  // two DMARC records
  SabitDNS bos;
  // The list from the previous round is reused on purpose: denetle has to replace the old "farkli"
  // states, not keep them.
  for (auto& x : m) denetle(b, bos, "ornek.test", "mail.sunucu.test", x);
  for (auto& x : m) EXPECT_EQ(x.Durum, "eksik");
  // Without a mail host no MX answer is right, not even the empty one.
  SabitDNS nokta;
  // Without its final dot this name is empty and would equal the empty mail host in a plain
  // comparison.
  nokta.mx["ornek.test"] = {{".", 0}};
  auto mx = beklenenKayitlar("", "");
  denetle(b, nokta, "ornek.test", "", mx[0]);
  EXPECT_EQ(mx[0].Durum, "farkli");
  // Spaces inside the key are removed and the value ends at the next semicolon; a record without a
  // p tag gives an empty key.
  EXPECT_EQ(pubKey("v=DKIM1; p= A B C ;k=rsa"), "ABC");
  EXPECT_EQ(pubKey("v=DKIM1"), "");
}

}  // namespace
}  // namespace web
