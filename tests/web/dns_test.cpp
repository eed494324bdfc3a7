// The DNS side of the panel against the Cloudflare stand-in: the token on the
// DNS page, pointing a site's names, the site page's card and its actions,
// site creation with the DNS box, and the automatic certificate task.
#include <gtest/gtest.h>

#include <thread>

#include "cloudflare/sahte_cf.h"
#include "db/db.h"
#include "web/dns/dns.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using json = nlohmann::ordered_json;

// Two tokens the fixture accepts, both 30 bytes long and so inside the accepted length; the form
// tests below refuse 19 and 201 bytes. Keeping them different lets a test tell from the
// Authorization header which one was sent, and from the settings which one is stored.
const std::string kToken = "iyi-anahtar-0123456789abcdefgh";
const std::string kEskiToken = "eski-anahtar-0123456789abcdefg";
const std::string kIP = "192.0.2.10";

json Fixture() {
  return {{"tokens",
           {{kToken, json::object()},
            {kEskiToken, json::object()},
            {"reddedilen-anahtar-000000000", {{"verify", "red"}, {"zones", false}}},
            {"bolgesiz-anahtar-00000000000", {{"verify", "active"}, {"zones", false}}}}},
          {"accounts", json::array({{{"id", "acc1"}}})},
          {"zones", json::array({{{"id", "z1"}, {"name", "example.test"}, {"status", "active"},
                                   {"name_servers", {"ada.ns.example", "bob.ns.example"}}},
                                  {{"id", "z2"}, {"name", "bekleyen.test"}, {"status", "pending"},
                                   {"name_servers", {"cem.ns.example"}}}})},
          {"records", {{"z1", json::array()}, {"z2", json::array()}}}};
}

// A source of live records where each lookup succeeds and finds nothing: nullopt means no error,
// and the output argument is left as the caller passed it. A zone made through it therefore starts
// empty, and the test needs no network.
struct BosKaynak : kayitKaynagi {
  std::optional<std::string> LookupCNAME(const metin::Baglam&, const std::string&, std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> LookupIPAddr(const metin::Baglam&, const std::string&,
                                          std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string&, std::vector<mxCevap>&) override {
    return std::nullopt;
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string&,
                                       std::vector<std::string>&) override {
    return std::nullopt;
  }
};

struct DNSOrtam : SiteOrtam {
  explicit DNSOrtam(SahteAjan::Cevapci c = KabulEdenAjan) : SiteOrtam(std::move(c)), cf(Fixture()) {
    srv->CFBaseURL = cf.Taban();
    srv->SunucuIP = kIP;
    // A new zone copies nothing: no live DNS is asked.
    srv->AuthDNS = std::make_shared<BosKaynak>();
  }
  // Writes the setting directly, past the form's checks, so a test can start from a given token.
  // An empty string counts as no token at all.
  void Anahtar(const std::string& t) { db->SetSetting("cloudflare_token", t); }
  // Inserts the names in the order given, so a test can pass them unsorted and see what order the
  // panel uses.
  int64_t SiteSub(const std::string& domain, std::vector<std::string> subs) {
    int64_t id = Site(domain);
    for (auto& s : subs) db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, ?)", id, s);
    return id;
  }
  // Dereferences the lookup's result without a check: the id must be that of a site already
  // created in this environment.
  siteRow Satir(int64_t id) { return *siteByNumber(*srv, id, 1); }
  // One line per audit row: action, space, detail, line feed. The closing line feed lets a test
  // prove that a detail ends where expected, for example that nothing follows the colon.
  std::string TumDenetim() {
    std::string o;
    for (auto& r : db->Query("SELECT action || ' ' || detail FROM audit_log")) o += r.Metin(0) + "\n";
    return o;
  }
  SahteCF cf;
};

bool Icerir(const std::string& govde, const std::string& parca) { return govde.find(parca) != std::string::npos; }

// Runs the token form through refusals, a good save, an API failure, a failing store and a delete.
// The state carries over from step to step: the old token must survive each refusal, and the audit
// counts grow through the whole test.
TEST(DNSSayfasi, AnahtarDenetimleri) {
  DNSOrtam o;
  o.Anahtar(kEskiToken);
  struct Durum {
    std::string ad, anahtar;
    int kod;
    std::string metin;
    bool api;  // whether Cloudflare was asked at all
    // Failure rows this case should add to the audit log. A token that verifies but cannot read
    // the zones is refused without one.
    int64_t hata_denetimi;
  };
  std::vector<Durum> durumlar = {
      {"19 bayt", std::string(19, 'k'), 400,
       "Anahtar geçersiz görünüyor; Cloudflare&apos;de oluşturulan API Token&apos;ı aynen yapıştırın.", false, 0},
      {"201 bayt", std::string(201, 'k'), 400, "Anahtar geçersiz görünüyor;", false, 0},
      {"ortada boşluk", "abcdefghij klmnopqrstuvwxyz", 400, "Anahtar geçersiz görünüyor;", false, 0},
      {"ortada sekme", "abcdefghij\tklmnopqrstuvwxyz", 400, "Anahtar geçersiz görünüyor;", false, 0},
      {"reddedilen", "reddedilen-anahtar-000000000", 400,
       "Anahtar doğrulanamadı: Cloudflare: Invalid API Token (1000)", true, 1},
      {"bilinmeyen 20 bayt", "bilinmeyen-anahtar-0", 400, "Anahtar doğrulanamadı: Cloudflare: Invalid request headers",
       true, 1},
      {"bölge okuyamayan", "bolgesiz-anahtar-00000000000", 400,
       "Anahtar geçerli ama bölgeleri okuyamıyor (izinleri kontrol edin): Cloudflare: Authentication error (10000)",
       true, 0},
  };
  // The audit log is not emptied between cases, so each count is compared with the running sum: 0
  // after the four malformed tokens, 1 and then 2 after the two that fail verification, and still
  // 2 after the last.
  int64_t hata_toplam = 0;
  for (auto& d : durumlar) {
    o.cf.GunlukSil();
    Yanit w;
    auto r = SiteOrtam::Post("csrf=belirtec&anahtar=" + d.anahtar);
    dnsSaveToken(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), d.kod) << d.ad;
    EXPECT_TRUE(Icerir(w.govde, d.metin)) << d.ad;
    // The page drawn after a refusal lists the zones with the stored token, and that call is
    // expected in each case. Only a call with another path or another token shows that the
    // submitted one was sent out. A 19-byte token must leave this false.
    bool api_soruldu = false;
    for (auto& g : o.cf.Gunluk())
      if (g["path"] != "/zones?per_page=50&order=name" || g["headers"]["Authorization"] != "Bearer " + kEskiToken)
        api_soruldu = true;
    EXPECT_EQ(api_soruldu, d.api) << d.ad;
    hata_toplam += d.hata_denetimi;
    EXPECT_EQ(o.Denetim("cloudflare_anahtar_hata"), hata_toplam) << d.ad;
    EXPECT_EQ(o.db->Setting("cloudflare_token"), kEskiToken) << d.ad;
    // The refused token must not be echoed back into the page, not even in the form field.
    EXPECT_FALSE(Icerir(w.govde, d.anahtar)) << d.ad;
  }
  EXPECT_EQ(o.Denetim("cloudflare_anahtar_kaydedildi"), 0);

  // A good token pasted with a leading space and a trailing line feed.
  Yanit w;
  // %20 and %0A decode to a space and a line feed. Both are trimmed before the checks, while
  // whitespace inside a token is refused, as the cases above show. The stored value must equal the
  // bare token.
  auto r = SiteOrtam::Post("csrf=belirtec&anahtar=%20" + kToken + "%0A");
  dnsSaveToken(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Cloudflare anahtarı doğrulandı ve kaydedildi."));
  EXPECT_EQ(o.db->Setting("cloudflare_token"), kToken);
  EXPECT_EQ(o.Denetim("cloudflare_anahtar_kaydedildi"), 1);
  EXPECT_TRUE(Icerir(w.govde, "<td>example.test</td><td><span class=\"badge ok\">etkin</span>"));
  EXPECT_TRUE(Icerir(w.govde, "bekliyor</span></td><td><code>cem.ns.example</code>"));
  EXPECT_TRUE(Icerir(w.govde, "<code>ada.ns.example, bob.ns.example</code>"));
  // Neither the page nor the audit log may hold a token, the new one or the one it replaced.
  EXPECT_FALSE(Icerir(w.govde, kToken));
  EXPECT_FALSE(Icerir(o.TumDenetim(), kToken));
  EXPECT_FALSE(Icerir(o.TumDenetim(), kEskiToken));

  // The page lists through the stored token; an API failure shows "hata", status 200.
  o.cf.Hata({{"yol", "/zones"}, {"tur", "502"}});
  Yanit w2;
  auto g = SiteOrtam::Get();
  dnsPage(*o.srv, w2, g, o.se, o.u);
  EXPECT_EQ(w2.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w2.govde, "id=\"cf-durum\">hata<"));
  EXPECT_TRUE(Icerir(w2.govde, "Cloudflare cevabı okunamadı (HTTP 502)"));
  o.cf.HataSil();

  // A store that fails is reported; no success row, the token stays.
  o.db->Exec("CREATE TRIGGER kilit BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'ayar kilitli'); END");
  o.db->Exec("CREATE TRIGGER kilit2 BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'ayar kilitli'); END");
  Yanit w3;
  auto r3 = SiteOrtam::Post("csrf=belirtec&anahtar=" + kEskiToken);
  dnsSaveToken(*o.srv, w3, r3, o.se, o.u);
  EXPECT_EQ(w3.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w3.govde, "Anahtar kaydedilemedi: ")) << w3.govde;
  // Still the one row from the good save above: the failed store must not add a second.
  EXPECT_EQ(o.Denetim("cloudflare_anahtar_kaydedildi"), 1);
  Yanit w4;
  auto r4 = SiteOrtam::Post("csrf=belirtec&sil=1");
  dnsSaveToken(*o.srv, w4, r4, o.se, o.u);
  EXPECT_EQ(w4.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w4.govde, "Anahtar silinemedi: "));
  EXPECT_EQ(o.Denetim("cloudflare_anahtar_silindi"), 0);
  EXPECT_EQ(o.db->Setting("cloudflare_token"), kToken);
  // Without dropping the triggers the real delete below would fail too.
  o.db->Exec("DROP TRIGGER kilit");
  o.db->Exec("DROP TRIGGER kilit2");

  // Deleting needs no token field.
  Yanit w5;
  auto r5 = SiteOrtam::Post("csrf=belirtec&sil=1");
  dnsSaveToken(*o.srv, w5, r5, o.se, o.u);
  EXPECT_EQ(w5.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w5.govde, "Cloudflare anahtarı silindi. Panel DNS kayıtlarına artık dokunmaz."));
  EXPECT_TRUE(Icerir(w5.govde, "Cloudflare'i bağlayın"));
  EXPECT_EQ(o.db->Setting("cloudflare_token"), "");
  EXPECT_EQ(o.Denetim("cloudflare_anahtar_silindi"), 1);
}

// Points several sites in turn and checks the order of the writes, the message for each state of
// the zone, and the failures.
TEST(DNSKart, YonlendirmeSirasiVeMesajlar) {
  DNSOrtam o;
  o.Anahtar(kToken);
  // The subdomains go in as b, a, so the expected order a, b shows that they are sorted and not
  // taken in the order they were stored.
  int64_t id = o.SiteSub("example.test", {"b", "a"});
  auto site = o.Satir(id);

  Yanit w;
  // This request is reused for the other sites below although it carries the first site's id. The
  // site acted on is the one passed as the last argument.
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(id));
  siteDNSPoint(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 200);
  // The names are read from the logged POST bodies, which gives the order of the writes: the
  // domain, its www name, then the subdomains.
  std::vector<std::string> yazilan;
  for (auto& g : o.cf.Gunluk())
    if (g["method"] == "POST") yazilan.push_back(json::parse(g["body"].get<std::string>())["name"]);
  EXPECT_EQ(yazilan, (std::vector<std::string>{"example.test", "www.example.test", "a.example.test", "b.example.test"}));
  EXPECT_TRUE(Icerir(w.govde, "DNS güncellendi: example.test A → 192.0.2.10 eklendi; www.example.test A → 192.0.2.10 "
                              "eklendi; a.example.test A → 192.0.2.10 eklendi; b.example.test A → 192.0.2.10 eklendi. "
                              "SSL sertifikası DNS yayılınca kendiliğinden alınır."));
  EXPECT_TRUE(Icerir(w.govde, "id=\"dns-durum\">bu sunucuda<"));
  EXPECT_FALSE(Icerir(w.govde, "DNS'i bu sunucuya çevir"));
  EXPECT_TRUE(Icerir(w.govde, "/siteler/" + std::to_string(id) + "/dns/kalip"));
  EXPECT_EQ(o.Denetim("dns_yonlendirildi"), 1);

  Yanit w2;
  // Pressing again with nothing to change still succeeds and still leaves an audit row, with an
  // empty list after the colon.
  siteDNSPoint(*o.srv, w2, r, o.se, o.u, site);
  EXPECT_TRUE(Icerir(w2.govde, "DNS güncel, değişiklik gerekmedi. SSL"));
  EXPECT_TRUE(Icerir(o.TumDenetim(), "dns_yonlendirildi example.test: \n"));

  // A zone not yet active adds the name servers to the message.
  int64_t b = o.Site("bekleyen.test");
  auto bs = o.Satir(b);
  Yanit w3;
  siteDNSPoint(*o.srv, w3, r, o.se, o.u, bs);
  EXPECT_TRUE(Icerir(w3.govde, " Not: bekleyen.test bölgesi Cloudflare&apos;de henüz etkin değil; alan adı "
                               "sağlayıcısındaki ad sunucuları cem.ns.example olmalı."));

  // A domain without a zone gets its apex zone; the message names its servers.
  int64_t y = o.Site("www.yeni.test");
  auto ys = o.Satir(y);
  Yanit w4;
  siteDNSPoint(*o.srv, w4, r, o.se, o.u, ys);
  EXPECT_EQ(w4.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w4.govde, " yeni.test Cloudflare&apos;e eklendi. Alan adı sağlayıcınızın panelinde ad "
                               "sunucularını şunlar yapın: ada.ns.cloudflare.com, bob.ns.cloudflare.com."))
      << w4.govde;

  // Failures: 502, audit, red notice; no token: the fixed text.
  o.cf.Hata({{"yol", "/zones"}, {"tur", "429"}});
  Yanit w5;
  siteDNSPoint(*o.srv, w5, r, o.se, o.u, site);
  EXPECT_EQ(w5.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w5.govde, "DNS güncellenemedi: Cloudflare: Please wait"));
  EXPECT_EQ(o.Denetim("dns_hata"), 1);
  o.cf.HataSil();
  o.srv->SunucuIP = "";
  Yanit w6;
  siteDNSPoint(*o.srv, w6, r, o.se, o.u, site);
  EXPECT_TRUE(Icerir(w6.govde, "DNS güncellenemedi: sunucunun dış IP adresi bulunamadı (PANEL_SUNUCU_IP)"));
  o.Anahtar("");
  // With the address restored, the missing token is the only thing left that can make the next
  // call fail.
  o.srv->SunucuIP = kIP;
  Yanit w7;
  siteDNSPoint(*o.srv, w7, r, o.se, o.u, site);
  EXPECT_TRUE(Icerir(w7.govde, "DNS güncellenemedi: Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)"));
}

// Four records share one zone, but only r1 and r2 belong to this site. The card must show just
// those two, and the delete action must refuse the others even when their ids are posted by hand.
TEST(DNSKart, KayitlarVeSilme) {
  DNSOrtam o;
  o.Anahtar(kToken);
  // Makes mail.example.test the panel's mail host, which keeps r4 out of this site's records
  // although its name lies below the domain.
  o.srv->Posta.Sunucu = "mail.example.test";
  int64_t id = o.Site("example.test");
  // As a site of its own, shop.example.test takes r3 away from the parent domain's card.
  o.Site("shop.example.test");
  // Starts from the usual fixture so that the tokens and zones stay valid, and replaces only the
  // records of z1.
  json f = Fixture();
  f["records"]["z1"] = {
      {{"id", "r1"}, {"type", "A"}, {"name", "example.test"}, {"content", "198.51.100.7"}, {"ttl", 1}},
      {{"id", "r2"}, {"type", "TXT"}, {"name", "example.test"}, {"content", "<script>alert(1)</script>\" x"}, {"ttl", 1}},
      {{"id", "r3"}, {"type", "A"}, {"name", "shop.example.test"}, {"content", kIP}, {"ttl", 1}},
      {{"id", "r4"}, {"type", "A"}, {"name", "mail.example.test"}, {"content", kIP}, {"ttl", 1}},
  };
  o.cf.Durum(f);
  auto site = o.Satir(id);
  Yanit w;
  auto g0 = SiteOrtam::Get(std::to_string(id));
  siteDetail(*o.srv, w, g0, o.se, o.u, site);
  EXPECT_TRUE(Icerir(w.govde, "id=\"dns-durum\">başka yeri gösteriyor<"));
  EXPECT_TRUE(Icerir(w.govde, "Cloudflare&apos;deki tüm kayıtlar (2)"));
  // A TXT value can hold any text, so it must be escaped on the page: the tags and the quote
  // appear as entities, and the raw script tag must not appear.
  EXPECT_TRUE(Icerir(w.govde, "&lt;script&gt;alert(1)&lt;/script&gt;&quot; x"));
  EXPECT_FALSE(Icerir(w.govde, "<script>alert(1)"));
  // The apex name is shortened to @ in the confirmation text.
  EXPECT_TRUE(Icerir(w.govde, "data-confirm=\"Cloudflare&apos;den silinecek: TXT @. Bu işlem geri alınamaz.\""));
  EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge uyari\">198.51.100.7</span>"));
  EXPECT_TRUE(Icerir(w.govde, "<code>www.example.test</code> <span class=\"badge\">kayıt yok</span>"));
  EXPECT_TRUE(Icerir(w.govde, "DNS'i bu sunucuya çevir"));

  // Another site's record and the mail host's are not this site's to delete.
  for (std::string kayit : {"r3", "r4", "", "yok"}) {
    o.cf.GunlukSil();
    Yanit s;
    auto r = SiteOrtam::Post("csrf=belirtec&kayit_id=" + kayit, std::to_string(id));
    siteDNSKayitSil(*o.srv, s, r, o.se, o.u, site);
    EXPECT_EQ(s.DurumKodu(), 404) << kayit;
    EXPECT_EQ(s.govde, "404 page not found\n");
    for (auto& g : o.cf.Gunluk()) EXPECT_NE(g["method"], "DELETE");
  }
  Yanit s;
  auto r = SiteOrtam::Post("csrf=belirtec&kayit_id=r1", std::to_string(id));
  siteDNSKayitSil(*o.srv, s, r, o.se, o.u, site);
  EXPECT_EQ(s.DurumKodu(), 303);
  // Only r1 is gone: of the four records, r2 stays along with the two that are not this site's.
  EXPECT_EQ(o.cf.Kayitlar("z1").size(), 3u);
  EXPECT_TRUE(Icerir(o.TumDenetim(), "dns_kayit_silindi example.test: A example.test → 198.51.100.7"));
}

// Takes a domain without a zone into Cloudflare, then presses again to see that an existing zone
// is reported and neither copied nor audited a second time.
TEST(DNSKart, CloudflareeAl) {
  DNSOrtam o;
  o.Anahtar(kToken);
  int64_t id = o.Site("tasinan.test");
  auto site = o.Satir(id);
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(id));
  siteDNSZone(*o.srv, w, r, o.se, o.u, site);
  // The environment's source finds no live records, so the count is 0 and the list between the
  // colon and the full stop is empty.
  EXPECT_TRUE(Icerir(w.govde, "tasinan.test Cloudflare&apos;e eklendi ve şu anki 0 kaydı kopyalandı: . Hiçbir kayıt "
                              "değişmedi"));
  EXPECT_EQ(o.Denetim("dns_bolge_aktarildi"), 1);
  Yanit w2;
  siteDNSZone(*o.srv, w2, r, o.se, o.u, site);
  EXPECT_TRUE(Icerir(w2.govde, "tasinan.test zaten Cloudflare&apos;de."));
  EXPECT_EQ(o.Denetim("dns_bolge_aktarildi"), 1);
  for (auto& g : o.cf.Gunluk()) EXPECT_NE(g["path"].get<std::string>().find("dns_records"), 0u);
}

// Creates a site with the DNS box ticked, once with Cloudflare working and once failing. The
// outcome of the DNS step travels in the redirect's query, so both cases answer 303.
TEST(DNSSiteEkleme, KutuIsaretliyseAdlarYonlenir) {
  DNSOrtam o;
  o.Anahtar(kToken);
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec&domain=example.test&php=8.2&dns=1&ayri=1");
  addSite(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_NE(w.Baslik("Location").find("&dns=tamam"), std::string::npos);
  // The zone starts empty in the fixture, so both records come from this request.
  EXPECT_EQ(o.cf.Kayitlar("z1").size(), 2u);

  // With Cloudflare failing the site is still created.
  o.cf.Hata({{"yol", "/"}, {"tur", "502"}});
  Yanit w2;
  auto r2 = SiteOrtam::Post("csrf=belirtec&domain=ikinci.test&php=8.2&dns=1&ayri=1");
  addSite(*o.srv, w2, r2, o.se, o.u);
  ASSERT_EQ(w2.DurumKodu(), 303);
  EXPECT_NE(w2.Baslik("Location").find("&dns=hata"), std::string::npos);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites WHERE domain = 'ikinci.test'"), 1);
  // The DNS failure is not lost: it leaves an audit row even though the site was created.
  EXPECT_EQ(o.Denetim("dns_hata"), 1);
}

// Two kinds of failure are kept apart: an empty host means the text was read but names no host, as
// with a bare name without a scheme; nullopt means it could not be read as a URL, as with a port
// that is not a number or a line feed in the host. User, port and the brackets of an IPv6 address
// are dropped.
TEST(DNSYardimcilari, HostOf) {
  struct {
    std::string girdi;
    std::optional<std::string> host;
  } durumlar[] = {
      {"https://webmail.example.test/", "webmail.example.test"},
      {"https://user:pw@pma.example.test:8443/x?y", "pma.example.test"},
      {"http://[2001:db8::1]:80/", "2001:db8::1"},
      {"webmail.example.test", ""},
      {"", ""},
      {"http://a.test:xx/", std::nullopt},
      {"http://a\n.test/", std::nullopt},
  };
  for (auto& d : durumlar) EXPECT_EQ(hostOf(d.girdi), d.host) << d.girdi;
}

}  // namespace
