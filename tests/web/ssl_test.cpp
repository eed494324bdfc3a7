// The certificates page and the manual certificate request, with a stand-in
// agent on a real socket; the slow request also goes through the real HTTP
// server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "db/db.h"
#include "web/http.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"
#include "web/siteler.h"
#include "web/sunucu_http.h"

namespace {

using namespace web;

// Makes a certificate that ends gun_kaldi days from now; a negative number gives one that has
// already expired.
ajanproto::SSLBilgi Sertifika(std::vector<std::string> adlar, int64_t gun_kaldi, std::string veren = "R3") {
  ajanproto::SSLBilgi b;
  b.Adlar = std::move(adlar);
  // The extra hour keeps the whole-day count steady while the test runs: 10 days and 1 hour still
  // reads as 10 days, even some seconds later. With -4 the end lies 3 days and 23 hours in the
  // past, so it is still expired.
  b.Bitis = int64_t(::time(nullptr)) + gun_kaldi * 86400 + 3600;
  b.Veren = std::move(veren);
  return b;
}

// The row of one site on the page, from its <tr> to the next.
std::string Satir(const std::string& govde, const std::string& domain) {
  // Searching for the data-site attribute finds the row itself and not another place where the
  // domain is mentioned. An unknown domain gives an empty string.
  auto b = govde.find("<tr data-site=\"" + domain + "\"");
  if (b == std::string::npos) return "";
  // Cutting at the row's end keeps a badge or button of the next site from satisfying a check on
  // this one.
  return govde.substr(b, govde.find("</tr>", b) - b);
}

TEST(SSLSayfasi, HerSiteninDurumuVeAdlari) {
  // Each certificate is filed under a site's domain, and each puts its site into a different
  // state: valid, partly covering, close to its end, expired, or from a staging issuer.
  SiteOrtam o([](const ajanproto::Request& q) {
    auto r = KabulEdenAjan(q);
    if (q.Komut == "ssl_durum") {
      r->SSL["gecerli.org"] = Sertifika({"gecerli.org", "www.gecerli.org"}, 60);
      r->SSL["kismi.org"] = Sertifika({"kismi.org", "www.kismi.org"}, 60);
      r->SSL["az.org"] = Sertifika({"az.org", "www.az.org"}, 10);
      r->SSL["bitti.org"] = Sertifika({"bitti.org", "www.bitti.org"}, -4);
      // An issuer name that begins with "(STAGING)" adds the "deneme" badge next to the normal
      // state instead of replacing it.
      r->SSL["deneme.org"] = Sertifika({"deneme.org", "www.deneme.org"}, 60, "(STAGING) Sahte Ara");
      // Stored under another name: not this site's certificate.
      r->SSL["baska-ad.org"] = Sertifika({"yok.org", "www.yok.org"}, 60);
    }
    return r;
  });
  for (auto d : {"gecerli.org", "kismi.org", "az.org", "bitti.org", "deneme.org", "yok.org"}) o.Site(d);
  // Belongs to account 2 and must not appear on account 1's page.
  o.Site("diger-hesap.org", 2);
  int64_t kismi = o.db->QueryRow("SELECT id FROM sites WHERE domain = 'kismi.org'")->Int(0);
  // With shop.kismi.org the site has three names while its certificate lists two. That makes it
  // "kısmi"; without this row it would look just like gecerli.org.
  o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'shop')", kismi);

  Yanit w;
  auto r = SiteOrtam::Get();
  sslPage(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("<title>SSL Sertifikaları"), std::string::npos);
  EXPECT_EQ(w.govde.find("diger-hesap.org"), std::string::npos);
  EXPECT_NE(w.govde.find("20 günden az kaldıysa yenileme çalışmıyor"), std::string::npos);

  // dugme says whether the row offers the form that requests a certificate. Of these rows only the
  // partly covered site and the one without a certificate have it; the expired one does not.
  struct Beklenen {
    std::string domain, rozet;
    bool dugme;
  } beklenenler[] = {
      {"gecerli.org", "<span class=\"badge ok\">geçerli</span>", false},
      {"kismi.org", "<span class=\"badge warn\">kısmi</span>", true},
      {"az.org", "<span class=\"badge warn\">10 gün kaldı</span>", false},
      {"bitti.org", "<span class=\"badge err\">süresi doldu</span>", false},
      {"deneme.org", "<span class=\"badge ok\">geçerli</span> <span class=\"badge warn\">deneme</span>", false},
      {"yok.org", "<span class=\"badge \">yok</span>", true},
  };
  for (const auto& b : beklenenler) {
    std::string s = Satir(w.govde, b.domain);
    ASSERT_FALSE(s.empty()) << b.domain;
    EXPECT_NE(s.find(b.rozet), std::string::npos) << s;
    int64_t id = o.db->QueryRow("SELECT id FROM sites WHERE domain = ?", b.domain)->Int(0);
    EXPECT_NE(s.find("href=\"/siteler/" + std::to_string(id) + "#ssl\">" + b.domain), std::string::npos) << s;
    // Compares "the form is there" with the expected flag, so a form that is missing and a form
    // too many both fail.
    EXPECT_EQ(s.find("action=\"/siteler/" + std::to_string(id) + "/ssl\"") != std::string::npos, b.dugme) << s;
  }
  std::string k = Satir(w.govde, "kismi.org");
  // A name the certificate lacks is marked through its title, while a covered name is plain code.
  EXPECT_NE(k.find("<code title=\"Sertifikada yok\">shop.kismi.org</code>"), std::string::npos) << k;
  EXPECT_NE(k.find("<code>www.kismi.org</code></span>"), std::string::npos) << k;
  EXPECT_NE(Satir(w.govde, "yok.org").find("<td>—</td>"), std::string::npos);
}

TEST(SSLSayfasi, AjanYokkenHerSiteSertifikasiz) {
  // No answer counts as no certificate information: the page still loads, and each site is shown
  // as "yok" with the button to get one.
  SiteOrtam o([](const ajanproto::Request&) { return std::optional<ajanproto::Response>(); });
  o.Site("bir.org");
  o.Site("iki.org");
  Yanit w;
  auto r = SiteOrtam::Get();
  sslPage(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 200);
  for (auto d : {"bir.org", "iki.org"}) {
    std::string s = Satir(w.govde, d);
    EXPECT_NE(s.find(">yok</span>"), std::string::npos) << s;
    EXPECT_NE(s.find("SSL al"), std::string::npos) << s;
  }
}

TEST(SSLSayfasi, SitelerOkunamazsa500) {
  SiteOrtam o;
  // With these tables gone the page's query fails. It must report that with 500 and not show an
  // empty list, which would look like an account without sites.
  o.db->Exec("DROP TABLE site_subdomains");
  o.db->Exec("ALTER TABLE sites RENAME TO eski_siteler");
  Yanit w;
  auto r = SiteOrtam::Get();
  sslPage(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 500);
  EXPECT_EQ(w.govde, "Siteler okunamadı\n");
}

// Environment with one site whose row is loaded once, in the constructor. The member site is a
// copy, so later changes to the database do not reach it; the test with the deleted row depends on
// that.
struct SSLOrtam : SiteOrtam {
  explicit SSLOrtam(SahteAjan::Cevapci c) : SiteOrtam(std::move(c)) {
    id = Site("example.org");
    site = *siteByNumber(*srv, id, 1);
  }
  int64_t id = 0;
  siteRow site;
  // Returns "detail @ip" of the audit entry for an action, or an empty string when there is none,
  // so one comparison covers both columns.
  std::string Ayrinti(const std::string& islem) {
    auto r = db->QueryRow("SELECT detail, ip FROM audit_log WHERE action = ?", islem);
    return r ? r->Metin(0) + " @" + r->Metin(1) : "";
  }
};

TEST(SSLAl, BasarindaBildirimVeKayit) {
  SSLOrtam o([](const ajanproto::Request& q) {
    auto r = KabulEdenAjan(q);
    if (q.Komut == "ssl_al") r->Mesaj = "SSL açıldı: example.org, www.example.org.";
    return r;
  });
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(o.id));
  // Success is answered with the page itself and status 200, not with a redirect, because the
  // agent's message has to be shown on it.
  obtainSSL(*o.srv, w, r, o.se, o.u, o.site);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("SSL açıldı: example.org, www.example.org."), std::string::npos);
  EXPECT_EQ(o.Ayrinti("ssl_alindi"), "example.org: SSL açıldı: example.org, www.example.org. @198.51.100.4");
  ajanproto::Request istek;
  // Picks the certificate request out of whatever else the handler asked. If there was none, istek
  // keeps its defaults and the checks below fail.
  for (auto& q : o.ajan.Istekler())
    if (q.Komut == "ssl_al") istek = q;
  EXPECT_EQ(istek.SiteID, o.id);
  EXPECT_EQ(istek.Domain, "example.org");
  // The request also carries the site's current settings, so Ayar must be set before its PHP
  // version is read.
  ASSERT_TRUE(istek.Ayar);
  EXPECT_EQ(istek.Ayar->PHP, "8.2");
}

TEST(SSLAl, AjanReddi502VeHataKaydi) {
  SSLOrtam o([](const ajanproto::Request& q) {
    auto r = KabulEdenAjan(q);
    if (q.Komut == "ssl_al") {
      // The reply starts as KabulEdenAjan's acceptance, so OK has to be cleared here as well as
      // the error text set.
      r->OK = false;
      r->Hata = "Let's Encrypt sertifika vermedi: Type: unauthorized";
    }
    return r;
  });
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(o.id));
  obtainSSL(*o.srv, w, r, o.se, o.u, o.site);
  EXPECT_EQ(w.DurumKodu(), 502);
  // The agent's text is escaped for HTML, so the apostrophe becomes &apos; on the page, while the
  // audit log keeps it as it came.
  EXPECT_NE(w.govde.find("SSL sertifikası alınamadı: Let&apos;s Encrypt sertifika vermedi: Type: unauthorized"),
            std::string::npos)
      << w.govde.substr(w.govde.find("alert-error"), 300);
  EXPECT_EQ(o.Ayrinti("ssl_hata"), "example.org: Let's Encrypt sertifika vermedi: Type: unauthorized @198.51.100.4");
  EXPECT_EQ(o.Denetim("ssl_alindi"), 0);
}

TEST(SSLAl, AyarlarOkunamazsaAjanaGidilmez) {
  SSLOrtam o(KabulEdenAjan);
  // The row goes away after o.site was loaded. The handler thus gets a valid-looking site but
  // fails when it reads the settings afresh, and must stop there with 500, before the agent is
  // asked.
  o.db->Exec("DELETE FROM sites WHERE id = ?", o.id);
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(o.id));
  obtainSSL(*o.srv, w, r, o.se, o.u, o.site);
  EXPECT_EQ(w.DurumKodu(), 500);
  EXPECT_EQ(w.govde, "Site ayarları okunamadı\n");
  for (auto& k : o.ajan.Komutlar()) EXPECT_NE(k, "ssl_al");
}

// The HTTP server around the handler only: the request's route is this one.
class SSLUygulama : public Uygulama {
 public:
  // Keeps only a reference, so the environment has to outlive both this object and the server that
  // uses it.
  explicit SSLUygulama(SSLOrtam& o) : o_(o) {}
  // Default limits: the route is not marked as long, so the slow answer below must get through
  // without that flag.
  RotaSiniri Sinir(const Istek&) override { return {}; }
  void Isle(Istek& r, Yanit& w) override { obtainSSL(*o_.srv, w, r, o_.se, o_.u, o_.site); }
  void Sonlandir(Yanit&) override {}

 private:
  SSLOrtam& o_;
};

TEST(SSLAl, AjanYazmaSinirindanUzunSurseDeSayfaUlasir) {
  SSLOrtam o([](const ajanproto::Request& q) {
    auto r = KabulEdenAjan(q);
    if (q.Komut == "ssl_al") {
      // The agent takes 1500 ms, five times the 300 ms set below for requests and for writing.
      // Time spent in the handler must not use up the time allowed for sending the answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      r->Mesaj = "SSL açıldı: example.org.";
    }
    return r;
  });
  SSLUygulama app(o);
  Sinirlar s;
  s.istek = std::chrono::milliseconds(300);
  s.yazma = std::chrono::milliseconds(300);
  HTTPSunucu sunucu(app, s);
  // Port 0 lets the system choose a free port, which Port() then returns. Listening starts before
  // the server thread does, so the connection below cannot come too early.
  sunucu.Dinle("127.0.0.1:0");
  // Calistir blocks until the server is stopped, so it needs its own thread.
  auto calisma = std::async(std::launch::async, [&] { return sunucu.Calistir(); });

  int k = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(sunucu.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(k, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // "Connection: close" makes the server end the connection after its answer, which is what ends
  // the read loop below.
  std::string istek = "POST /siteler/1/ssl HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\ncsrf=belirtec";
  ::send(k, istek.data(), istek.size(), MSG_NOSIGNAL);
  std::string cevap;
  char b[65536];
  for (;;) {
    pollfd p{k, POLLIN, 0};
    // Gives up after 10 seconds of silence, so a server that does not answer fails the test
    // instead of hanging it.
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(k, b, sizeof b, 0);
    if (n <= 0) break;
    cevap.append(b, size_t(n));
  }
  ::close(k);
  // The stop has to come before get(), which waits for Calistir to return and would otherwise wait
  // forever.
  sunucu.Durdur(std::chrono::seconds(2));
  calisma.get();
  EXPECT_EQ(cevap.substr(0, 15), "HTTP/1.1 200 OK") << cevap.substr(0, 200);
  EXPECT_NE(cevap.find("SSL açıldı: example.org."), std::string::npos);
  // The closing tag is the last part of the page, so finding it shows that the body was not cut
  // off by the write limit.
  EXPECT_NE(cevap.find("</html>"), std::string::npos) << "the page was cut";
}

}  // namespace
