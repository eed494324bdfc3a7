// The backups and restore pages against a stand-in agent on a real socket.
#include <gtest/gtest.h>

#include <ctime>

#include "db/db.h"
#include "web/http.h"
#include "web/sablon_fonk.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"
#include "web/yedek/yedek.h"

namespace {

using namespace web;
using Ortam = SiteOrtam;

// Read once, before the tests run, so the records built from it lie seconds or minutes in the past
// and agree with each other within one test.
const int64_t kSimdi = static_cast<int64_t>(::time(nullptr));

// Builds a full snapshot id of 64 characters: eight zero-padded hex digits and 56 fill characters.
// Hex(1) is 00000001 followed by 56 times the letter a. The number sits in the first eight
// characters, so ids with different numbers also differ in their short form.
std::string Hex(int n, char dolgu = 'a') {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", n);
  return std::string(b) + std::string(56, dolgu);
}

// The short id is cut from the full one, so the two cannot disagree. An empty site makes a system
// snapshot, one that belongs to no site.
ajanproto::Anlik Anlik(int n, const std::string& site, int64_t zaman) {
  std::string id = Hex(n);
  return {id, id.substr(0, 8), zaman, site};
}

// An agent whose yedek_durum answers the record; other commands as given.
SahteAjan::Cevapci Ajan(ajanproto::YedekInfo y, std::string yedek_al_hata = "", std::string geri_hata = "") {
  // The lambda captures by value: it keeps its own copy of the record and of both error texts.
  // Changing the caller's YedekInfo afterwards has no effect on the running agent; a test has to
  // pass a new Ajan(y) to Degistir.
  return [=](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    // Only this command carries the record. Other commands get a bare OK, which is enough for the
    // handlers that start a backup or a restore.
    if (q.Komut == "yedek_durum") r.Yedek = y;
    // An empty error text means the command succeeds. Any other text turns the answer into a
    // refusal with that text in Hata, while yedek_durum keeps working beside it.
    if (q.Komut == "yedek_al" && !yedek_al_hata.empty()) {
      r.OK = false;
      r.Hata = yedek_al_hata;
    }
    if (q.Komut == "geri_yukle" && !geri_hata.empty()) {
      r.OK = false;
      r.Hata = geri_hata;
    }
    return r;
  };
}

// The smallest record that counts as set up: a local repository with no snapshots, no last run and
// no last restore. Tests add just the parts they check.
ajanproto::YedekInfo Kurulu() {
  ajanproto::YedekInfo y;
  y.Kurulu = true;
  y.Depo = "/srv/yedek";
  y.Yerel = true;
  return y;
}

// A plain substring search, so an expected text must match the rendered HTML byte for byte, with
// its escapes such as &quot; and &lt; written out.
bool Icerir(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

// Calls buildBackupData directly, without agent or page, with lists longer than the page shows, a
// site that has no snapshots and one that the panel no longer knows.
TEST(YedekVerisi, SaymaKesmeVeSilinenSiteler) {
  ajanproto::YedekInfo y = Kurulu();
  // 35 site snapshots of two sites (one deleted from the panel), 8 system ones.
  for (int i = 0; i < 35; ++i) y.Anliklar.push_back(Anlik(i, i % 5 == 0 ? "silinen.example" : "a.example", 1000 - i));
  // The times run from 900 down to 893 and the site is empty, so these must be counted apart from
  // the 35 site snapshots.
  for (int i = 0; i < 8; ++i) y.Anliklar.push_back(Anlik(100 + i, "", 900 - i));
  // Start 100 and end 160 give the run length of 60 and the last-run time of 160 checked below.
  y.Son = ajanproto::YedekCalisma{100, 160, false, "b.example: x", {}};
  // a.example is listed twice, first failed and then successful. The per-site result comes from
  // the later entry, but the sums still take in both.
  y.Son->Siteler = {{"a.example", false, "ilk", 10, 1, 0},
                    {"b.example", false, "x", 5, 2, 1},
                    {"a.example", true, "", 20, 3, 2}};
  // The panel knows only these two sites. A snapshot is tied to a site by its domain, and the ID
  // found this way becomes the restore link's target.
  std::vector<siteRow> siteler(2);
  siteler[0].ID = 3;
  siteler[0].Domain = "a.example";
  siteler[1].ID = 4;
  siteler[1].Domain = "b.example";
  auto b = buildBackupData(y, "", siteler);
  // The counts cover the whole list while the shown rows are capped: 35 site snapshots with 30
  // rows, and 8 system snapshots with 5 rows.
  EXPECT_EQ(b.Count, 35);
  EXPECT_EQ(b.Recent.size(), 30u);
  EXPECT_EQ(b.System.size(), 5u);
  EXPECT_EQ(b.SystemCount, 8);
  EXPECT_EQ(b.Recent[0].SiteID, 0);  // silinen.example: no restore link
  // Snapshot 1 is the first of a.example, so it gets that site's ID 3.
  EXPECT_EQ(b.Recent[1].SiteID, 3);
  ASSERT_EQ(b.Sites.size(), 3u);
  EXPECT_EQ(b.Sites[0].Domain, "a.example");
  // i % 5 == 0 holds for 0, 5, 10, 15, 20, 25 and 30, so 7 of the 35 belong to silinen.example and
  // 28 to a.example. The newest of a.example is i = 1, with time 1000 - 1 = 999.
  EXPECT_EQ(b.Sites[0].Count, 28);
  EXPECT_EQ(b.Sites[0].Last, 999);
  ASSERT_TRUE(b.Sites[0].Result);
  EXPECT_TRUE(b.Sites[0].Result->OK);  // the later duplicate wins
  // A site without snapshots keeps its row, with zero as both count and last time.
  EXPECT_EQ(b.Sites[1].Count, 0);
  EXPECT_EQ(b.Sites[1].Last, 0);
  // A domain found only in the snapshots follows the panel's sites, marked as deleted and with ID
  // 0.
  EXPECT_TRUE(b.Sites[2].Deleted);
  EXPECT_EQ(b.Sites[2].ID, 0);
  EXPECT_EQ(b.Sites[2].Count, 7);
  EXPECT_EQ(b.Sites[2].Last, 1000);
  // Total is 10 + 5 + 20 and Added is 1 + 2 + 3, taken over the three result entries of the run.
  EXPECT_EQ(b.Total, 35);
  EXPECT_EQ(b.Added, 6);
  EXPECT_EQ(b.Took, 60);
  EXPECT_EQ(b.Last, 160);
  EXPECT_FALSE(b.Refresh);
  // Nothing but the running flag changes between the two calls, so Refresh must follow it.
  y.GeriYukleniyor = true;
  EXPECT_TRUE(buildBackupData(y, "", siteler).Refresh);
}

// The badge is derived from the end time, the OK flag and whether a restore runs now. A record
// with an end time is judged by OK alone, even if the job is still reported as running; without an
// end, it is running or failed.
TEST(YedekVerisi, SonGeriYuklemeRozeti) {
  struct D {
    int64_t bitis;
    bool ok, suruyor;
    geriDurum beklenen;
  };
  for (auto& d : std::vector<D>{{0, false, true, geriDurum::suruyor},
                                {0, false, false, geriDurum::hata},  // the job died half-way
                                {5, true, false, geriDurum::basarili},
                                {5, true, true, geriDurum::basarili},
                                {5, false, false, geriDurum::hata}}) {
    ajanproto::GeriYukleme g;
    g.Bitis = d.bitis;
    g.OK = d.ok;
    // The three inputs are printed on failure because the rows have no names.
    EXPECT_EQ(restoreState(g, d.suruyor), d.beklenen) << d.bitis << d.ok << d.suruyor;
  }
}

TEST(YedeklemeSayfasi, BildirimlerVeKartlar) {
  auto y = Kurulu();
  y.Anliklar = {Anlik(1, "a.example", kSimdi - 60), Anlik(2, "", kSimdi - 30)};
  // The second value is the end time. Zero means the restore never recorded an end, and what the
  // page makes of that depends on GeriYukleniyor.
  y.SonGeri = ajanproto::GeriYukleme{kSimdi - 100, 0, "a.example", Hex(1), "dosyalar", false, "", ""};
  Ortam o(Ajan(y));
  int64_t id = o.Site("a.example");
  struct D {
    std::string sorgu, mesaj;
  };
  // The success notice is chosen by the query. With both flags set the backup notice wins and the
  // restore one must stay away, which the extra check in the loop covers. An empty query shows no
  // notice.
  for (auto& d : std::vector<D>{{"basladi=1", "Yedekleme başladı. Site sayısına göre"},
                                {"geri=1", "Geri yükleme başladı. Bitince sonucu aşağıda &quot;Son geri yükleme&quot;"},
                                {"basladi=1&geri=1", "Yedekleme başladı."},
                                {"", ""}}) {
    Yanit w;
    auto r = Ortam::Get("", d.sorgu);
    backupPage(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 200);
    if (!d.mesaj.empty()) EXPECT_TRUE(Icerir(w.govde, d.mesaj)) << d.sorgu;
    else EXPECT_FALSE(Icerir(w.govde, "alert-success"));
    if (d.sorgu == "basladi=1&geri=1") EXPECT_FALSE(Icerir(w.govde, "Geri yükleme başladı"));
    EXPECT_TRUE(Icerir(w.govde, "Yedekler şimdilik bu sunucunun kendi diskinde."));
    // The restore link is built from the site's panel number and the full snapshot id, not the
    // short one.
    EXPECT_TRUE(Icerir(w.govde, "/siteler/" + std::to_string(id) + "/yedek/" + Hex(1)));
    EXPECT_TRUE(Icerir(w.govde, "Sistem yedeği (panel veritabanı ve ayarlar)"));
    EXPECT_TRUE(Icerir(w.govde, "Hiç"));
    // A restore record without an end while no restore runs: a failure.
    EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge kritik\">hata</span>")) << w.govde;
    EXPECT_FALSE(Icerir(w.govde, "sürüyor"));
    EXPECT_FALSE(Icerir(w.govde, "http-equiv=\"refresh\""));
  }
  // While the restore unit runs: "sürüyor" and the page reloads itself.
  y.GeriYukleniyor = true;
  // The agent still answers from its old copy of y, so the changed record has to be installed
  // before the page is asked again.
  o.ajan.Degistir(Ajan(y));
  Yanit w;
  auto r = Ortam::Get();
  backupPage(*o.srv, w, r, o.se, o.u);
  EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge\">sürüyor</span>"));
  EXPECT_TRUE(Icerir(w.govde, "Geri yükleme sürüyor."));
  EXPECT_TRUE(Icerir(w.govde, "<meta http-equiv=\"refresh\" content=\"10\">"));
}

// Two cases lead to the same setup notice: an agent that reports no backup installation, and an
// agent that gives no answer. In both the page answers 200, so the user gets an explanation in
// place of an error page.
TEST(YedeklemeSayfasi, KuruluDegilVeAjanYok) {
  Ortam o(Ajan(ajanproto::YedekInfo{}));
  Yanit w;
  auto r = Ortam::Get();
  backupPage(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Yedekleme bu sunucuda henüz kurulmadı."));
  EXPECT_TRUE(Icerir(w.govde, "server/05-yedekleme.sh"));
  EXPECT_FALSE(Icerir(w.govde, "Şimdi yedekle"));

  // An agent that closes without answering.
  o.ajan.Degistir([](const ajanproto::Request&) { return std::nullopt; });
  Yanit w2;
  backupPage(*o.srv, w2, r, o.se, o.u);
  EXPECT_EQ(w2.DurumKodu(), 200);
  // With no record at hand the page shows the connection error and also falls back to the view for
  // a server without backups.
  EXPECT_TRUE(Icerir(w2.govde, "Sunucu ajanına ulaşılamadı: "));
  EXPECT_TRUE(Icerir(w2.govde, "Yedekleme bu sunucuda henüz kurulmadı."));
}

// The listing error and the last run's error come from different fields, so both must appear on
// the same page.
TEST(YedeklemeSayfasi, ListeHatasiVeSonCalismaHatasi) {
  auto y = Kurulu();
  y.Yerel = false;
  y.Depo = "rest:https://u:xxxxx@h/r";
  y.Hata = "restic snapshots: exit status 1: Fatal: wrong password or no key found";
  // The run lasts 100 seconds, shown as one minute. The error text contains markup on purpose: it
  // is printed in the page body and in a title attribute, and must be escaped in both. For
  // b.example, 2048 bytes become 2.0 KB and the final 2 becomes the database count.
  y.Son = ajanproto::YedekCalisma{kSimdi - 200, kSimdi - 100, false, "a.example: bozuk <b>",
                                  {{"a.example", false, "bozuk <b>", 0, 0, 0}, {"b.example", true, "", 2048, 10, 2}}};
  Ortam o(Ajan(y));
  o.Site("a.example");
  o.Site("b.example");
  Yanit w;
  auto r = Ortam::Get();
  backupPage(*o.srv, w, r, o.se, o.u);
  EXPECT_TRUE(Icerir(w.govde, "Yedek listesi okunamadı: restic snapshots: exit status 1: Fatal: wrong password"));
  EXPECT_TRUE(Icerir(w.govde, "Son yedeklemede hata oluştu: a.example: bozuk &lt;b&gt;"));
  EXPECT_TRUE(Icerir(w.govde, "title=\"bozuk &lt;b&gt;\">hata</span>"));
  EXPECT_TRUE(Icerir(w.govde, "2.0 KB · 2 vt"));
  EXPECT_TRUE(Icerir(w.govde, "Sunucu dışı depo"));
  EXPECT_FALSE(Icerir(w.govde, "Yedekler şimdilik bu sunucunun kendi diskinde."));
  EXPECT_TRUE(Icerir(w.govde, "hatalı"));
  EXPECT_TRUE(Icerir(w.govde, "1 dakika"));  // the run's length
}

TEST(YedeklemeSayfasi, SimdiYedekle) {
  Ortam o(Ajan(Kurulu()));
  Yanit w;
  auto r = Ortam::Post("csrf=belirtec");
  backupNow(*o.srv, w, r, o.se, o.u);
  // A 303 sends the browser to a GET page, so reloading that page does not start another backup.
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/yedekleme?basladi=1");
  EXPECT_EQ(o.db->QueryRow("SELECT detail, ip, user_id FROM audit_log WHERE action = 'yedek_baslatildi'")->Metin(0),
            "elle");
  // The first command the agent saw is yedek_al, so the handler does not query the backup status
  // before it.
  EXPECT_EQ(o.ajan.Komutlar().front(), "yedek_al");

  o.ajan.Degistir(Ajan(Kurulu(), "yedekleme zaten çalışıyor"));
  Yanit w2;
  backupNow(*o.srv, w2, r, o.se, o.u);
  // A refusal answers 502 and passes the agent's words to the user. The audit log keeps the same
  // words under a separate action, so failed starts can be told from real ones.
  EXPECT_EQ(w2.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w2.govde, "Yedekleme başlatılamadı: yedekleme zaten çalışıyor"));
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'yedek_baslat_hata'")->Metin(0),
            "yedekleme zaten çalışıyor");
}

// Shared setup for the restore tests: two panel sites, one snapshot for each of them and one
// system snapshot. The tests act as example.org, so snapshots 2 and 3 are the ones that must be
// out of reach.
struct GeriOrtam {
  GeriOrtam() : o(Ajan(Bilgi())) {
    id = o.Site("example.org");
    diger = o.Site("diger.example");
    site = *siteByNumber(*o.srv, id, 1);
  }
  // Static because it is called while o is being built, before the other members have their
  // values. A test can also use it to put back the same list with a different refusal text.
  static ajanproto::YedekInfo Bilgi() {
    auto y = Kurulu();
    y.Anliklar = {Anlik(1, "example.org", 1800000000), Anlik(2, "diger.example", 1800000000), Anlik(3, "", 1)};
    return y;
  }
  // An empty body gives a GET for the form, any other body a POST that submits it. The handlers
  // are called directly, so the snapshot id is put into the path values by hand.
  Istek Istegi(const std::string& yedek, const std::string& govde = "") {
    auto r = govde.empty() ? Ortam::Get(std::to_string(id)) : Ortam::Post(govde, std::to_string(id));
    r.yol_degerleri["yedek"] = yedek;
    return r;
  }
  Ortam o;
  int64_t id = 0, diger = 0;
  siteRow site;
};

// Only the full id of a snapshot of this very site opens the page. The short id, another site's
// snapshot, a system snapshot, an empty id and an id with one extra character all end in the same
// plain 404.
TEST(GeriYuklemeSayfasi, YalnizSiteninTamKimligi) {
  GeriOrtam g;
  struct D {
    std::string yedek;
    int kod;
  };
  for (auto& d : std::vector<D>{{Hex(1), 200},
                                {Hex(1).substr(0, 8), 404},
                                {Hex(2), 404},
                                {Hex(3), 404},
                                {"", 404},
                                {Hex(1) + "x", 404}}) {
    Yanit w;
    auto r = g.Istegi(d.yedek);
    restorePage(*g.o.srv, w, r, g.o.se, g.o.u, g.site);
    EXPECT_EQ(w.DurumKodu(), d.kod) << d.yedek;
    if (d.kod == 404) EXPECT_EQ(w.govde, "404 page not found\n");
    else {
      EXPECT_TRUE(Icerir(w.govde, "Yedekten geri yükle"));
      // The whole-site scope is preselected when the form opens.
      EXPECT_TRUE(Icerir(w.govde, "value=\"hepsi\" checked"));
      EXPECT_TRUE(Icerir(w.govde, tarih(1800000000)));
    }
  }
  // An agent that does not answer is kept apart from an unknown snapshot: 502 instead of 404.
  g.o.ajan.Degistir([](const ajanproto::Request&) { return std::nullopt; });
  Yanit w;
  auto r = g.Istegi(Hex(1));
  restorePage(*g.o.srv, w, r, g.o.se, g.o.u, g.site);
  EXPECT_EQ(w.DurumKodu(), 502);
  // rfind with position 0 tests for a prefix, so the message must open the body.
  EXPECT_EQ(w.govde.rfind("Yedekler okunamadı: ", 0), 0u) << w.govde;
}

TEST(GeriYuklemeSayfasi, GonderimKurallari) {
  GeriOrtam g;
  struct D {
    std::string govde;
    int kod;
    std::string metin;
  };
  // Each row breaks one rule. The first two have the right domain but an unknown or absent scope;
  // the others have a valid scope but the wrong domain, an empty one, or that of another site in
  // the same panel.
  for (auto& d : std::vector<D>{
           {"kapsam=her-sey&onay=example.org", 400, "Neyin geri yükleneceğini seçin."},
           {"onay=example.org", 400, "Neyin geri yükleneceğini seçin."},
           {"kapsam=hepsi&onay=example.com", 400, "Onay için domain adını aynen yazın."},
           {"kapsam=hepsi&onay=", 400, "Onay için domain adını aynen yazın."},
           {"kapsam=hepsi&onay=diger.example", 400, "Onay için domain adını aynen yazın."},
       }) {
    Yanit w;
    auto r = g.Istegi(Hex(1), d.govde);
    restoreSubmit(*g.o.srv, w, r, g.o.se, g.o.u, g.site);
    EXPECT_EQ(w.DurumKodu(), d.kod) << d.govde;
    EXPECT_TRUE(Icerir(w.govde, d.metin)) << d.govde;
  }
  // Rejected forms must leave no trace: no restore command sent and no audit row. This has to run
  // before the accepted form below, which produces both.
  for (auto& k : g.o.ajan.Komutlar()) EXPECT_NE(k, "geri_yukle");
  EXPECT_EQ(g.o.Say("SELECT COUNT(*) FROM audit_log"), 0);

  // Capitals and a web address are cleaned before the comparison.
  Yanit w;
  auto r = g.Istegi(Hex(1), "kapsam=veritabanlari&onay=HTTPS%3A%2F%2FWWW.Example.ORG%2F");
  restoreSubmit(*g.o.srv, w, r, g.o.se, g.o.u, g.site);
  EXPECT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_EQ(w.Baslik("Location"), "/yedekleme?geri=1");
  auto istekler = g.o.ajan.Istekler();
  // Fatal on purpose, because the checks that follow read the same last request and mean nothing
  // for another command.
  ASSERT_EQ(istekler.back().Komut, "geri_yukle");
  EXPECT_EQ(istekler.back().SiteID, g.id);
  EXPECT_EQ(istekler.back().Domain, "example.org");
  EXPECT_EQ(istekler.back().YedekID, Hex(1));
  EXPECT_EQ(istekler.back().Kapsam, "veritabanlari");
  // This form asks for no backup before the restore. The time-machine page's zamanDon does set
  // this flag.
  EXPECT_FALSE(istekler.back().OnceYedek);
  auto a = g.o.db->QueryRow("SELECT detail, ip, user_id FROM audit_log WHERE action = 'geri_yukleme_baslatildi'");
  ASSERT_TRUE(a);
  // The audit text names the domain, the short snapshot id, the snapshot's own time and the scope,
  // so the row can be understood without the backup list.
  EXPECT_EQ(a->Metin(0), "example.org: " + Hex(1).substr(0, 8) + " yedeği (" + tarih(1800000000) + "), veritabanlari");
  EXPECT_EQ(a->Metin(1), "198.51.100.4");
  EXPECT_EQ(a->Int(2), 7);

  // The agent refuses.
  g.o.ajan.Degistir(Ajan(GeriOrtam::Bilgi(), "", "başka bir geri yükleme sürüyor, bitmesini bekleyin"));
  Yanit w2;
  auto r2 = g.Istegi(Hex(1), "kapsam=hepsi&onay=example.org");
  restoreSubmit(*g.o.srv, w2, r2, g.o.se, g.o.u, g.site);
  EXPECT_EQ(w2.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w2.govde, "Geri yükleme başlatılamadı: başka bir geri yükleme sürüyor, bitmesini bekleyin"));
  // The failure row has the same description as a successful start, followed by a colon and the
  // agent's reason.
  EXPECT_EQ(g.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'geri_yukle_hata'")->Metin(0),
            "example.org: " + Hex(1).substr(0, 8) + " yedeği (" + tarih(1800000000) +
                "), hepsi: başka bir geri yükleme sürüyor, bitmesini bekleyin");

  // Another site's snapshot under this site's address: not found, nothing sent.
  Yanit w3;
  auto r3 = g.Istegi(Hex(2), "kapsam=hepsi&onay=example.org");
  restoreSubmit(*g.o.srv, w3, r3, g.o.se, g.o.u, g.site);
  EXPECT_EQ(w3.DurumKodu(), 404);
}

// The site's own page judges an unfinished restore as the backups page does: a failure when
// nothing runs, and in progress once the agent reports a running restore. Only the badge's CSS
// class differs, err here and kritik there.
TEST(SiteSayfasi, YarimKalanGeriYuklemeHataGorunur) {
  auto y = Kurulu();
  y.SonGeri = ajanproto::GeriYukleme{kSimdi - 100, 0, "example.org", Hex(1), "hepsi", false, "", ""};
  Ortam o(Ajan(y));
  int64_t id = o.Site("example.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  Yanit w;
  renderSiteDetail(*o.srv, w, o.se, o.u, site, "", {}, "");
  EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge err\">hata</span>")) << w.govde;
  EXPECT_FALSE(Icerir(w.govde, "sürüyor"));
  y.GeriYukleniyor = true;
  o.ajan.Degistir(Ajan(y));
  Yanit w2;
  renderSiteDetail(*o.srv, w2, o.se, o.u, site, "", {}, "");
  EXPECT_TRUE(Icerir(w2.govde, "sürüyor"));
}

}  // namespace
