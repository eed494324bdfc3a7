// The settings record, the site page and the long-request wrapper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <future>
#include <thread>

#include "db/db.h"
#include "web/http.h"
#include "web/siteler.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"

namespace {

using namespace web;

// Gives a test one stored site, example.org, owned by the user with ID 1, and an agent whose
// answers the test can replace. `site` is a copy taken at construction, so a later UPDATE on the
// sites table does not reach it, while siteAyar reads the stored record again on each call. The
// tests rely on that: they change rows with plain SQL, then read, apply or render and compare the
// result with the database, the requests the agent saw or the page text.
struct AyarOrtam : SiteOrtam {
  explicit AyarOrtam(SahteAjan::Cevapci c = KabulEdenAjan) : SiteOrtam(std::move(c)) {
    u.ID = 1;
    id = Site("example.org");
    site = *siteByNumber(*srv, id, 1);
  }
  int64_t id = 0;
  siteRow site;
};

TEST(SiteAyar, DurumUygulamaVeAltAlanlar) {
  AyarOrtam o;
  auto a = siteAyar(*o.srv, o.id);
  EXPECT_EQ(a.hata, "");
  EXPECT_EQ(a.ayar.PHP, "8.2");
  EXPECT_EQ(a.ayar.Bellek, 256);
  EXPECT_FALSE(a.ayar.Askida);
  EXPECT_FALSE(a.ayar.Uygulama) << "app_command has its default, but no runtime is set";
  EXPECT_TRUE(a.ayar.AltAlanlar.empty());
  EXPECT_TRUE(a.ayar.AltAlanTur.empty());

  o.db->Exec("UPDATE sites SET status = 'askida', app_python = '3.12', app_env = '{\"A\":\"1\",\"B\":\"x y\"}' WHERE id = ?",
             o.id);
  // Inserted as shop, then api, but expected back as api, shop: the names come out sorted, not in
  // insertion order. The empty app_type keeps shop out of AltAlanTur, while it still counts in
  // AltAlanlar.
  o.db->Exec("INSERT INTO site_subdomains (site_id, name, app_type) VALUES (?, 'shop', ''), (?, 'api', 'laravel')",
             o.id, o.id);
  a = siteAyar(*o.srv, o.id);
  EXPECT_TRUE(a.ayar.Askida);
  ASSERT_TRUE(a.ayar.Uygulama);
  EXPECT_EQ(a.ayar.Uygulama->Dil(), "python");
  EXPECT_EQ(a.ayar.Uygulama->Env.size(), 2u);
  EXPECT_EQ(a.ayar.AltAlanlar, (std::vector<std::string>{"api", "shop"}));
  EXPECT_EQ(a.ayar.AltAlanTur, (std::map<std::string, std::string>{{"api", "laravel"}}));

  // The environment is valid JSON but an array, not an object. It is read as an empty Env without
  // an error, and the application itself stays because app_python is still set from the earlier
  // UPDATE.
  o.db->Exec("UPDATE sites SET status = 'kuruluyor', app_env = '[1,2]' WHERE id = ?", o.id);
  a = siteAyar(*o.srv, o.id);
  EXPECT_EQ(a.hata, "");
  EXPECT_FALSE(a.ayar.Askida);
  ASSERT_TRUE(a.ayar.Uygulama);
  EXPECT_TRUE(a.ayar.Uygulama->Env.empty());

  EXPECT_NE(siteAyar(*o.srv, 999).hata, "");
}

TEST(SiteAyar, UygulanincaSaklanirUygulamaKaldirilincaKomutKalir) {
  AyarOrtam o;
  o.db->Exec("UPDATE sites SET app_node = '20', app_command = 'node app.js' WHERE id = ?", o.id);
  auto a = siteAyar(*o.srv, o.id).ayar;
  // Dropping the application clears the runtime columns only. The command stays in the row, so the
  // presence of an application has to be judged by app_node or app_python, not by app_command.
  a.Uygulama.reset();
  a.Bellek = 512;
  EXPECT_TRUE(applySiteAyar(*o.srv, o.site, a).Tamam());
  auto r = o.db->QueryRow("SELECT php_memory, app_node, app_python, app_command FROM sites WHERE id = ?", o.id);
  EXPECT_EQ(r->Int(0), 512);
  EXPECT_EQ(r->Metin(1), "");
  EXPECT_EQ(r->Metin(2), "");
  EXPECT_EQ(r->Metin(3), "node app.js");
  // The agent must get the new value, not the stored one: the first request it sees already
  // carries 512.
  auto i = o.ajan.Istekler();
  ASSERT_FALSE(i.empty());
  EXPECT_EQ(i[0].Komut, "site_ayarla");
  ASSERT_TRUE(i[0].Ayar);
  EXPECT_EQ(i[0].Ayar->Bellek, 512);

  ajanproto::Uygulama app;
  app.Python = "3.11";
  app.Komut = "gunicorn app:app";
  app.Klasor = "public/app";
  // Z is given before A, yet the stored text has A first. The fixed key order is what lets the
  // test compare the JSON as a plain string.
  app.Env = {{"Z", "1"}, {"A", "2"}};
  a.Uygulama = app;
  EXPECT_TRUE(applySiteAyar(*o.srv, o.site, a).Tamam());
  r = o.db->QueryRow("SELECT app_python, app_dir, app_env FROM sites WHERE id = ?", o.id);
  EXPECT_EQ(r->Metin(0), "3.11");
  EXPECT_EQ(r->Metin(1), "public/app");
  EXPECT_EQ(r->Metin(2), "{\"A\":\"2\",\"Z\":\"1\"}");
}

TEST(SiteAyar, AjanReddedinceSatirDegismez) {
  // This agent answers, but with a reason in Hata instead of an acceptance. That is a refusal,
  // which callers must tell apart from an agent that gives no answer at all.
  AyarOrtam o([](const ajanproto::Request&) {
    ajanproto::Response r;
    r.Hata = "PHP 7.4 bu sunucuda kurulu değil";
    return std::optional<ajanproto::Response>(std::move(r));
  });
  auto a = siteAyar(*o.srv, o.id).ayar;
  a.PHP = "7.4";
  auto x = applySiteAyar(*o.srv, o.site, a);
  EXPECT_TRUE(x.ajan.Ret());
  EXPECT_EQ(x.ajan.neden, "PHP 7.4 bu sunucuda kurulu değil");
  // KayitGeride is for a change the agent took but the database did not. After a refusal nothing
  // was applied, so the record is not behind and PHP stays 8.2.
  EXPECT_FALSE(x.KayitGeride());
  EXPECT_EQ(o.db->QueryRow("SELECT php_version FROM sites WHERE id = ?", o.id)->Metin(0), "8.2");
}

TEST(SiteAyar, IkinciYazimBozulursaIlkiDeGeriAlinir) {
  AyarOrtam o;
  // The trigger fires only for an UPDATE that sets app_command, so a separate write of php_memory
  // gets through first. RAISE(ABORT) undoes just the failing statement; an earlier one is undone
  // only if both share a transaction that is rolled back.
  o.db->Exec(
      "CREATE TRIGGER bozuk BEFORE UPDATE OF app_command ON sites BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
  auto a = siteAyar(*o.srv, o.id).ayar;
  a.Bellek = 768;
  ajanproto::Uygulama app;
  app.Node = "20";
  app.Komut = "npm start";
  app.Klasor = "public";
  a.Uygulama = app;
  auto x = applySiteAyar(*o.srv, o.site, a);
  ASSERT_TRUE(x.KayitGeride());
  EXPECT_NE(x.kayit.neden.find("disk dolu"), std::string::npos);
  // The row is back at 256, not 768, so a failed save leaves no mix of new limits and old
  // application settings. The agent had already accepted the change, hence KayitGeride above.
  EXPECT_EQ(o.db->QueryRow("SELECT php_memory FROM sites WHERE id = ?", o.id)->Int(0), 256);
}

TEST(SiteSayfasi, AjanYokkenDeCizilir) {
  // An empty optional stands for an agent that cannot be reached. Each part of the page that needs
  // it must then show its own notice or fallback, and the status stays 200.
  AyarOrtam o([](const ajanproto::Request&) -> std::optional<ajanproto::Response> { return std::nullopt; });
  Yanit w;
  renderSiteDetail(*o.srv, w, o.se, o.u, o.site, "", {}, "");
  EXPECT_EQ(w.DurumKodu(), 200);
  for (const char* parca : {"Yedek bilgisi alınamadı.", "Kullanım bilgisi alınamadı: sunucu ajanına ulaşılamıyor.",
                            "id=\"ssl-durum\">yok<", "/srv/sites/example.org/public", "/dns\">DNS Yönetimi"})
    EXPECT_NE(w.govde.find(parca), std::string::npos) << parca;
  EXPECT_EQ(w.govde.find("Siteyi aç"), std::string::npos);
}

TEST(SiteSayfasi, AyarKaydiOkunamazsaKaynakKartiNedeniniSoyler) {
  AyarOrtam o;
  // Only the settings read breaks; the rest of the page still reads the row.
  o.db->Exec("ALTER TABLE sites RENAME COLUMN res_tasks TO res_tasks_eski");
  Yanit w;
  renderSiteDetail(*o.srv, w, o.se, o.u, o.site, "", {}, "");
  // A failed settings read costs only its card: the status remains 200 and the reason appears in
  // the page.
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Kullanım bilgisi alınamadı: sunucu ajanına ulaşılamıyor."), std::string::npos);
}

TEST(SiteSayfasi, HataDurumuCagirandanGelir) {
  AyarOrtam o;
  o.db->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", o.id, "site" + std::to_string(o.id) + "_wp");
  o.db->Exec("INSERT INTO site_subdomains (site_id, name, app_type) VALUES (?, 'api', 'laravel')", o.id);
  Yanit w;
  // The status is set before rendering, as a failed form action would do it. renderSiteDetail must
  // leave it alone, or the error page would go out as 200.
  w.Durum(502);
  renderSiteDetail(*o.srv, w, o.se, o.u, o.site, "", {}, "SFTP açılamadı: olmadı");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_NE(w.govde.find("SFTP açılamadı: olmadı"), std::string::npos);
  EXPECT_NE(w.govde.find("http://example.org:8080/"), std::string::npos);
  // Rows inside lists still reach the site's number and the form token.
  const std::string on = "/siteler/" + std::to_string(o.id);
  EXPECT_NE(w.govde.find("action=\"" + on + "/veritabani/1/parola\" class=\"inline\"><input type=\"hidden\" name=\"csrf\" value=\"belirtec\">"),
            std::string::npos);
  EXPECT_NE(w.govde.find("href=\"http://api.example.org:8080/\""), std::string::npos);
  // A subdomain has its folder under the site's public directory, and the laravel type adds a
  // further public level: api becomes public/api/public.
  EXPECT_NE(w.govde.find("<code>public/api/public</code>"), std::string::npos);
  EXPECT_NE(w.govde.find("action=\"" + on + "/altalan/1/tur\""), std::string::npos);

  // Unlike a silent agent, a failed database query ends the page: the answer is a 500 whose whole
  // body is one line of text. A fresh Yanit is needed because the first already holds a status and
  // a body.
  o.db->Exec("DROP TABLE site_databases");
  Yanit w2;
  renderSiteDetail(*o.srv, w2, o.se, o.u, o.site, "", {}, "");
  EXPECT_EQ(w2.DurumKodu(), 500);
  EXPECT_EQ(w2.govde, "Veritabanları okunamadı\n");
}

TEST(SiteSayfasi, AjaninYavasOkumalariAyniAndaSorulur) {
  // Every site's disk use, the backup list and the site's usage each take
  // the agent a while; the page asks for them together. Each of the three
  // answers only once it has seen the other two asked (or after 5 s).
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> gelen;
  std::map<std::string, bool> hepsini_gordu;
  const std::set<std::string> yavas = {"disk", "yedek_durum", "kaynak"};
  // Built on SiteOrtam directly because AyarOrtam does not pass on the second argument. The mutex,
  // the condition variable and the sets are declared before it, so they outlive the agent that
  // uses them by reference.
  SiteOrtam o(
      [&](const ajanproto::Request& q) {
        auto r = KabulEdenAjan(q);
        if (yavas.count(q.Komut)) {
          std::unique_lock l(mu);
          gelen.insert(q.Komut);
          cv.notify_all();
          // Waiting releases the mutex, so the other requests can enter and record themselves; the
          // last to arrive finds the set complete and its notify wakes the others. If the page
          // asked one after another, the first two would each time out after 5 s and store false.
          hepsini_gordu[q.Komut] = cv.wait_for(l, std::chrono::seconds(5), [&] { return gelen == yavas; });
        }
        return r;
      },
      true);
  o.u.ID = 1;
  auto site = *siteByNumber(*o.srv, o.Site("example.org"), 1);
  Yanit w;
  renderSiteDetail(*o.srv, w, o.se, o.u, site, "", {}, "");
  EXPECT_EQ(w.DurumKodu(), 200);
  // The map is read without the mutex, which relies on the page having finished its agent calls
  // before it returns. A request that was never made shows up as a missing key.
  EXPECT_EQ(hepsini_gordu, (std::map<std::string, bool>{{"disk", true}, {"kaynak", true}, {"yedek_durum", true}}));
}

TEST(SiteSayfasi, YedeklerdenYalnizSitenin10Yenisi) {
  AyarOrtam o([](const ajanproto::Request& q) {
    auto r = KabulEdenAjan(q);
    // Only the backup answer is filled in; other commands keep the accepting answer. The list
    // holds k0 to k24 for this site, then one entry of another domain, and the last restore also
    // belongs to that other domain.
    if (q.Komut == "yedek_durum") {
      ajanproto::YedekInfo y;
      y.Kurulu = true;
      for (int i = 0; i < 25; ++i)
        y.Anliklar.push_back({"abcdef" + std::to_string(10 + i) + "00", "k" + std::to_string(i), 1000 + i, "example.org"});
      y.Anliklar.push_back({"ffffffff99", "baska", 1, "baska.org"});
      ajanproto::GeriYukleme g;
      g.Domain = "baska.org";
      g.Baslangic = 5;
      y.SonGeri = g;
      r->Yedek = y;
    }
    return r;
  });
  Yanit w;
  renderSiteDetail(*o.srv, w, o.se, o.u, o.site, "", {}, "");
  // The page keeps the agent's order and cuts after ten, so k0 to k9 are shown and k10 is not. It
  // does not reorder by the number in the third field, which rises with i.
  EXPECT_NE(w.govde.find(">k9<"), std::string::npos);
  EXPECT_EQ(w.govde.find(">k10<"), std::string::npos);
  EXPECT_EQ(w.govde.find(">baska<"), std::string::npos);
  EXPECT_EQ(w.govde.find("Son geri yükleme"), std::string::npos);
}

TEST(SiteSayfasi, Bildirimler) {
  siteRow s;
  s.Domain = "example.org";
  struct D {
    std::string sorgu, beklenen;
  };
  const std::string eklendi = "example.org eklendi. Sıradaki adımlar: veritabanı oluşturun, SFTP ile dosyalarınızı yükleyin.";
  // Each row pairs a query string with the exact notice. An ok key replaces the whole "eklendi"
  // text instead of being added to it, while the dns key extends it; an unknown key or value gives
  // an empty notice.
  const D durumlar[] = {
      {"", ""},
      {"eklendi=1", eklendi},
      {"eklendi=1&dns=hata",
       eklendi + " DNS güncellenemedi (ayrıntı İşlem Kayıtları'nda); aşağıdaki DNS kartından tekrar deneyin."},
      {"eklendi=1&dns=tamam",
       eklendi + " DNS bu sunucuya yönlendirildi; SSL sertifikası DNS yayılınca kendiliğinden alınır."},
      {"eklendi=1&ok=db_silindi", "Veritabanı silindi. Yedeği sunucuda /srv/silinen klasöründe."},
      // Only fixed keys: a name in the address is not announced.
      {"db_silindi=site1_wp", ""},
      {"ok=yalan", ""},
  };
  for (auto& d : durumlar) {
    Istek r;
    r.sorgu = d.sorgu;
    EXPECT_EQ(siteDetayMesaji(r, s), d.beklenen) << d.sorgu;
  }
}

TEST(SiteAdresi, SertifikaVePortlar) {
  ajanproto::SSLBilgi b;
  b.Adlar = std::vector<std::string>{"example.org", "www.example.org"};
  std::optional<ajanproto::SSLBilgi> c = b, yok;
  // The certificate decides the scheme and the scheme picks the port: https with the second port
  // only if the exact host is among the certificate's names, otherwise http with the first. Thus
  // shop.example.org stays on http although example.org has a certificate. Ports 80 and 443 are
  // left out as defaults.
  EXPECT_EQ(siteAdresi("example.org", yok, 8080, 8443), "http://example.org:8080/");
  EXPECT_EQ(siteAdresi("example.org", yok, 80, 443), "http://example.org/");
  EXPECT_EQ(siteAdresi("example.org", c, 80, 443), "https://example.org/");
  EXPECT_EQ(siteAdresi("example.org", c, 8080, 8443), "https://example.org:8443/");
  EXPECT_EQ(siteAdresi("shop.example.org", c, 80, 443), "http://shop.example.org/");
  EXPECT_EQ(siteURL("example.org", 0), "http://example.org/");
  EXPECT_EQ(siteURL("example.org", 81), "http://example.org:81/");
}

TEST(SSLSatiri, KalanGunVeDurum) {
  siteRow s;
  s.Domain = "example.org";
  const int64_t simdi = 1'700'000'000;
  // Builds the certificate map for one site, with the expiry given as an offset from the fixed
  // `simdi`, so the day counts do not depend on the real clock.
  auto sertifika = [&](int64_t saniye, std::vector<std::string> adlar, std::string veren = "R3") {
    ajanproto::SSLBilgi b;
    b.Adlar = adlar;
    b.Bitis = simdi + saniye;
    b.Veren = veren;
    return std::map<std::string, ajanproto::SSLBilgi>{{"example.org", b}};
  };
  std::vector<std::string> tam{"example.org", "www.example.org"};
  // A null map means no certificate is known. Every expected name, the domain and its www form, is
  // then reported as missing.
  auto r = newSSLRow({}, nullptr, simdi, s);
  EXPECT_EQ(r.Durum(), std::make_pair(std::string(""), std::string("yok")));
  EXPECT_EQ(r.Eksik, tam);

  auto m = sertifika(30 * 86400, tam);
  r = newSSLRow({}, &m, simdi, s);
  EXPECT_EQ(r.Kalan, 30);
  EXPECT_EQ(r.DurumMetin(), "geçerli");

  // Thirty days remain, but the new subdomain is not in the certificate, so the missing name
  // outweighs the valid date.
  r = newSSLRow({"shop"}, &m, simdi, s);
  EXPECT_EQ(r.Eksik, (std::vector<std::string>{"shop.example.org"}));
  EXPECT_EQ(r.DurumMetin(), "kısmi");

  // Five days and one hour is 435600 s; divided by 86400 it is cut down to 5 whole days. The
  // staging mark in the issuer's name sets Deneme.
  m = sertifika(5 * 86400 + 3600, tam, "(STAGING) Fake");
  r = newSSLRow({}, &m, simdi, s);
  EXPECT_EQ(r.DurumMetin(), "5 gün kaldı");
  EXPECT_TRUE(r.Deneme);

  // One hour past expiry still counts as day 0, since the division drops the fraction towards
  // zero. At 25 hours past, the result is a full day overdue and the class is err.
  m = sertifika(-3600, tam);
  EXPECT_EQ(newSSLRow({}, &m, simdi, s).Kalan, 0);
  m = sertifika(-25 * 3600, tam);
  EXPECT_EQ(newSSLRow({}, &m, simdi, s).DurumSinif(), "err");
}

TEST(KaynakGorunumu, YuzdelerVeCekirdek) {
  kaynakView k;
  k.Sinir = {1024, 150, 256, 10};
  ajanproto::KaynakDurum d;
  // Usage is in bytes while the limit is in megabytes: 512 << 20 bytes against 1024 gives 50.
  // Processor use of 75 against 150 also gives 50, and a process count above its limit is capped
  // at 100.
  d.Bellek = 512ll << 20;
  d.CPU = 75;
  d.Islem = 300;
  k.Durum = d;
  EXPECT_EQ(k.BellekYuzde(), 50);
  EXPECT_EQ(k.CPUYuzde(), 50);
  EXPECT_EQ(k.IslemYuzde(), 100);
  // The limit is a percentage of one core: 150 is "1,50" with a decimal comma, 400 is a whole "4",
  // and 5 keeps its leading zero as "0,05".
  EXPECT_EQ(k.Cekirdek(), "1,50");
  k.Sinir.CPU = 400;
  EXPECT_EQ(k.Cekirdek(), "4");
  k.Sinir.CPU = 5;
  EXPECT_EQ(k.Cekirdek(), "0,05");
  // A limit of 0 must yield 0 percent instead of a division by zero.
  k.Sinir.Bellek = 0;
  EXPECT_EQ(k.BellekYuzde(), 0);
}

// The upload route's wrapper in front of a real HTTP server: the cap is
// decided from the header, before the session and before any body byte.
class YuklemeUygulamasi : public Uygulama {
 public:
  RotaSiniri Sinir(const Istek&) override { return uzun.sinir; }
  void Isle(Istek& r, Yanit& w) override { uzun.isle(w, r); }
  void Sonlandir(Yanit&) override {}
  // Atomic because the handler would run on the server's side while the test thread reads the
  // count.
  std::atomic<int> cagri{0};
  // The handler captures `this`, so the object has to stay where it was built for as long as the
  // server uses it.
  uzunIstek uzun = longRequest(kYuklemeSiniri, [this](Yanit& w, Istek&) {
    ++cagri;
    w.Metin(403, "oturum yok");
  });
};

int Baglan(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// Collects the answer until the peer closes, an error occurs or 5 s pass without data, so a silent
// server cannot hang the test.
std::string Oku(int s) {
  std::string out;
  char b[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, size_t(n));
    // After 100 Continue the server keeps the connection open for the body, so waiting for a close
    // would only run into the timeout. Other answers are read on to the end.
    if (out.find("\r\n\r\n") != std::string::npos && out.find("100 Continue") != std::string::npos) break;
  }
  return out;
}

TEST(UzunIstek, SinirinUstu413SinirTamKabul) {
  auto u = longRequest(0, [](Yanit&, Istek&) {});
  EXPECT_TRUE(u.sinir.uzun);
  EXPECT_EQ(u.sinir.govde_siniri, 0);
  EXPECT_EQ(buyukDosyaMetni(kYuklemeSiniri),
            "Dosya çok büyük. Panelden en fazla 2 GB yüklenebilir; daha büyük dosyalar için SFTP kullanın.");

  YuklemeUygulamasi app;
  HTTPSunucu sunucu(app);
  // Port 0 lets the system pick a free port, so Port() is useful only after this call. Calistir
  // blocks, hence the separate thread.
  sunucu.Dinle("127.0.0.1:0");
  std::thread t([&] { sunucu.Calistir(); });
  {
    // The announced length is 2147483649, one byte above 2 GB, and no body is sent. The 413 can
    // therefore come only from the header.
    int s = Baglan(sunucu.Port());
    std::string m =
        "POST /siteler/1/dosyalar/yukle HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 2147483649\r\n\r\n";
    ::send(s, m.data(), m.size(), MSG_NOSIGNAL);
    std::string y = Oku(s);
    ::close(s);
    EXPECT_EQ(y.rfind("HTTP/1.1 413", 0), 0u) << y;
    EXPECT_NE(y.find("Dosya çok büyük. Panelden en fazla 2 GB yüklenebilir; daha büyük dosyalar için SFTP "
                     "kullanın.\n"),
              std::string::npos);
  }
  {
    // Exactly 2147483648 bytes is still allowed. The client asks for permission first, so the 100
    // Continue shows that the length was accepted without sending any body.
    int s = Baglan(sunucu.Port());
    std::string m =
        "POST /siteler/1/dosyalar/yukle HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
        "Content-Length: 2147483648\r\n\r\n";
    ::send(s, m.data(), m.size(), MSG_NOSIGNAL);
    std::string y = Oku(s);
    ::close(s);
    EXPECT_EQ(y.rfind("HTTP/1.1 100 Continue", 0), 0u) << y;
  }
  // The server must be stopped before the join, or the thread would stay in Calistir. The handler
  // count is still 0: one request was refused and the other never sent its body.
  sunucu.Durdur(std::chrono::seconds(1));
  t.join();
  EXPECT_EQ(app.cagri.load(), 0);
}

}  // namespace
