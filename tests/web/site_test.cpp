// The sites pages as plain functions: creation, deletion, the lookup and the
// tree order, with a stand-in agent on a real socket.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/db.h"
#include "web/http.h"
#include "web/siteler.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"

namespace {

using namespace web;

using Ortam = SiteOrtam;

// Agent responder that fails one command and hands the others to KabulEdenAjan. The refusal is a
// fresh Response with only Hata filled in. That is a clear "no", unlike std::nullopt, which stands
// for no answer at all; addSite treats the two differently, as the tests below show.
std::optional<ajanproto::Response> Reddet(const ajanproto::Request& q, const std::string& komut,
                                          const std::string& hata) {
  if (q.Komut != komut) return KabulEdenAjan(q);
  ajanproto::Response r;
  r.Hata = hata;
  return r;
}

TEST(SiteEkle, TemizlenmisDomainIleKurarVeSiteSayfasinaYollar) {
  Ortam o;
  auto r = Ortam::Post("domain=+HTTPS%3A%2F%2FWWW.Example.ORG.%2Fyol%3Fa%3D1&php=8.2");
  Yanit w;
  addSite(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 303) << w.govde;
  auto row = o.db->QueryRow("SELECT id, domain, status, php_version FROM sites");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Metin(1), "example.org");
  EXPECT_EQ(row->Metin(2), "aktif");
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(row->Int(0)) + "?eklendi=1");
  auto istekler = o.ajan.Istekler();
  // The add is expected as the second request the agent gets, so index 1 must exist before it is
  // read. More requests may follow, hence GE and not EQ.
  ASSERT_GE(istekler.size(), 2u);
  EXPECT_EQ(istekler[1].Komut, "site_ekle");
  // The agent is given the id of the row, so the row has to be inserted before the agent is
  // called.
  EXPECT_EQ(istekler[1].SiteID, row->Int(0));
  EXPECT_EQ(istekler[1].Domain, "example.org");
  EXPECT_EQ(istekler[1].PHP, "8.2");
  EXPECT_EQ(o.Denetim("site_eklendi"), 1);
  // Columns count from 0, so Metin(1) is the ip column of this query, not detail.
  EXPECT_EQ(o.db->QueryRow("SELECT detail, ip, user_id FROM audit_log WHERE action = 'site_eklendi'")->Metin(1),
            "198.51.100.4");
}

// Refusals before anything is written: each leaves no row behind.
TEST(SiteEkle, RetlerSatirBirakmaz) {
  // One refused form: govde is the posted body, kod the expected status and metin a piece of text
  // the answered page must contain.
  struct Durum {
    std::string ad, govde;
    int kod;
    std::string metin;
  };
  // The last but one case names a subdomain of a site that belongs to account 2, so names must be
  // unique across accounts. It also sends ayri=1, which shows that asking for a separate site does
  // not get past this check.
  const Durum durumlar[] = {
      {"geçersiz", "domain=ex_ample.org&php=8.2", 400, "Geçersiz domain. Örnek: "},
      {"tek etiket", "domain=localhost&php=8.2", 400, "xn-- ile başlayan biçimde yazın)."},
      {"aynı domain", "domain=var.org&php=8.2", 400, "var.org panelde zaten var (site veya alt alan adı olarak)."},
      {"alt alan adı", "domain=blog.baska.org&php=8.2&ayri=1", 400,
       "blog.baska.org panelde zaten var (site veya alt alan adı olarak)."},
      {"php yok", "domain=yeni.org&php=7.4", 400, "Seçilen PHP sürümü sunucuda kurulu değil."},
  };
  // Each case gets its own environment, so the count of two sites below means exactly var.org and
  // baska.org, whatever earlier cases did.
  for (auto& d : durumlar) {
    Ortam o;
    o.Site("var.org");
    int64_t baska = o.Site("baska.org", 2);
    o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'blog')", baska);
    auto r = Ortam::Post(d.govde);
    Yanit w;
    addSite(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), d.kod) << d.ad;
    EXPECT_NE(w.govde.find(d.metin), std::string::npos) << d.ad << "\n" << w.govde;
    EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 2) << d.ad;
    // Only site_ekle is ruled out, because the handler may ask the agent other things before it
    // refuses the form.
    for (auto& k : o.ajan.Komutlar()) EXPECT_NE(k, "site_ekle") << d.ad;
  }
}

TEST(SiteEkle, FormDegerleriReddedilinceKorunur) {
  Ortam o;
  // The PHP version causes the refusal, so the domain has already been cleaned: the form comes
  // back with yeni.org, not with Yeni.ORG as typed.
  auto r = Ortam::Post("domain=Yeni.ORG&php=7.4");
  Yanit w;
  addSite(*o.srv, w, r, o.se, o.u);
  EXPECT_NE(w.govde.find("value=\"yeni.org\""), std::string::npos);
}

TEST(SiteEkle, AjanReddedinceSatirSilinir) {
  // An explicit refusal tells the panel that nothing was set up. The answer is then 400 and the
  // row inserted for the call is removed again, while the agent's own words reach both the page
  // and the audit log.
  Ortam o([](const ajanproto::Request& q) { return Reddet(q, "site_ekle", "PHP 8.2 bu sunucuda kurulu değil"); });
  auto r = Ortam::Post("domain=yeni.org&php=8.2");
  Yanit w;
  addSite(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Site oluşturulamadı: PHP 8.2 bu sunucuda kurulu değil"), std::string::npos);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 0);
  EXPECT_EQ(o.Denetim("site_ekle_hata"), 1);
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'site_ekle_hata'")->Metin(0),
            "yeni.org: PHP 8.2 bu sunucuda kurulu değil");
}

TEST(SiteEkle, CevapGelmezseSatirKuruluyorOlarakKalirVeYenidenDenenir) {
  // std::nullopt means the agent gives no answer, so the panel cannot know whether the site was
  // built. The row therefore stays as "kuruluyor" and the status is 502, where a refusal would
  // give 400 and no row.
  Ortam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    if (q.Komut == "site_ekle") return std::nullopt;
    return KabulEdenAjan(q);
  });
  auto r = Ortam::Post("domain=yeni.org&php=8.2");
  Yanit w;
  addSite(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_NE(w.govde.find("Site oluşturulamadı: ajandan cevap alınamadı"), std::string::npos) << w.govde;
  auto row = o.db->QueryRow("SELECT id, status FROM sites WHERE domain = 'yeni.org'");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Metin(1), "kuruluyor");
  EXPECT_EQ(o.Denetim("site_ekle_hata"), 1);
  // The list shows it with a way to finish it.
  EXPECT_NE(w.govde.find("/siteler/" + std::to_string(row->Int(0)) + "/kur"), std::string::npos);

  // The agent did finish the site meanwhile: the retry applies its settings and activates it.
  o.ajan.Degistir(KabulEdenAjan);
  // The last argument is the account: the lookup finds the site only for its owner, here account
  // 1.
  auto site = siteByNumber(*o.srv, row->Int(0), 1);
  ASSERT_TRUE(site);
  // The second argument of Post is the site number the handler sees in the path; the form body
  // itself is empty.
  auto r2 = Ortam::Post("", std::to_string(site->ID));
  Yanit w2;
  retrySite(*o.srv, w2, r2, o.se, o.u, *site);
  EXPECT_EQ(w2.DurumKodu(), 303);
  EXPECT_EQ(o.db->QueryRow("SELECT status FROM sites WHERE id = ?", site->ID)->Metin(0), "aktif");
  auto k = o.ajan.Komutlar();
  // ekran_al may come after site_ayarla, so either is accepted as the last command. A retry that
  // ended with site_ekle would fail here.
  EXPECT_EQ(k.back() == "site_ayarla" || k.back() == "ekran_al", true);
}

TEST(SiteEkle, YenidenDenemeAjanSiteyiBilmiyorsaKurar) {
  Ortam o([](const ajanproto::Request& q) {
    // Refuses only the settings command, with the text that says the site's user does not exist.
    // The retry has to take this as "not built yet" and go on to create the site.
    return Reddet(q, "site_ayarla", "site9 kullanıcısı bulunamadı");
  });
  int64_t id = o.Site("yarim.org", 1, "kuruluyor");
  auto site = siteByNumber(*o.srv, id, 1);
  auto r = Ortam::Post("", std::to_string(id));
  Yanit w;
  retrySite(*o.srv, w, r, o.se, o.u, *site);
  EXPECT_EQ(w.DurumKodu(), 303);
  auto k = o.ajan.Komutlar();
  ASSERT_GE(k.size(), 2u);
  // The order matters: settings are tried first, since the site may already be there, and creation
  // follows only after that attempt has failed.
  EXPECT_EQ(k[0], "site_ayarla");
  EXPECT_EQ(k[1], "site_ekle");
  EXPECT_EQ(o.db->QueryRow("SELECT status FROM sites WHERE id = ?", id)->Metin(0), "aktif");
}

TEST(SiteEkle, AltAlanOnerisi) {
  Ortam o;
  o.Site("example.org");
  {
    // example.org already belongs to this account, so the handler asks first instead of creating.
    // The page offers the label "shop" for a subdomain of that site, and a second form with ayri=1
    // for a separate site.
    auto r = Ortam::Post("domain=shop.example.org&php=8.2");
    Yanit w;
    addSite(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 200);
    EXPECT_NE(w.govde.find("id=\"oneri\""), std::string::npos);
    EXPECT_NE(w.govde.find("name=\"ad\" value=\"shop\""), std::string::npos);
    EXPECT_NE(w.govde.find("name=\"ayri\" value=\"1\""), std::string::npos);
  }
  {
    // What precedes example.org is "a.b", two labels, and a subdomain may only be a single one.
    // The page says so and leaves out the form that would post to /altalan.
    auto r = Ortam::Post("domain=a.b.example.org&php=8.2");
    Yanit w;
    addSite(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 200);
    EXPECT_EQ(w.govde.find("/altalan\""), std::string::npos);
    EXPECT_NE(w.govde.find("tek bir etiket"), std::string::npos);
  }
  // Neither question wrote anything: the one row is the example.org added at the start.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 1);
  {
    // The same domain as in the first block, now with ayri=1, skips the question and is created at
    // once.
    auto r = Ortam::Post("domain=shop.example.org&php=8.2&ayri=1");
    Yanit w;
    addSite(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 303);
  }
}

TEST(SiteSil, YanlisOnayAjanaGitmez) {
  Ortam o;
  int64_t id = o.Site("example.org");
  // Differs from the real domain in the last label only, so a partial match must not count as
  // confirmation.
  auto r = Ortam::Post("onay=example.com", std::to_string(id));
  Yanit w;
  deleteSite(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Onay için domain adını aynen yazın."), std::string::npos);
  for (auto& k : o.ajan.Komutlar()) EXPECT_NE(k, "site_sil");
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 1);
}

TEST(SiteSil, DogruOnaylaSatirGiderBagliKayitlarlaBirlikte) {
  Ortam o;
  int64_t id = o.Site("example.org");
  // A dependent row, to show that deleting the site takes its databases' records along.
  o.db->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", id, "site" + std::to_string(id) + "_wp");
  auto r = Ortam::Post("onay=+WWW.Example.ORG+", std::to_string(id));
  Yanit w;
  deleteSite(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_EQ(w.Baslik("Location"), "/siteler?ok=site_silindi");
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 0);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_databases"), 0);
  EXPECT_EQ(o.Denetim("site_silindi"), 1);
  auto i = o.ajan.Istekler();
  // Deleting makes exactly one agent call, so site_sil is at index 0, unlike site_ekle, which
  // comes second.
  ASSERT_EQ(i.size(), 1u);
  EXPECT_EQ(i[0].Komut, "site_sil");
  EXPECT_EQ(i[0].SiteID, id);
  EXPECT_EQ(i[0].Domain, "example.org");
}

TEST(SiteSil, AjanReddedinceHicbirSeyDegismez) {
  Ortam o([](const ajanproto::Request& q) { return Reddet(q, "site_sil", "yedek alınamadı"); });
  int64_t id = o.Site("example.org");
  auto r = Ortam::Post("onay=example.org", std::to_string(id));
  Yanit w;
  deleteSite(*o.srv, w, r, o.se, o.u);
  // A refused delete answers 502, where a refused add answers 400. The row must stay, because the
  // site's files are still in place on the server.
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_NE(w.govde.find("Site silinemedi: yedek alınamadı"), std::string::npos);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM sites"), 1);
  EXPECT_EQ(o.Denetim("site_sil_hata"), 1);
}

TEST(SiteSil, BaskaHesabinVeOlmayanSite404) {
  Ortam o;
  int64_t baska = o.Site("baska.org", 2);
  // Another account's site, a number with no row, plain text, and digits with a letter behind
  // them. Both the page and the form post have to treat them alike.
  for (std::string id : {std::to_string(baska), std::string("999"), std::string("abc"), std::string("12a")}) {
    {
      auto r = Ortam::Get(id);
      Yanit w;
      deleteSitePage(*o.srv, w, r, o.se, o.u);
      EXPECT_EQ(w.DurumKodu(), 404) << id;
    }
    {
      // The confirmation is the right one for baska.org, so for that id the 404 can come only from
      // the ownership check and not from a wrong confirmation.
      auto r = Ortam::Post("onay=baska.org", id);
      Yanit w;
      deleteSite(*o.srv, w, r, o.se, o.u);
      EXPECT_EQ(w.DurumKodu(), 404) << id;
      EXPECT_EQ(w.govde, "404 page not found\n");
    }
  }
  // The lookup comes before any agent traffic, so a request for a foreign or missing site does not
  // reach the agent.
  EXPECT_TRUE(o.ajan.Komutlar().empty());
}

TEST(SiteBulma, SayiOlmayanBaskaHesabinVeOlmayanAyniCevap) {
  Ortam o;
  int64_t kendi = o.Site("kendi.org");
  int64_t baska = o.Site("baska.org", 2);
  bool cagrildi = false;
  // sitePage wraps a handler with the lookup: the inner function runs only once the site is found,
  // and gets its row ready loaded.
  auto h = sitePage(*o.srv, siteHandler([&](Yanit&, Istek&, auth::Session&, auth::User&, siteRow& s) {
                      cagrildi = true;
                      EXPECT_EQ(s.Domain, "kendi.org");
                    }));
  // Signed numbers are refused as well, although a lenient parser would read +1 as 1. The last
  // value has 20 digits and exceeds the int64_t maximum of 9223372036854775807, so overflow must
  // also end in 404. The body is the same each time, which hides whether a foreign site exists.
  for (std::string id : {std::to_string(baska), std::string("999"), std::string("12a"), std::string("-1"),
                         std::string("+1"), std::string("99999999999999999999")}) {
    auto r = Ortam::Get(id);
    Yanit w;
    h(w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 404) << id;
    EXPECT_EQ(w.govde, "404 page not found\n") << id;
  }
  EXPECT_FALSE(cagrildi);
  auto r = Ortam::Get(std::to_string(kendi));
  Yanit w;
  h(w, r, o.se, o.u);
  EXPECT_TRUE(cagrildi);

  o.db->Exec("DROP TABLE site_health");  // unrelated table: lookup still works
  // Renaming the table makes the lookup query itself fail. That must show as 500, because a 404
  // would claim that the site does not exist.
  o.db->Exec("ALTER TABLE sites RENAME TO sites_eski");
  Yanit w2;
  auto r2 = Ortam::Get(std::to_string(kendi));
  h(w2, r2, o.se, o.u);
  EXPECT_EQ(w2.DurumKodu(), 500);
  EXPECT_EQ(w2.govde, "Site okunamadı\n");
}

// Builds rows with IDs from 1 in the given order; the other fields keep their defaults, so parent
// and depth can only come from the functions under test.
std::vector<siteRow> Satirlar(std::initializer_list<const char*> domainler) {
  std::vector<siteRow> v;
  int64_t i = 1;
  for (auto d : domainler) {
    siteRow s;
    s.ID = i++;
    s.Domain = d;
    v.push_back(s);
  }
  return v;
}

TEST(SiteAgaci, UstlerOnceAltlarDerinlikleriyle) {
  // Deliberately out of order: an unrelated root comes first and a grandchild stands before both
  // its parent and its root.
  auto v = Satirlar({"zeta.org", "a.b.example.org", "example.org", "b.example.org", "c.example.org"});
  // Parents are found first, then the rows are regrouped so that each one follows its parent.
  // Roots and siblings come out by name, with a child's own children ahead of its next sibling.
  ustleriBul(v);
  siteleriGrupla(v);
  std::vector<std::pair<std::string, int>> beklenen = {{"example.org", 0},   {"b.example.org", 1},
                                                        {"a.b.example.org", 2}, {"c.example.org", 1},
                                                        {"zeta.org", 0}};
  ASSERT_EQ(v.size(), beklenen.size());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].Domain, beklenen[i].first);
    EXPECT_EQ(v[i].Derinlik, beklenen[i].second);
  }
  // Row 2 is now a.b.example.org. Its parent is the nearest listed domain, b.example.org, and not
  // the root example.org.
  EXPECT_EQ(v[2].Ust, "b.example.org");
}

TEST(SiteAgaci, ZincirOnAdimdaKesilir) {
  std::vector<siteRow> v;
  std::string d = "example.org";
  // Builds a chain of 13 domains, each one label longer than the last: example.org,
  // a0.example.org, a1.a0.example.org and so on. The rows get no IDs, so the links rest on the
  // names alone.
  for (int i = 0; i < 13; ++i) {
    siteRow s;
    s.Domain = d;
    v.push_back(s);
    d = "a" + std::to_string(i) + "." + d;
  }
  ustleriBul(v);
  siteleriGrupla(v);
  int en = 0;
  for (auto& s : v) en = std::max(en, s.Derinlik);
  // Without a cap the last row would be at depth 12. The chain is cut at ten levels, numbered 0 to
  // 9.
  EXPECT_EQ(en, 9);
}

// Each site's database count is its own, in domain order, sites without
// databases at 0, and another account's sites and databases stay out.
TEST(SiteListesi, VeritabaniSayilariSiteBasina) {
  Ortam o;
  // Added in the order b, a, c, so a list sorted by id would differ from the expected order by
  // domain.
  int64_t b = o.Site("b.org"), a = o.Site("a.org"), c = o.Site("c.org");
  int64_t diger = o.Site("diger.org", 2);
  // The counts are 2, 0, 1 and 3, all different, so a count attached to the wrong site shows up.
  struct {
    int64_t site;
    const char* ad;
  } vt[] = {{b, "b1"}, {b, "b2"}, {c, "c1"}, {diger, "d1"}, {diger, "d2"}, {diger, "d3"}};
  for (auto& v : vt) o.db->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", v.site, v.ad);
  auto l = listSites(*o.srv, 1, 0);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].ID, a);
  EXPECT_EQ(l[0].DBCount, 0);
  EXPECT_EQ(l[1].ID, b);
  EXPECT_EQ(l[1].DBCount, 2);
  EXPECT_EQ(l[2].ID, c);
  EXPECT_EQ(l[2].DBCount, 1);
  auto d = listSites(*o.srv, 2, 0);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].DBCount, 3);
}

TEST(SiteListesi, AjanYokkenKirmiziKutuVeHttpAdresler) {
  // An agent that answers nothing. The list still has to load from the database with status 200
  // and only warn about the agent.
  Ortam o([](const ajanproto::Request&) -> std::optional<ajanproto::Response> { return std::nullopt; });
  o.Site("example.org");
  // ok picks one of the page's own messages by key, while silindi carries free text that must not
  // be shown.
  auto r = Ortam::Get("", "silindi=eski.org&ok=site_silindi");
  Yanit w;
  sitesPage(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Sunucu ajanına ulaşılamıyor (ajandan cevap alınamadı). Site eklenip silinemez."),
            std::string::npos);
  // The form for adding a site is left out while the agent is away, since the add could not go
  // through.
  EXPECT_EQ(w.govde.find("action=\"/siteler\""), std::string::npos);
  EXPECT_NE(w.govde.find("http://example.org/"), std::string::npos);
  EXPECT_NE(w.govde.find("Site silindi. Dosyaları ve veritabanı yedekleri sunucuda /srv/silinen klasöründe "
                         "saklanıyor."),
            std::string::npos);
  // Words from the address are never announced.
  EXPECT_EQ(w.govde.find("eski.org"), std::string::npos);
}

TEST(SiteListesi, SertifikaliSiteHttpsAdresAlir) {
  Ortam o([](const ajanproto::Request& q) {
    // Starts from the accepting answer and adds to it, so that commands other than the two below
    // keep their normal reply.
    auto r = KabulEdenAjan(q);
    if (q.Komut == "ssl_durum") {
      ajanproto::SSLBilgi b;
      b.Adlar = std::vector<std::string>{"example.org", "www.example.org"};
      r->SSL["example.org"] = b;
    }
    // 2048 bytes are shown as 2.0 KB, counted in units of 1024. duz.org has no entry and adds
    // nothing to the total.
    if (q.Komut == "disk") r->SiteDisk["example.org"] = 2048;
    return r;
  });
  o.Site("example.org");
  o.Site("duz.org");
  auto r = Ortam::Get();
  Yanit w;
  sitesPage(*o.srv, w, r, o.se, o.u);
  // Only example.org has a certificate, so it gets https and port 8443; duz.org on the same page
  // stays on http and port 8080.
  EXPECT_NE(w.govde.find("https://example.org:8443/"), std::string::npos);
  EXPECT_NE(w.govde.find("http://duz.org:8080/"), std::string::npos);
  EXPECT_NE(w.govde.find("toplam 2.0 KB"), std::string::npos) << w.govde.substr(0, 3000);
}

}  // namespace
