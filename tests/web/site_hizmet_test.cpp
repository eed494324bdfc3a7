// A site's services as plain functions with a stand-in agent: databases,
// SFTP, subdomains and suspension, PHP settings, resource limits, cron jobs.
#include <gtest/gtest.h>

#include "db/db.h"
#include "web/http.h"
#include "web/saglik/saglik.h"
#include "web/site/hizmet.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"

namespace {

using namespace web;
using Ortam = SiteOrtam;

const std::string kParola = "GizliParola23456789abcde";

// Accepts everything; db_ekle, db_parola and sftp_ac answer a password.
std::optional<ajanproto::Response> ParolaliAjan(const ajanproto::Request& q) {
  // KabulEdenAjan returns a filled optional for every command, so r can be dereferenced below
  // without a check.
  auto r = KabulEdenAjan(q);
  // The name is built from the site number and the suffix: site 3 with suffix shop gives
  // site3_shop, the form the database tests look for on the page.
  if (q.Komut == "db_ekle") r->DBAdi = "site" + std::to_string(q.SiteID) + "_" + q.DBEk;
  if (q.Komut == "db_ekle" || q.Komut == "db_parola" || q.Komut == "sftp_ac") r->Parola = kParola;
  return r;
}

// Builds an agent that fails exactly one command and hands the rest to ParolaliAjan, so a handler
// gets past its other commands before it meets the refusal. The strings are captured by copy
// because the function runs later, on the agent's thread, when these parameters are gone.
SahteAjan::Cevapci Reddeden(std::string komut, std::string hata) {
  return [komut, hata](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    if (q.Komut != komut) return ParolaliAjan(q);
    ajanproto::Response r;
    r.Hata = hata;
    return r;
  };
}

// std::count returns a signed number; the cast lets tests compare with 0u and 1u without mixing
// signed and unsigned.
size_t Say(const std::vector<std::string>& v, const std::string& k) { return size_t(std::count(v.begin(), v.end(), k)); }

// The lookup is tied to the signed-in user's account and its result is dereferenced at once, so id
// must be a site of account 1. What comes back is a copy taken at that moment; call it again after
// a handler has changed the row.
siteRow SiteAl(Ortam& o, int64_t id) { return *siteByNumber(*o.srv, id, o.u.AccountID); }

// Every audit detail, for checks that a password never reaches them.
std::string Denetimler(Ortam& o) {
  std::string s;
  // In SQL, joining text with NULL gives NULL, so without COALESCE an entry that has no detail
  // would lose its action name too.
  for (auto& r : o.db->Query("SELECT action || ' ' || COALESCE(detail, '') FROM audit_log")) s += r.Metin(0) + "\n";
  return s;
}

// ---- Databases ----

TEST(Veritabani, EkleParolaBirKezGosterilirDenetimdeYok) {
  Ortam o(ParolaliAjan);
  int64_t id = o.Site("vt.example");
  auto site = SiteAl(o, id);
  // In a form body a plus sign is a space, so the handler receives " Shop " and has to trim and
  // lower-case it before it becomes the suffix shop.
  auto r = Ortam::Post("ad=+Shop+", std::to_string(id));
  Yanit w;
  addDatabase(*o.srv, w, r, o.se, o.u, site);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  const std::string ad = "site" + std::to_string(id) + "_shop";
  EXPECT_NE(w.govde.find(ad + " oluşturuldu."), std::string::npos);
  EXPECT_NE(w.govde.find(kParola), std::string::npos);
  // The agent is sent only the suffix; the full name with the site number in front is what the
  // page shows.
  EXPECT_EQ(Son(o, "db_ekle").DBEk, "shop");
  EXPECT_EQ(o.Denetim("db_eklendi"), 1);
  EXPECT_EQ(Denetimler(o).find(kParola), std::string::npos);
  // A later view of the page carries no password.
  Yanit w2;
  auto g = Ortam::Get(std::to_string(id));
  siteDetail(*o.srv, w2, g, o.se, o.u, site);
  EXPECT_EQ(w2.govde.find(kParola), std::string::npos);
  // Finding the name proves the page really listed the database, so the missing password above is
  // not just the result of an empty page.
  EXPECT_NE(w2.govde.find(ad), std::string::npos);
}

TEST(Veritabani, RetlerAjanaGitmez) {
  struct Durum {
    std::string ad, govde, metin;
  };
  // The first four cases fail on the form of the name, the 17 letters a to q on length alone. The
  // last one is well formed and fails only because the loop stores siteN_var beforehand.
  const Durum durumlar[] = {
      {"rakamla başlar", "ad=1abc", "Geçersiz ad. Küçük harfle başlamalı"},
      {"tire", "ad=a-b", "Geçersiz ad."},
      {"boş", "ad=", "Geçersiz ad."},
      {"17 karakter", "ad=abcdefghijklmnopq", "Geçersiz ad."},
      {"aynı ad", "ad=var", "_var zaten var."},
  };
  for (auto& d : durumlar) {
    Ortam o(ParolaliAjan);
    int64_t id = o.Site("vt.example");
    o.db->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", id, "site" + std::to_string(id) + "_var");
    auto site = SiteAl(o, id);
    auto r = Ortam::Post(d.govde, std::to_string(id));
    Yanit w;
    addDatabase(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 400) << d.ad;
    EXPECT_NE(w.govde.find(d.metin), std::string::npos) << d.ad;
    // The refusal has to come before the agent is asked, otherwise the server would hold a
    // database that the panel turned down.
    EXPECT_EQ(Say(o.ajan.Komutlar(), "db_ekle"), 0u) << d.ad;
  }
}

TEST(Veritabani, BaskaVeritabaniHatasiZatenVarDenmez) {
  Ortam o(ParolaliAjan);
  int64_t id = o.Site("vt.example");
  // The insert fails for a reason other than a duplicate name. A handler that took every insert
  // error for a clash would answer 400 with "zaten var" and hide the real cause.
  o.db->Exec("CREATE TRIGGER bozuk BEFORE INSERT ON site_databases BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("ad=shop", std::to_string(id));
  Yanit w;
  addDatabase(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 500);
  EXPECT_EQ(w.govde.find("zaten var"), std::string::npos);
  EXPECT_NE(w.govde.find("disk dolu"), std::string::npos);
  // No db_ekle after a failed insert shows the order of work: the row is stored first and the
  // agent is asked second.
  EXPECT_EQ(Say(o.ajan.Komutlar(), "db_ekle"), 0u);
}

TEST(Veritabani, AjanReddedinceSatirGeriAlinir) {
  Ortam o(Reddeden("db_ekle", "mariadb: exit status 1"));
  int64_t id = o.Site("vt.example");
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("ad=shop", std::to_string(id));
  Yanit w;
  addDatabase(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_NE(w.govde.find("Veritabanı oluşturulamadı: mariadb: exit status 1"), std::string::npos);
  EXPECT_NE(w.govde.find("value=\"shop\""), std::string::npos);
  // Because the row goes in before the agent is asked, a refusal has to take it out again. A row
  // left behind would list a database that does not exist and block a second try with the same
  // name.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_databases"), 0);
  EXPECT_EQ(o.Denetim("db_ekle_hata"), 1);
}

TEST(Veritabani, SilmeOnayiVeBaskaSiteninVeritabani) {
  Ortam o(ParolaliAjan);
  int64_t id = o.Site("vt.example");
  int64_t baska = o.Site("baska.example");
  int64_t dbid =
      o.db->Exec("INSERT INTO site_databases (site_id, name) VALUES (?, ?)", id, "site" + std::to_string(id) + "_shop")
          .son_id;
  auto site = SiteAl(o, id);
  auto baska_site = SiteAl(o, baska);
  const std::string ad = "site" + std::to_string(id) + "_shop";

  // Another site's database through this site's path: 404, nothing sent.
  auto r404 = Ortam::Post("", std::to_string(baska));
  // Path values are normally filled in by routing; here they are set by hand. The number is a real
  // database, but it belongs to the first site while the request runs for the second, so a lookup
  // by dbid alone would find it.
  r404.yol_degerleri["dbid"] = std::to_string(dbid);
  Yanit w404;
  resetDatabasePassword(*o.srv, w404, r404, o.se, o.u, baska_site);
  EXPECT_EQ(w404.DurumKodu(), 404);
  EXPECT_EQ(Say(o.ajan.Komutlar(), "db_parola"), 0u);

  // The name is right except for its capitals, so this passes only if the confirmation is compared
  // case by case and not folded as the name is when a database is added.
  auto yanlis = Ortam::Post("onay=" + std::string("SITE") + std::to_string(id) + "_shop", std::to_string(id));
  yanlis.yol_degerleri["dbid"] = std::to_string(dbid);
  Yanit w1;
  deleteDatabase(*o.srv, w1, yanlis, o.se, o.u, site);
  EXPECT_EQ(w1.DurumKodu(), 400);
  EXPECT_NE(w1.govde.find("Onay için veritabanı adını aynen yazın."), std::string::npos);
  EXPECT_EQ(Say(o.ajan.Komutlar(), "db_sil"), 0u);

  // Spaces around the typed name are forgiven: the body decodes to two spaces, the name and two
  // spaces, and still counts as an exact confirmation.
  auto dogru = Ortam::Post("onay=++" + ad + "++", std::to_string(id));
  dogru.yol_degerleri["dbid"] = std::to_string(dbid);
  Yanit w2;
  deleteDatabase(*o.srv, w2, dogru, o.se, o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 303);
  EXPECT_EQ(w2.Baslik("Location"), "/siteler/" + std::to_string(id) + "?ok=db_silindi");
  EXPECT_EQ(Son(o, "db_sil").DBEk, "shop");
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_databases"), 0);
  EXPECT_EQ(o.Denetim("db_silindi"), 1);
}

// ---- SFTP ----

TEST(SFTP, AcYenileKapat) {
  Ortam o(ParolaliAjan);
  o.srv->SFTPHost = "sunucu.example";
  int64_t id = o.Site("sftp.example");
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("", std::to_string(id));
  Yanit w1;
  enableSFTP(*o.srv, w1, r, o.se, o.u, site);
  EXPECT_EQ(w1.DurumKodu(), 200);
  EXPECT_NE(w1.govde.find("SFTP erişimi açıldı."), std::string::npos);
  EXPECT_NE(w1.govde.find(kParola), std::string::npos);
  EXPECT_NE(w1.govde.find("sunucu.example"), std::string::npos);
  EXPECT_EQ(o.Say("SELECT sftp_enabled FROM sites"), 1);

  // The first call stored sftp_enabled = 1, so the row is read again before the handler runs a
  // second time. The same handler must now speak of a renewed password instead of an opened
  // account.
  site = SiteAl(o, id);
  Yanit w2;
  enableSFTP(*o.srv, w2, r, o.se, o.u, site);
  EXPECT_NE(w2.govde.find("SFTP parolası yenilendi. Eski parola artık geçersiz."), std::string::npos);

  Yanit w3;
  disableSFTP(*o.srv, w3, r, o.se, o.u, site);
  EXPECT_NE(w3.govde.find("SFTP erişimi kapatıldı. Açık bağlantılar kesildi."), std::string::npos);
  EXPECT_EQ(w3.govde.find(kParola), std::string::npos);
  EXPECT_EQ(o.Say("SELECT sftp_enabled FROM sites"), 0);
  // Opening and renewing are audited under the same action, so two enable calls give two entries.
  EXPECT_EQ(o.Denetim("sftp_acildi"), 2);
  EXPECT_EQ(o.Denetim("sftp_kapatildi"), 1);
  EXPECT_EQ(Denetimler(o).find(kParola), std::string::npos);
}

TEST(SFTP, KuruluDegilse502VeBayrakDegismez) {
  Ortam o(Reddeden("sftp_ac", "SFTP bu sunucuda kurulu değil"));
  int64_t id = o.Site("sftp.example");
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("", std::to_string(id));
  Yanit w;
  enableSFTP(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_NE(w.govde.find("SFTP açılamadı: SFTP bu sunucuda kurulu değil"), std::string::npos);
  // The flag may follow only an accepted sftp_ac; set after a refusal, it would show access that
  // the server never opened.
  EXPECT_EQ(o.Say("SELECT sftp_enabled FROM sites"), 0);
  EXPECT_EQ(o.Denetim("sftp_ac_hata"), 1);
}

// The account changed on the server but the flag could not be stored: the
// page still shows what the server did (the new password) and answers 500
// like every other record that fell behind.
TEST(SFTP, BayrakYazilamazsa500) {
  Ortam o(ParolaliAjan);
  int64_t id = o.Site("sftp.example");
  // UPDATE OF limits the trigger to statements that set sftp_enabled, so other updates of the
  // sites table still work. The agent accepts the command and only the panel's flag fails.
  o.db->Exec(
      "CREATE TRIGGER bozuk BEFORE UPDATE OF sftp_enabled ON sites BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
  auto r = Ortam::Post("", std::to_string(id));
  // Both handlers have the same signature, so the list holds one function pointer type and the
  // loop can run them alike. Each leaves one sftp_kayit_hata entry, hence the 2 checked after the
  // loop.
  for (auto isle : {enableSFTP, disableSFTP}) {
    auto site = SiteAl(o, id);
    Yanit w;
    isle(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 500) << w.govde;
    EXPECT_NE(w.govde.find("panel kaydı yazılamadı"), std::string::npos);
  }
  EXPECT_EQ(o.Denetim("sftp_kayit_hata"), 2);
}

// ---- Subdomains ----

TEST(AltAlan, TamAdBuyukHarfleYazilincaEtiketEklenir) {
  Ortam o;
  int64_t id = o.Site("ana.example");
  auto site = SiteAl(o, id);
  // The full domain name is typed where a label is expected. The handler must drop ".ana.example"
  // and lower-case the rest, so BLOG.ana.example ends up as blog in the agent's request, the table
  // and the page.
  auto r = Ortam::Post("ad=BLOG.ana.example&tur=laravel", std::to_string(id));
  Yanit w;
  addSubdomain(*o.srv, w, r, o.se, o.u, site);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  auto q = Son(o, "site_ayarla");
  // site_ayarla carries the site's whole list of subdomains, not just the new one, and the type
  // map is keyed by the same label.
  EXPECT_EQ(q.Ayar->AltAlanlar, std::vector<std::string>{"blog"});
  EXPECT_EQ(q.Ayar->AltAlanTur.at("blog"), "laravel");
  EXPECT_EQ(o.db->QueryRow("SELECT name || ':' || app_type FROM site_subdomains")->Metin(0), "blog:laravel");
  EXPECT_NE(w.govde.find("blog.ana.example eklendi. Dosyaları public/blog klasöründe (site public/blog/public "
                         "klasöründen açılır); DNS"),
            std::string::npos);
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'altalan_eklendi'")->Metin(0),
            "blog.ana.example (Laravel)");
}

TEST(AltAlan, RetlerAjanaGitmez) {
  struct Durum {
    std::string ad, govde, metin;
  };
  // The first two cases fail on the label, the third on the type. The last two have a valid label,
  // but label plus domain gives a name already in use, once as a site of account 2 and once as a
  // subdomain of this site.
  const Durum durumlar[] = {
      {"www", "ad=www", "Geçersiz alt alan adı."},
      {"geçersiz", "ad=bl_og", "Geçersiz alt alan adı."},
      {"tür", "ad=blog&tur=django", "Geçersiz uygulama türü."},
      {"başka sitenin adı", "ad=diger", "diger.ana.example panelde zaten var."},
      {"var olan alt alan", "ad=magaza", "magaza.ana.example panelde zaten var."},
  };
  for (auto& d : durumlar) {
    Ortam o;
    int64_t id = o.Site("ana.example");
    // Another account's site named like the label would make it, and a
    // subdomain already listed.
    o.Site("diger.ana.example", 2);
    o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'magaza')", id);
    auto site = SiteAl(o, id);
    auto r = Ortam::Post(d.govde, std::to_string(id));
    Yanit w;
    addSubdomain(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 400) << d.ad;
    EXPECT_NE(w.govde.find(d.metin), std::string::npos) << d.ad;
    EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 0u) << d.ad;
  }
}

TEST(AltAlan, YuzuncudenSonrasiVeOkunamayanTablo) {
  Ortam o;
  int64_t id = o.Site("ana.example");
  // The rows a0 to a99 are written straight into the table, which brings the site to 100 without a
  // single site_ayarla, so the count of zero below needs no offset.
  for (int i = 0; i < 100; ++i)
    o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, ?)", id, "a" + std::to_string(i));
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("ad=yeni", std::to_string(id));
  Yanit w;
  addSubdomain(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Bu sitenin alt alan adı sayısı sınıra ulaştı."), std::string::npos);
  EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 0u);

  // A name check that cannot read the table refuses instead of letting a clash through.
  o.db->Exec("ALTER TABLE site_subdomains RENAME TO eski_altlar");
  Yanit w2;
  addSubdomain(*o.srv, w2, r, o.se, o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 400);
  EXPECT_NE(w2.govde.find("denetlenemedi"), std::string::npos);
  EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 0u);
}

TEST(AltAlan, AjanReddedinceSatirYokKabuldenSonraYazilamazsaSoylenir) {
  Ortam o(Reddeden("site_ayarla", "nginx -t başarısız"));
  int64_t id = o.Site("ana.example");
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("ad=blog", std::to_string(id));
  Yanit w;
  addSubdomain(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Alt alan adı eklenemedi: nginx -t başarısız"), std::string::npos);
  // Here the row is written after the agent accepts, unlike databases, where it is written before.
  // A refusal therefore leaves nothing to take back, and the refused command answers 400 rather
  // than 502.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_subdomains"), 0);
  EXPECT_EQ(o.Denetim("altalan_ekle_hata"), 1);

  // Only the answering function is swapped; the requests recorded so far stay in the agent's list.
  // The same request is now accepted by the agent and fails at the panel's insert instead.
  o.ajan.Degistir(KabulEdenAjan);
  o.db->Exec("CREATE TRIGGER bozuk BEFORE INSERT ON site_subdomains BEGIN SELECT RAISE(ABORT, 'yazılamadı'); END");
  Yanit w2;
  addSubdomain(*o.srv, w2, r, o.se, o.u, site);
  // The subdomain already works on the server at this point, so the page must not report a plain
  // refusal. It answers 500 and says that the panel's record fell behind.
  EXPECT_EQ(w2.DurumKodu(), 500);
  EXPECT_NE(w2.govde.find("panel kaydı yazılamadı"), std::string::npos);
  EXPECT_EQ(o.Denetim("panel_kayit_hata"), 1);
}

TEST(AltAlan, SilTurDegistirVeBaskaSiteninki) {
  Ortam o;
  int64_t id = o.Site("ana.example");
  int64_t baska = o.Site("baska.example");
  int64_t aid = o.db->Exec("INSERT INTO site_subdomains (site_id, name, app_type) VALUES (?, 'blog', 'spa')", id).son_id;
  o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'dukkan')", id);
  auto site = SiteAl(o, id);
  auto baska_site = SiteAl(o, baska);

  auto r404 = Ortam::Post("", std::to_string(baska));
  r404.yol_degerleri["aid"] = std::to_string(aid);
  Yanit w404;
  deleteSubdomain(*o.srv, w404, r404, o.se, o.u, baska_site);
  EXPECT_EQ(w404.DurumKodu(), 404);
  EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 0u);

  // An empty tur is a valid choice and means the normal type. It is stored as an empty string, and
  // the label is left out of the type map instead of being sent with an empty value.
  auto rt = Ortam::Post("tur=", std::to_string(id));
  rt.yol_degerleri["aid"] = std::to_string(aid);
  Yanit wt;
  setSubdomainType(*o.srv, wt, rt, o.se, o.u, site);
  EXPECT_EQ(wt.DurumKodu(), 200);
  EXPECT_TRUE(Son(o, "site_ayarla").Ayar->AltAlanTur.empty());
  EXPECT_EQ(o.db->QueryRow("SELECT app_type FROM site_subdomains WHERE id = ?", aid)->Metin(0), "");
  EXPECT_NE(wt.govde.find("blog.ana.example artık Normal (PHP / HTML) olarak çalışıyor."), std::string::npos);

  auto rs = Ortam::Post("", std::to_string(id));
  rs.yol_degerleri["aid"] = std::to_string(aid);
  Yanit ws;
  deleteSubdomain(*o.srv, ws, rs, o.se, o.u, site);
  EXPECT_EQ(ws.DurumKodu(), 200);
  // Deleting sends the list that remains. With blog and dukkan stored and blog removed, the agent
  // must get dukkan alone; leaving it out would drop a subdomain nobody asked to remove.
  EXPECT_EQ(Son(o, "site_ayarla").Ayar->AltAlanlar, std::vector<std::string>{"dukkan"});
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_subdomains"), 1);
  EXPECT_NE(ws.govde.find("blog.ana.example kaldırıldı. Dosyaları public/blog klasöründe duruyor."),
            std::string::npos);
}

// ---- Suspension ----

TEST(Askiya, AlinincaCronBosGeriAlinincaGorevlerDoner) {
  Ortam o;
  int64_t id = o.Site("ana.example");
  o.db->Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, '* * * * *', 'date')", id);
  auto site = SiteAl(o, id);
  auto r = Ortam::Post("askida=1", std::to_string(id));
  Yanit w;
  setSuspended(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Son(o, "site_ayarla").Ayar->Askida);
  // Suspending clears the jobs on the server by sending an empty list, while the row in site_crons
  // stays. That row is what lets the job return when the site is published again.
  EXPECT_TRUE(Son(o, "cron_yaz").Cronlar.empty());
  EXPECT_EQ(o.db->QueryRow("SELECT status FROM sites WHERE id = ?", id)->Metin(0), "askida");
  EXPECT_NE(w.govde.find("Yeniden yayına al"), std::string::npos);
  EXPECT_EQ(o.Denetim("site_askiya_alindi"), 1);

  site = SiteAl(o, id);
  auto r2 = Ortam::Post("askida=0", std::to_string(id));
  Yanit w2;
  // Only cron_yaz is refused now; site_ayarla is still accepted. The site is therefore back
  // online, so the status becomes aktif, the code stays 200 and the cron failure appears as a
  // warning.
  o.ajan.Degistir(Reddeden("cron_yaz", "cron dosyası yazılamadı"));
  setSuspended(*o.srv, w2, r2, o.se, o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 200);
  EXPECT_EQ(Son(o, "cron_yaz").Cronlar.size(), 1u);
  EXPECT_NE(w2.govde.find("ana.example yeniden yayında. Uyarı: cron görevleri güncellenemedi: cron dosyası yazılamadı"),
            std::string::npos);
  EXPECT_EQ(o.db->QueryRow("SELECT status FROM sites WHERE id = ?", id)->Metin(0), "aktif");
}

// ---- PHP settings ----

TEST(PHP, KaydetRetlerVeDenetim) {
  struct Durum {
    std::string ad, govde;
    int kod;
    std::string metin;
  };
  // In the second case 2048 MB lies within the 64-2048 range and fails only against the site's own
  // limit of 1024 MB. Version 7.4 is refused because the agent's bilgi answer lists just 8.2 and
  // 8.3.
  const Durum durumlar[] = {
      {"küçük bellek", "php=8.2&bellek=32&yukleme=64&sure=30&input_vars=1000", 400,
       "bellek sınırı 64-2048 MB arasında olmalı"},
      {"kaynağı aşan", "php=8.2&bellek=2048&yukleme=64&sure=30&input_vars=1000", 400,
       "site bellek sınırı (1024 MB) PHP bellek sınırından (2048 MB) küçük olamaz"},
      {"kurulu olmayan", "php=7.4&bellek=256&yukleme=64&sure=30&input_vars=1000", 400,
       "Seçilen PHP sürümü sunucuda kurulu değil."},
      {"sürümsüz", "bellek=256&yukleme=64&sure=30&input_vars=1000", 400, "geçersiz PHP sürümü"},
      {"yalnız bellek", "php=8.2&bellek=512&yukleme=64&sure=30&input_vars=1000", 200,
       "Ayarlar uygulandı. Değişiklik hemen geçerli."},
  };
  for (auto& d : durumlar) {
    Ortam o;
    int64_t id = o.Site("php.example");
    // Known starting values make both outcomes visible: a refused case must leave php_memory at
    // 256, the accepted one must turn it into 512. php_errors starts at 1 because browsers do not
    // send an unticked box, so its absence from the form has to store 0.
    o.db->Exec("UPDATE sites SET php_memory = 256, php_upload = 64, php_time = 30, php_input_vars = 1000, "
               "php_errors = 1, res_memory = 1024, res_cpu = 100, res_tasks = 256, res_php_children = 10");
    auto site = SiteAl(o, id);
    auto r = Ortam::Post(d.govde, std::to_string(id));
    Yanit w;
    phpSiteSave(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), d.kod) << d.ad;
    EXPECT_NE(w.govde.find(d.metin), std::string::npos) << d.ad;
    if (d.kod == 200) {
      EXPECT_EQ(o.db->QueryRow("SELECT php_memory FROM sites")->Int(0), 512);
      EXPECT_EQ(o.db->QueryRow("SELECT php_errors FROM sites")->Int(0), 0) << "işaretsiz kutu kapatır";
      EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'php_ayar_degisti'")->Metin(0),
                "php.example: PHP 8.2");
    } else {
      EXPECT_EQ(o.db->QueryRow("SELECT php_memory FROM sites")->Int(0), 256) << d.ad;
      EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 0u) << d.ad;
    }
  }
}

// ---- Resource limits ----

TEST(Kaynak, VarsayilanlarPHPBellegineGore) {
  // The three points fit twice the PHP memory with a floor of 1024 MB: 256 would give 512 and is
  // raised to 1024, 768 gives 1536 and 2048 gives 4096. The other defaults do not depend on the
  // PHP memory.
  const std::pair<int64_t, int64_t> durumlar[] = {{256, 1024}, {768, 1536}, {2048, 4096}};
  for (auto [php, bellek] : durumlar) {
    auto k = varsayilanKaynak(php);
    EXPECT_EQ(k.Bellek, bellek);
    EXPECT_EQ(k.CPU, 100);
    EXPECT_EQ(k.Islem, 256);
    EXPECT_EQ(k.PHPIslem, 10);
  }
}

TEST(Kaynak, KaydetVeRet) {
  Ortam o;
  int64_t id = o.Site("k.example");
  o.db->Exec("UPDATE sites SET php_memory = 256, php_upload = 64, php_time = 30, php_input_vars = 1000, "
             "res_memory = 1024, res_cpu = 100, res_tasks = 256, res_php_children = 10");
  auto site = SiteAl(o, id);
  // Only cpu is out of range, 5 against a minimum of 10, so the message and the value kept in the
  // form can be traced to that one field.
  auto r = Ortam::Post("bellek=2048&cpu=5&islem=256&php_islem=10", std::to_string(id));
  Yanit w;
  kaynakSave(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("işlemci sınırı %10-%400 arasında olmalı"), std::string::npos);
  EXPECT_NE(w.govde.find("value=\"5\""), std::string::npos) << "gönderilen değer formda kalır";

  // All four values differ from the starting ones, so a column that was not saved or was swapped
  // with another shows up in the joined string below. The site row needs no second read, since the
  // refused call changed nothing.
  auto r2 = Ortam::Post("bellek=2048&cpu=150&islem=512&php_islem=20", std::to_string(id));
  Yanit w2;
  kaynakSave(*o.srv, w2, r2, o.se, o.u, site);
  EXPECT_EQ(w2.DurumKodu(), 200) << w2.govde;
  EXPECT_EQ(o.db->QueryRow("SELECT res_memory || ',' || res_cpu || ',' || res_tasks || ',' || res_php_children "
                           "FROM sites")
                ->Metin(0),
            "2048,150,512,20");
  EXPECT_EQ(o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'kaynak_degisti'")->Metin(0),
            "k.example: bellek 2048 MB, işlemci %150, işlem 512, PHP 20");
}

// The agent applied the record but the panel's row could not follow: the page
// says what the server now runs and that the panel's record may be behind,
// audits the change as done plus panel_kayit_hata, never the handler's _hata.
TEST(AyarKaydi, SunucuUygulayipPanelYazamazsaIkisiDeSoylenir) {
  struct Durum {
    const char* ad;
    // The three handlers share this signature, which lets one loop check the same promise for each
    // of them.
    void (*isle)(Server&, Yanit&, Istek&, auth::Session&, auth::User&, siteRow&);
    std::string govde;
    const char* yesil;
    const char* basari;
    const char* hata;
  };
  const Durum durumlar[] = {
      {"PHP", phpSiteSave, "php=8.2&bellek=512&yukleme=64&sure=30&input_vars=1000",
       "Ayarlar uygulandı. Değişiklik hemen geçerli.", "php_ayar_degisti", "php_ayar_hata"},
      {"kaynak", kaynakSave, "bellek=2048&cpu=150&islem=512&php_islem=20",
       "Sınırlar uygulandı. Site kesintisiz çalışmaya devam ediyor.", "kaynak_degisti", "kaynak_hata"},
      {"başlıklar", guvenlikBasliklari, "", "Güvenlik başlıkları eklendi.", "basliklar_eklendi", "basliklar_hata"},
  };
  for (auto& d : durumlar) {
    Ortam o;
    int64_t id = o.Site("geride.example");
    // With no column list the trigger stops every update of sites, whichever columns a handler
    // writes. Inserts are not touched, and the site row already exists by now.
    o.db->Exec("CREATE TRIGGER bozuk BEFORE UPDATE ON sites BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    auto site = SiteAl(o, id);
    auto r = Ortam::Post(d.govde, std::to_string(id));
    Yanit w;
    d.isle(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 500) << d.ad;
    EXPECT_NE(w.govde.find(d.yesil), std::string::npos) << d.ad << ": " << w.govde;
    EXPECT_NE(w.govde.find("panel kaydı yazılamadı (disk dolu)"), std::string::npos) << d.ad;
    EXPECT_EQ(w.govde.find("uygulanamadı"), std::string::npos) << d.ad;
    // Exactly one request means the handler neither repeats the command nor sends the old settings
    // back when the panel's write fails; the server keeps the new settings.
    EXPECT_EQ(Say(o.ajan.Komutlar(), "site_ayarla"), 1u) << d.ad;
    EXPECT_EQ(o.Denetim("panel_kayit_hata"), 1) << d.ad;
    EXPECT_EQ(o.Denetim(d.basari), 1) << d.ad;
    EXPECT_EQ(o.Denetim(d.hata), 0) << d.ad;
  }
}

// ---- Cron jobs ----

TEST(Cron, EkleBosluklarToplanirVeSil) {
  Ortam o;
  int64_t id = o.Site("c.example");
  auto r = Ortam::Post("site=" + std::to_string(id) + "&zaman=*/5+%09*++*+*+*&komut=++date++");
  Yanit w;
  addCron(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  EXPECT_EQ(o.db->QueryRow("SELECT schedule || '|' || command FROM site_crons")->Metin(0), "*/5 * * * *|date");
  ASSERT_EQ(Son(o, "cron_yaz").Cronlar.size(), 1u);
  EXPECT_EQ(o.Denetim("cron_eklendi"), 1);

  int64_t cid = o.db->QueryRow("SELECT id FROM site_crons")->Int(0);
  auto rs = Ortam::Post("");
  rs.yol_degerleri["cid"] = std::to_string(cid);
  Yanit ws;
  deleteCron(*o.srv, ws, rs, o.se, o.u);
  EXPECT_EQ(ws.DurumKodu(), 200);
  EXPECT_NE(ws.govde.find("Görev silindi."), std::string::npos);
  // The agent gets the full list of jobs each time, so deleting the last one has to send an empty
  // list; sending nothing would leave the job running on the server.
  EXPECT_TRUE(Son(o, "cron_yaz").Cronlar.empty());
}

TEST(Cron, RetlerKayitBirakmaz) {
  struct Durum {
    std::string ad, govde, metin;
  };
  // SITE and BASKA are filled in by the loop, since the site numbers exist only after the inserts.
  // A cron file holds one job per line, so a command that decodes to "date", a line break and "id"
  // would spill into a second line.
  const Durum durumlar[] = {
      {"site yok", "site=0&zaman=*+*+*+*+*&komut=date", "Site seçin."},
      {"başka hesap", "site=BASKA&zaman=*+*+*+*+*&komut=date", "Site seçin."},
      {"satır sonu", "site=SITE&zaman=*+*+*+*+*&komut=date%0Aid", "komut boş olamaz, tek satır"},
      {"NUL", "site=SITE&zaman=*+*+*+*+*&komut=date%00id", "komut boş olamaz, tek satır"},
      {"zaman karakteri", "site=SITE&zaman=*+*+*+*+%3B&komut=date", "geçersiz zaman alanı"},
      {"dört alan", "site=SITE&zaman=*+*+*+*&komut=date", "zaman 5 alandan oluşmalı"},
  };
  for (auto& d : durumlar) {
    Ortam o;
    int64_t id = o.Site("c.example");
    int64_t baska = o.Site("b.example", 2);
    std::string govde = d.govde;
    // The search is case-sensitive, so it finds the capital SITE and not the field name site in
    // front of it.
    if (auto p = govde.find("SITE"); p != std::string::npos) govde.replace(p, 4, std::to_string(id));
    if (auto p = govde.find("BASKA"); p != std::string::npos) govde.replace(p, 5, std::to_string(baska));
    auto r = Ortam::Post(govde);
    Yanit w;
    addCron(*o.srv, w, r, o.se, o.u);
    EXPECT_EQ(w.DurumKodu(), 400) << d.ad;
    EXPECT_NE(w.govde.find(d.metin), std::string::npos) << d.ad;
    EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_crons"), 0) << d.ad;
    EXPECT_EQ(Say(o.ajan.Komutlar(), "cron_yaz"), 0u) << d.ad;
  }
}

TEST(Cron, WordPressHaziriEllincidenSonrasiVeAjanRetti) {
  Ortam o;
  int64_t id = o.Site("c.example");
  // Site() stores 8.2, so changing it to 8.3 shows that the ready-made command takes its PHP path
  // from the site's own version and not from a fixed one.
  o.db->Exec("UPDATE sites SET php_version = '8.3'");
  // The time "bozuk" and the empty command would both be refused on their own. They pass because
  // hazir=wordpress replaces the two fields before they are checked.
  auto r = Ortam::Post("site=" + std::to_string(id) + "&zaman=bozuk&komut=&hazir=wordpress");
  Yanit w;
  addCron(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 200) << w.govde;
  EXPECT_EQ(o.db->QueryRow("SELECT schedule || '|' || command FROM site_crons")->Metin(0),
            "*/15 * * * *|/usr/bin/php8.3 wp-cron.php");

  // The loop starts at 1 because the ready-made job is already stored: 1 + 49 = 50 rows, so the
  // next request is the 51st.
  for (int i = 1; i < 50; ++i)
    o.db->Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, '@daily', 'date')", id);
  auto r51 = Ortam::Post("site=" + std::to_string(id) + "&zaman=@daily&komut=date");
  Yanit w51;
  addCron(*o.srv, w51, r51, o.se, o.u);
  EXPECT_EQ(w51.DurumKodu(), 400);
  EXPECT_NE(w51.govde.find("Bu sitenin görev sayısı sınıra ulaştı."), std::string::npos);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_crons"), 50);

  // Only the oldest job stays, which brings the site well below the limit. The same request now
  // reaches the agent, and the 400 that follows comes from its refusal.
  o.db->Exec("DELETE FROM site_crons WHERE id > (SELECT MIN(id) FROM site_crons)");
  o.ajan.Degistir(Reddeden("cron_yaz", "geçersiz site bilgisi"));
  Yanit wr;
  addCron(*o.srv, wr, r51, o.se, o.u);
  EXPECT_EQ(wr.DurumKodu(), 400);
  EXPECT_NE(wr.govde.find("Görev eklenemedi: geçersiz site bilgisi"), std::string::npos);
  // One row is the job kept above; the refused one must not remain, or the panel would list a job
  // the server does not run.
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM site_crons"), 1);
}

TEST(Cron, SilinemeyenGorevAjanaGitmezBaskaHesabinki404) {
  Ortam o;
  int64_t id = o.Site("c.example");
  int64_t baska = o.Site("b.example", 2);
  int64_t cid = o.db->Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, '@daily', 'date')", id).son_id;
  int64_t bcid =
      o.db->Exec("INSERT INTO site_crons (site_id, schedule, command) VALUES (?, '@daily', 'date')", baska).son_id;
  auto r404 = Ortam::Post("");
  // The job exists but belongs to a site of account 2, while the user is in account 1. The answer
  // is 404, as for a number that does not exist.
  r404.yol_degerleri["cid"] = std::to_string(bcid);
  Yanit w404;
  deleteCron(*o.srv, w404, r404, o.se, o.u);
  EXPECT_EQ(w404.DurumKodu(), 404);

  o.db->Exec("CREATE TRIGGER bozuk BEFORE DELETE ON site_crons BEGIN SELECT RAISE(ABORT, 'salt okunur'); END");
  auto r = Ortam::Post("");
  r.yol_degerleri["cid"] = std::to_string(cid);
  Yanit w;
  deleteCron(*o.srv, w, r, o.se, o.u);
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_EQ(w.govde.find("Görev silindi."), std::string::npos);
  EXPECT_NE(w.govde.find("salt okunur"), std::string::npos);
  // The row has to be deleted before the agent is told. If the list went out although the delete
  // failed, the job would stop on the server and still stand in the panel. The count covers the
  // 404 call as well.
  EXPECT_EQ(Say(o.ajan.Komutlar(), "cron_yaz"), 0u);
}

}  // namespace
