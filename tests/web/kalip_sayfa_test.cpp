// The DNS template page and its apply against the Cloudflare stand-in and a
// stand-in agent: what the page shows (and that it only reads), refusals,
// which posted ids may be deleted, the order of the changes and their
// failure, and the mail records of a site with mail.
#include <gtest/gtest.h>

#include "cloudflare/sahte_cf.h"
#include "db/db.h"
#include "web/dns/dns.h"
#include "web/dns/kalip.h"
#include "web/posta/posta_dns.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using json = nlohmann::ordered_json;

const std::string kToken = "iyi-anahtar-0123456789abcdefgh";
// The address that the template's A records must hold.
const std::string kIP = "192.0.2.10";
// The previous server's address. Records that still hold it are either corrected or offered for
// deletion.
const std::string kEski = "198.51.100.7";
const std::string kDKIM = "v=DKIM1; k=rsa; p=MIIBkey";

// One record in the field names of the Cloudflare API. The ids are readable words, so a call such
// as DELETE .../ftp tells at once which record it touched.
json Kayit(const std::string& id, const std::string& tur, const std::string& ad, const std::string& icerik) {
  return {{"id", id}, {"type", tur}, {"name", ad}, {"content", icerik}, {"ttl", 1}};
}

// A zone with one record for each case: a1 and www get corrected, ftp is a leftover ticked for
// deletion, blog and mx are left for the user to decide, caa and shop are protected, and isaret
// carries markup that must be escaped.
json EskiBolge() {
  return json::array({Kayit("a1", "A", "example.test", kEski), Kayit("www", "A", "www.example.test", kEski),
                      Kayit("ftp", "A", "ftp.example.test", kEski),
                      Kayit("blog", "CNAME", "blog.example.test", "ghs.hizmet.test"),
                      Kayit("isaret", "TXT", "example.test", "\"<b>kalin</b> & <i>x</i>\""),
                      Kayit("caa", "CAA", "example.test", "0 issue \"letsencrypt.org\""),
                      Kayit("shop", "A", "shop.example.test", "198.51.100.9"),
                      Kayit("mx", "MX", "example.test", "mx.eski.test")});
}

json Fixture(json kayitlar) {
  // nlohmann reads a braced list of pairs that start with a string as an object. Real lists are
  // therefore spelled out with json::array.
  return {{"tokens", {{kToken, json::object()}}},
          {"accounts", json::array({{{"id", "acc1"}}})},
          {"zones", json::array({{{"id", "z1"}, {"name", "example.test"}, {"status", "active"},
                                   {"name_servers", {"ada.ns.cloudflare.com"}}}})},
          {"records", {{"z1", kayitlar}}}};
}

// Reports a DKIM key for the domain when asked for the mail status, and says a bare yes to
// everything else.
std::optional<ajanproto::Response> DKIMliAjan(const ajanproto::Request& q) {
  ajanproto::Response c;
  c.OK = true;
  if (q.Komut == "posta_durum") {
    ajanproto::PostaDurum p;
    p.Kurulu = true;
    p.DKIM["example.test"] = kDKIM;
    c.PostaDurum = p;
  }
  return c;
}

struct KalipOrtam : SiteOrtam {
  explicit KalipOrtam(json kayitlar = EskiBolge()) : SiteOrtam(DKIMliAjan), cf(Fixture(std::move(kayitlar))) {
    srv->CFBaseURL = cf.Taban();
    srv->SunucuIP = kIP;
    srv->Posta.Sunucu = "posta.sunucu.test";
    db->SetSetting("cloudflare_token", kToken);
    id = Site("example.test");
    // Because the panel knows this name as a site of its own, the zone's shop record is protected
    // and not offered for deletion.
    Site("shop.example.test", 2);
  }
  siteRow Satir() { return *siteByNumber(*srv, id, 1); }
  Yanit Sayfa() {
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(id));
    auto s = Satir();
    siteDNSKalip(*srv, w, r, se, u, s);
    return w;
  }
  // silinecek is appended to the form as it stands, so it must start with an ampersand, as in
  // "&sil=ftp", or be empty.
  Yanit Uygula(const std::string& silinecek) {
    Yanit w;
    auto r = SiteOrtam::Post("csrf=belirtec" + silinecek, std::to_string(id));
    auto s = Satir();
    siteDNSKalipUygula(*srv, w, r, se, u, s);
    return w;
  }
  // Lists the calls that could change something, in the order they were made. Each entry starts
  // with its method, and only a leading "GET " leaves it out.
  std::vector<std::string> Yazanlar() {
    std::vector<std::string> o;
    for (auto& c : cf.Cagrilar())
      if (c.rfind("GET ", 0) != 0) o.push_back(c);
    return o;
  }
  std::vector<std::string> Denetimler(const std::string& islem) {
    std::vector<std::string> o;
    // Ordered by id, so back() is the newest entry.
    for (auto& r : db->Query("SELECT detail FROM audit_log WHERE action = ? ORDER BY id", islem))
      o.push_back(r.Metin(0));
    return o;
  }
  SahteCF cf;
  int64_t id = 0;
};

bool Icerir(const std::string& g, const std::string& p) { return g.find(p) != std::string::npos; }

TEST(KalipSayfasi, PlanGosterilirVeHicbirSeyYazilmaz) {
  KalipOrtam o;
  // Clears the call log, so that what is checked later comes from the page alone.
  o.cf.GunlukSil();
  auto w = o.Sayfa();
  ASSERT_EQ(w.DurumKodu(), 200);
  auto& g = w.govde;
  EXPECT_TRUE(Icerir(g, "example.test: DNS kalıbı"));
  EXPECT_TRUE(Icerir(g, "href=\"/siteler/" + std::to_string(o.id) + "#dns\""));
  // Template rows with their badges and what is in the way.
  EXPECT_TRUE(Icerir(g, "data-ad=\"example.test\" data-tur=\"A\" data-durum=\"duzeltilecek\""));
  EXPECT_TRUE(Icerir(g, "Şu an: A " + kEski));
  EXPECT_TRUE(Icerir(g, "düzeltilecek</span>"));
  EXPECT_TRUE(Icerir(g, "posta kayıtları (MX, SPF, DKIM, DMARC) kalıba alınmadı ve değiştirilmez."));
  // Candidates: ticked and not, with their reasons; protected records apart.
  EXPECT_TRUE(Icerir(g, "name=\"sil\" value=\"ftp\" checked"));
  // aria-label follows the value directly, which shows that this box is not ticked, unlike the one
  // for ftp. The user has to choose it.
  EXPECT_TRUE(Icerir(g, "name=\"sil\" value=\"blog\" aria-label"));
  EXPECT_TRUE(Icerir(g, "Eski sunucudan kalma (" + kEski + ")"));
  EXPECT_TRUE(Icerir(g, "Başka bir hizmeti gösteriyor olabilir (ghs.hizmet.test); emin değilseniz silmeyin."));
  EXPECT_TRUE(Icerir(g, "Posta bu sunucuda değil (panelde posta kutusu yok)."));
  // Protected records get no checkbox at all, so the form cannot offer their ids.
  EXPECT_FALSE(Icerir(g, "value=\"caa\""));
  EXPECT_FALSE(Icerir(g, "value=\"shop\""));
  EXPECT_TRUE(Icerir(g, "Dokunulmayacak kayıtlar"));
  EXPECT_TRUE(Icerir(g, "Let&apos;s Encrypt&apos;e izin veriyor"));
  EXPECT_TRUE(Icerir(g, "Ayrı bir site: shop.example.test"));
  EXPECT_TRUE(Icerir(g, "example.test için kalıp yazılacak ve işaretli kayıtlar Cloudflare&apos;den silinecek."));
  // A record's markup is text.
  EXPECT_FALSE(Icerir(g, "<b>kalin</b>"));
  EXPECT_TRUE(Icerir(g, "&lt;b&gt;kalin&lt;/b&gt;"));
  // Opening the page must leave both the zone and the audit log as they were.
  EXPECT_TRUE(o.Yazanlar().empty());
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST(KalipSayfasi, Retler) {
  // One obstacle, with what the page and the apply must say about it. The page answers 200 in each
  // case; the apply fails with 502, except that a missing key gives 200 and no audit entry.
  struct Durum {
    std::string ad;
    std::function<void(KalipOrtam&)> hazirla;
    std::string sayfa;  // the page's red notice
    int uygulaKod;
    std::string uygula;  // the apply's red notice
    // The whole audit text, or empty when none may be written. It is plain text, so its apostrophe
    // is not escaped as it is in the two notices. The list of finished changes at its end is
    // empty, since nothing was done before the refusal.
    std::string denetim;
  };
  std::vector<Durum> durumlar = {
      {"anahtar yok", [](KalipOrtam& o) { o.db->SetSetting("cloudflare_token", ""); },
       "Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)", 200,
       "Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)", ""},
      {"sunucu adresi yok", [](KalipOrtam& o) { o.srv->SunucuIP = ""; },
       "sunucunun dış IP adresi bulunamadı (PANEL_SUNUCU_IP)", 502,
       "DNS kalıbı uygulanamadı: sunucunun dış IP adresi bulunamadı (PANEL_SUNUCU_IP)",
       "example.test: kalıp: sunucunun dış IP adresi bulunamadı (PANEL_SUNUCU_IP) (yapılan: )"},
      {"bölge yok", [](KalipOrtam& o) {
         auto f = Fixture(json::array());
         f["zones"] = json::array();
         o.cf.Durum(f);
       },
       "example.test Cloudflare&apos;de yok; önce DNS kartından &quot;Cloudflare&apos;e al&quot; deyin.", 502,
       "DNS kalıbı uygulanamadı: example.test Cloudflare&apos;de yok",
       "example.test: kalıp: example.test Cloudflare'de yok (yapılan: )"},
      {"Cloudflare hatası", [](KalipOrtam& o) { o.cf.Hata({{"yol", "/zones"}, {"tur", "502"}}); },
       "Cloudflare: Cloudflare cevabı okunamadı (HTTP 502)", 502,
       "DNS kalıbı uygulanamadı: Cloudflare cevabı okunamadı (HTTP 502)",
       "example.test: kalıp: Cloudflare cevabı okunamadı (HTTP 502) (yapılan: )"},
  };
  for (auto& d : durumlar) {
    // Each case gets a new environment, so one obstacle cannot leak into the next. The page and
    // the apply share it and must both meet the obstacle.
    KalipOrtam o;
    d.hazirla(o);
    auto w = o.Sayfa();
    EXPECT_EQ(w.DurumKodu(), 200) << d.ad;
    EXPECT_TRUE(Icerir(w.govde, "alert-error")) << d.ad;
    EXPECT_TRUE(Icerir(w.govde, d.sayfa)) << d.ad;
    // Without a usable plan the table must not appear, or the user could confirm something that
    // was never worked out.
    EXPECT_FALSE(Icerir(w.govde, "Olması gereken kayıtlar")) << d.ad;
    auto u = o.Uygula("&sil=ftp");
    EXPECT_EQ(u.DurumKodu(), d.uygulaKod) << d.ad;
    EXPECT_TRUE(Icerir(u.govde, d.uygula)) << d.ad;
    auto den = o.Denetimler("dns_hata");
    if (d.denetim.empty()) EXPECT_TRUE(den.empty()) << d.ad;
    else EXPECT_EQ(den, std::vector<std::string>{d.denetim}) << d.ad;
    // A refused apply must not have changed the zone; a call that did is reported by name.
    for (auto& c : o.Yazanlar()) ADD_FAILURE() << d.ad << ": " << c;
  }
}

TEST(KalipSayfasi, UygulamaSirasiVeSilinebilenler) {
  KalipOrtam o;
  o.cf.GunlukSil();
  // ftp is a candidate; caa is protected, a1 is covered by a template row,
  // yok is no record of the zone.
  auto w = o.Uygula("&sil=ftp&sil=caa&sil=a1&sil=yok&sil=");
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  std::vector<std::string> yazan = o.Yazanlar();
  // Corrections come before deletions, so the names already point to this server when old records
  // go. Of the five posted values only ftp is a current candidate, and the others are passed over
  // without an error.
  std::vector<std::string> beklenen = {"PUT /zones/z1/dns_records/a1", "PUT /zones/z1/dns_records/www",
                                       "DELETE /zones/z1/dns_records/ftp"};
  EXPECT_EQ(yazan, beklenen);
  // The audit entry gives old and new content for a correction and the lost content for a
  // deletion, so a record can be restored by hand.
  std::string satirlar = "example.test A " + kEski + " → " + kIP + "; www.example.test A " + kEski + " → " + kIP +
                         "; ftp.example.test A → " + kEski + " silindi";
  EXPECT_EQ(o.Denetimler("dns_kalip_uygulandi"), std::vector<std::string>{"example.test: " + satirlar});
  EXPECT_TRUE(Icerir(w.govde, "example.test DNS kalıbı uygulandı: 2 kayıt yazıldı/düzeltildi, 1 kayıt silindi. "
                              "Ayrıntı İşlem Kayıtları&apos;nda."));
  // A site without mail gets no mail record: the old MX stays.
  bool mx = false;
  // mx was a candidate too, but its id was not posted.
  for (auto& k : o.cf.Kayitlar("z1")) mx = mx || k["id"] == "mx";
  EXPECT_TRUE(mx);

  // A candidate the user saw but the zone changed since: not deleted.
  auto d = o.cf.Oku();
  for (auto& k : d["records"]["z1"])
    if (k["id"] == "blog") k = Kayit("blog", "A", "blog.example.test", kIP);
  o.cf.Durum(d);
  o.cf.GunlukSil();
  auto w2 = o.Uygula("&sil=blog");
  ASSERT_EQ(w2.DurumKodu(), 200);
  EXPECT_TRUE(o.Yazanlar().empty());
  // Nothing left to change: the zone already has the template.
  EXPECT_TRUE(Icerir(w2.govde, "example.test DNS kayıtları zaten kalıba uygundu."));
  // An apply with nothing to do is still recorded, with nothing after the domain.
  EXPECT_EQ(o.Denetimler("dns_kalip_uygulandi").back(), "example.test: ");
}

TEST(KalipSayfasi, SilmeHatasiYapilanlariKorur) {
  KalipOrtam o;
  // Candidates come in zone order (by name): blog, then mx, then ftp.
  o.cf.Hata({{"yol", "/zones/z1/dns_records/mx"}, {"yontem", "DELETE"}, {"tur", "502"}});
  // The ids are posted in another order than the zone's, and the deletions follow the zone. blog
  // is therefore gone when mx fails, and ftp is not reached.
  auto w = o.Uygula("&sil=ftp&sil=blog&sil=mx");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "DNS kalıbı uygulanamadı: Cloudflare cevabı okunamadı (HTTP 502)"));
  // The error entry must name the changes made before the failure, as they are not undone.
  std::string yapilan = "example.test A " + kEski + " → " + kIP + "; www.example.test A " + kEski + " → " + kIP +
                        "; blog.example.test CNAME → ghs.hizmet.test silindi";
  EXPECT_EQ(o.Denetimler("dns_hata"), std::vector<std::string>{"example.test: kalıp: Cloudflare cevabı okunamadı "
                                                               "(HTTP 502) (yapılan: " + yapilan + ")"});
  // A half-finished apply is recorded as an error only.
  EXPECT_TRUE(o.Denetimler("dns_kalip_uygulandi").empty());
  // Earlier changes stay; the later candidate is still there.
  bool ftp = false, blog = false;
  for (auto& k : o.cf.Kayitlar("z1")) {
    ftp = ftp || k["id"] == "ftp";
    blog = blog || k["id"] == "blog";
  }
  EXPECT_FALSE(blog);
  EXPECT_TRUE(ftp);
}

TEST(KalipSayfasi, PostasiOlanSite) {
  KalipOrtam o;
  // One mailbox is enough to make this a site with mail, which brings the mail records into the
  // template.
  o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info')", o.id);
  auto p = o.Sayfa();
  // The DKIM row is marked as still to be written: the agent reports a key, but the zone has no
  // such record yet.
  EXPECT_TRUE(Icerir(p.govde, "data-ad=\"posta._domainkey.example.test\" data-tur=\"TXT\" data-durum=\"yazilacak\""));
  EXPECT_TRUE(Icerir(p.govde, "data-ad=\"mail.example.test\" data-tur=\"A\""));
  EXPECT_FALSE(Icerir(p.govde, "kalıba alınmadı"));

  // With no mail host the mail step refuses before touching Cloudflare: the
  // names are pointed, the old MX stays.
  o.srv->Posta.Sunucu = "";
  o.cf.GunlukSil();
  auto r = o.Uygula("&sil=ftp");
  EXPECT_EQ(r.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(r.govde, std::string("DNS kalıbı uygulanamadı: ") + kPostaSunucusuYok));
  // ftp was posted and could have been deleted. That it was not shows that deletions wait until
  // the mail step has succeeded.
  for (auto& c : o.Yazanlar()) EXPECT_EQ(c.find("DELETE"), std::string::npos) << c;
  bool mx = false, ftp = false;
  for (auto& k : o.cf.Kayitlar("z1")) {
    mx = mx || k["id"] == "mx";
    ftp = ftp || k["id"] == "ftp";
  }
  EXPECT_TRUE(mx);
  EXPECT_TRUE(ftp);

  o.srv->Posta.Sunucu = "posta.sunucu.test";
  // With the mail host back, a second apply completes the work that the first left half done.
  // Nothing is ticked, so the mail records come from the template alone.
  auto w = o.Uygula("");
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  std::map<std::string, std::string> yeni;  // "TYPE name" -> content
  // Of several records with the same type and name the map keeps the last, so it suits only names
  // that have one.
  for (auto& k : o.cf.Kayitlar("z1")) yeni[k["type"].get<std::string>() + " " + k["name"].get<std::string>()] =
                                          k["content"].get<std::string>();
  EXPECT_EQ(yeni["MX example.test"], "posta.sunucu.test");
  // The key is stored in quotes, though the agent gives it without them.
  EXPECT_EQ(yeni["TXT posta._domainkey.example.test"], "\"" + kDKIM + "\"");
  EXPECT_EQ(yeni["TXT _dmarc.example.test"], "\"v=DMARC1; p=none; adkim=r; aspf=r\"");
  EXPECT_EQ(yeni["A mail.example.test"], kIP);
  bool spf = false;
  // The domain itself has a second TXT record, isaret, so SPF is searched for by content and not
  // taken from the map.
  for (auto& k : o.cf.Kayitlar("z1"))
    spf = spf || (k["type"] == "TXT" && k["name"] == "example.test" && k["content"] == "\"v=spf1 mx ~all\"");
  EXPECT_TRUE(spf);
}

}  // namespace
