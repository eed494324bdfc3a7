// Mailboxes, forwards and auto-replies in the panel against a stand-in agent
// that records every posta_yaz and refuses on demand: the state sent, what
// the pages show, and what the database holds after a refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "web/posta/kutular.h"
#include "web/site_ortam.h"

namespace {

using namespace web;

// Test bed for the mail pages: a panel with three sites and an agent whose answers follow the
// fields below. The callback reads them through this on each request, so a test can change them
// midway, but the object must not be copied or moved. They are declared before o so that they
// exist before the server starts calling and until it is gone.
struct PostaOrtam {
  std::string yaz_hata;  // non-empty: posta_yaz is refused with it
  // When true, posta_durum is refused with a fixed text, as if the agent could not report.
  bool durum_hata = false;
  // The status handed out by posta_durum; tests fill in usage and migration results, keyed by full
  // address.
  ajanproto::PostaDurum durum;
  // Commands not named here, such as posta_tasi, get a plain OK without data.
  SiteOrtam o{[this](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    // The comma joins both assignments into one statement, so the error text is set under the same
    // condition as the refusal.
    if (q.Komut == "posta_yaz" && !yaz_hata.empty()) r.OK = false, r.Hata = yaz_hata;
    if (q.Komut == "posta_durum") {
      if (durum_hata) r.OK = false, r.Hata = "posta durumu alınamadı";
      else r.PostaDurum = durum;
    }
    return r;
  }};
  // Site numbers. a and b are created with the default account, the one the tests act as; diger
  // belongs to account 2 and must stay out of reach.
  int64_t a, b, diger;
  PostaOrtam() {
    durum.Kurulu = true;
    a = o.Site("a.test");
    b = o.Site("b.test");
    diger = o.Site("diger.test", 2);
  }
  // The posta_yaz requests so far.
  std::vector<ajanproto::PostaAyar> Yazilar() {
    // Built from the agent's record in order of arrival, so back() is the latest state sent.
    // Refused writes are in it too, which lets a test inspect what was sent before the refusal.
    std::vector<ajanproto::PostaAyar> l;
    for (auto& q : o.ajan.Istekler())
      if (q.Komut == "posta_yaz" && q.Posta) l.push_back(*q.Posta);
    return l;
  }
  // Inserts the row directly, without page, agent or audit log, so Yazilar and Denetimler stay
  // empty after seeding. Returns the row id for use as kid.
  int64_t Kutu(int64_t site, const std::string& ad, int64_t kota = 1024) {
    return o.db->Exec("INSERT INTO mailboxes (site_id, local_part, quota_mb, created_at) VALUES (?, ?, ?, 1700000000)",
                      site, ad, kota)
        .son_id;
  }
  // Also goes straight to the table: hedef must already be in stored form, a comma-separated list,
  // since nothing parses it here.
  int64_t Yon(int64_t site, const std::string& ad, const std::string& hedef, bool kopya = false) {
    return o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets, keep_copy) VALUES (?, ?, ?, ?)", site,
                      ad, hedef, kopya ? 1 : 0)
        .son_id;
  }
  // Calls a page handler directly, without routing. It takes the request as an rvalue so a test
  // can build it in the call, while the handler still gets a reference it may change.
  Yanit Cagir(void (*f)(Server&, Yanit&, Istek&, auth::Session&, auth::User&), Istek&& r) {
    Yanit w;
    f(*o.srv, w, r, o.se, o.u);
    return w;
  }
  // Goes through mailboxPage, which looks the mailbox up and then runs f. There is no router here,
  // so the kid path value it reads has to be set by hand.
  Yanit KutuCagir(kutuIslemi f, int64_t id, const std::string& govde) {
    Yanit w;
    auto r = SiteOrtam::Post(govde);
    r.yol_degerleri["kid"] = std::to_string(id);
    mailboxPage(*o.srv, f)(w, r, o.se, o.u);
    return w;
  }
  // The whole audit log as text, one "action detail" line per row in id order. Comparing the full
  // string also proves that nothing else was logged.
  std::string Denetimler() {
    std::string s;
    for (auto& r : o.db->Query("SELECT action || ' ' || detail FROM audit_log ORDER BY id")) s += r.Metin(0) + "\n";
    return s;
  }
};

bool Icerir(const std::string& g, const std::string& p) { return g.find(p) != std::string::npos; }

TEST(PostaKurallari, ParseTargets) {
  struct D {
    std::string girdi;
    std::vector<std::string> cikti;
  };
  std::vector<D> l = {
      {"X@b.test; x@B.test,info@a.test\tdis@uzak.test", {"x@b.test", "info@a.test", "dis@uzak.test"}},
      {"a@x.test\r\nb@x.test\n\n c@x.test ;;, ", {"a@x.test", "b@x.test", "c@x.test"}},
      {"", {}},
      {" ,;\t\n", {}},
      {"b@x.test a@x.test B@X.TEST", {"b@x.test", "a@x.test"}},
      {"yalniz", {"yalniz"}},
  };
  for (auto& d : l) EXPECT_EQ(parseTargets(d.girdi), d.cikti) << d.girdi;
}

TEST(PostaKurallari, BoyutMBVeYuzde) {
  std::vector<std::pair<int64_t, std::string>> l = {
      {250, "250 MB"}, {500, "500 MB"}, {1023, "1023 MB"}, {1024, "1 GB"}, {1536, "1.5 GB"}, {5120, "5 GB"},
      {25600, "25 GB"}, {1100, "1.1 GB"}};
  for (auto& [mb, t] : l) EXPECT_EQ(boyutMB(mb), t) << mb;

  struct Y {
    int64_t kullanim, kota, yuzde;
  };
  const int64_t MB = 1048576;
  // The percentage is rounded down and capped at 100: one byte short of half gives 49, and 2048 MB
  // in a 1024 MB box gives 100. A zero or negative quota gives 0 instead of a division by zero.
  // The INT64_MAX row would overflow if the usage were multiplied by 100 first.
  std::vector<Y> y = {{0, 1024, 0},         {512 * MB, 1024, 50},   {512 * MB - 1, 1024, 49},
                      {2048 * MB, 1024, 100}, {MB, 0, 0},           {MB, -5, 0},
                      {INT64_MAX, 25600, 100}, {1023 * MB, 1024, 99}};
  for (auto& c : y) {
    mailboxRow k;
    k.Kullanim = c.kullanim;
    k.Kota = c.kota;
    EXPECT_EQ(k.Yuzde(), c.yuzde) << c.kullanim << "/" << c.kota;
  }
}

// Covers the generator and the form rule that decides between a typed and a generated password.
TEST(PostaKurallari, Parolalar) {
  std::string alfabe = kParolaAlfabesi;
  ASSERT_EQ(alfabe.size(), 57u);
  std::set<std::string> gorulen;
  for (int i = 0; i < 200; ++i) {
    auto p = newPassword();
    ASSERT_EQ(p.size(), 16u);
    for (char c : p) ASSERT_NE(alfabe.find(c), std::string::npos) << p;
    gorulen.insert(p);
  }
  // With 57^16 possible values, a repeat among 200 passwords would point to a broken random
  // source.
  EXPECT_EQ(gorulen.size(), 200u);

  struct D {
    std::string govde;
    std::string parola;  // "*": generated
    std::string hata;
  };
  // An empty or absent field means "generate one". Typed passwords must have 10 to 128 characters;
  // 129 gets the same message as 9. Spaces at the ends are part of the password and are not
  // trimmed.
  std::vector<D> l = {
      {"parola=", "*", ""},
      {"x=1", "*", ""},
      {"parola=123456789", "", "parola en az 10 karakter olmalı"},
      {"parola=%20abcdefghij%20", " abcdefghij ", ""},
      {"parola=" + std::string(128, 'a'), std::string(128, 'a'), ""},
      {"parola=" + std::string(129, 'a'), "", "parola en az 10 karakter olmalı"},
  };
  for (auto& d : l) {
    auto r = SiteOrtam::Post(d.govde);
    auto f = formPassword(r);
    if (!d.hata.empty()) {
      ASSERT_TRUE(f.hata) << d.govde;
      EXPECT_EQ(*f.hata, d.hata);
      continue;
    }
    EXPECT_FALSE(f.hata) << d.govde;
    if (d.parola == "*") EXPECT_EQ(f.parola.size(), 16u);
    else EXPECT_EQ(f.parola, d.parola);
  }
}

// Checks the full mail state built from the database, first as a structure and then as the JSON
// sent, before and after one-off changes are applied to it.
TEST(PostaDurumu, MailConfig) {
  PostaOrtam p;
  // Domains from several accounts, created out of order.
  int64_t z = p.o.Site("z.test", 2), bb = p.o.Site("B.test"), yalniz = p.o.Site("yalniz.test");
  p.Kutu(z, "x");
  p.Kutu(p.a, "ofis", 2048);
  p.Kutu(p.a, "info");
  p.Kutu(bb, "k");
  p.Yon(yalniz, "satis", "x@y.test");
  p.Yon(p.a, "satis", "x@y.test,info@a.test", true);  // own box already a target: not added twice
  p.Yon(p.a, "info", "z@y.test", true);               // keep-copy with a mailbox: added last
  p.Yon(p.a, "yok", "z@y.test", true);                // keep-copy without a mailbox: nothing added
  p.Yon(p.a, "bilgi", "z@y.test", false);
  p.o.db->Exec(
      "UPDATE mailboxes SET vacation_on = 1, vacation_subject = 'S', vacation_body = 'M', vacation_start = "
      "'2026-01-01' WHERE local_part = 'ofis'");
  // A subject is stored but the reply is off, so info must come out without Otomatik below.
  p.o.db->Exec("UPDATE mailboxes SET vacation_subject = 'kapali' WHERE local_part = 'info'");
  // The state covers the mail domains of all accounts, since z.test belongs to account 2.
  auto c = mailConfig(*p.o.srv);
  ASSERT_TRUE(c.Alanlar);
  std::vector<std::string> domainler;
  for (auto& a : *c.Alanlar) domainler.push_back(a.Domain);
  // Order is by byte value, so the capital in B.test sorts before a.test. b.test and diger.test
  // have neither mailbox nor forward and are left out.
  EXPECT_EQ(domainler, (std::vector<std::string>{"B.test", "a.test", "yalniz.test", "z.test"}));
  auto& a = (*c.Alanlar)[1];
  ASSERT_TRUE(a.Kutular);
  ASSERT_EQ(a.Kutular->size(), 2u);
  // Mailboxes are sorted by name: ofis was inserted before info, yet comes second.
  EXPECT_EQ((*a.Kutular)[0].Ad, "info");
  EXPECT_FALSE((*a.Kutular)[0].Otomatik);
  EXPECT_EQ((*a.Kutular)[1].Ad, "ofis");
  EXPECT_EQ((*a.Kutular)[1].Kota, 2048);
  ASSERT_TRUE((*a.Kutular)[1].Otomatik);
  EXPECT_EQ((*a.Kutular)[1].Otomatik->Konu, "S");
  ASSERT_EQ(a.Yonlendirmeler.size(), 4u);
  EXPECT_EQ(a.Yonlendirmeler[0].Ad, "bilgi");
  EXPECT_EQ(*a.Yonlendirmeler[1].Hedefler, (std::vector<std::string>{"z@y.test", "info@a.test"}));
  EXPECT_EQ(*a.Yonlendirmeler[2].Hedefler, (std::vector<std::string>{"x@y.test", "info@a.test"}));
  EXPECT_EQ(*a.Yonlendirmeler[3].Hedefler, (std::vector<std::string>{"z@y.test"}));
  EXPECT_TRUE(c.Silinen.empty());

  // The JSON the agent receives: a domain with only forwards carries
  // "kutular":null, no empty forward list, no password unless set.
  ajanproto::json j = c;
  EXPECT_TRUE(j["alanlar"][2]["kutular"].is_null());
  EXPECT_FALSE(j["alanlar"][3].contains("yonlendirmeler"));
  EXPECT_FALSE(j.contains("silinen"));
  EXPECT_EQ(j.dump().find("parola"), std::string::npos);

  // These helpers return functions that alter a built state. The password thus travels in this one
  // message and is not taken from the database, as the check above found none in a plain state.
  setPassword("info@a.test", "sakli-sifre-01")(c);
  silinenDegisim("k@B.test")(c);
  j = c;
  std::string metin = j.dump();
  EXPECT_EQ((*(*c.Alanlar)[1].Kutular)[0].Parola, "sakli-sifre-01");
  // The first and last match are at the same place, so the key occurs once, for info, and the
  // other mailboxes do not carry an empty one.
  EXPECT_EQ(metin.find("parola"), metin.rfind("parola"));
  EXPECT_EQ(c.Silinen, (std::vector<std::string>{"k@B.test"}));
}

TEST(PostaKutusu, Olusturma) {
  PostaOrtam p;
  // Usage is in bytes; 3 × 1048576 is shown as 3.0 MB further down.
  p.durum.Kullanim["info@a.test"] = 3 * 1048576;
  // The name is sent as " Info " and must be stored trimmed and lower-cased. The empty password
  // asks for a generated one.
  auto w = p.Cagir(addMailbox, SiteOrtam::Post("csrf=belirtec&ad=%20Info%20&site=" + std::to_string(p.a) +
                                                "&kota=1024&parola="));
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "info@a.test oluşturuldu."));
  auto y = p.Yazilar();
  ASSERT_EQ(y.size(), 1u);
  auto& kutu = (*(*y[0].Alanlar)[0].Kutular)[0];
  EXPECT_EQ(kutu.Ad, "info");
  ASSERT_EQ(kutu.Parola.size(), 16u);
  // The page shows the same generated password that the agent received; the audit check below
  // makes sure it is not logged.
  EXPECT_TRUE(Icerir(w.govde, "<code id=\"creds-parola\">" + kutu.Parola + "</code>"));
  EXPECT_TRUE(Icerir(w.govde, "3.0 MB"));
  EXPECT_EQ(p.o.Say("SELECT COUNT(*) FROM mailboxes"), 1);
  EXPECT_EQ(p.Denetimler(), "posta_eklendi info@a.test\n");
  EXPECT_FALSE(Icerir(p.Denetimler(), kutu.Parola));
  // The form is emptied but keeps the site.
  EXPECT_TRUE(Icerir(w.govde, "<option value=\"" + std::to_string(p.a) + "\" selected>@a.test"));

  // The next change carries no password for info.
  auto w2 = p.Cagir(addMailbox, SiteOrtam::Post("csrf=belirtec&ad=ofis&site=" + std::to_string(p.a) +
                                                 "&kota=500&parola=cok-gizli-parola"));
  EXPECT_EQ(w2.DurumKodu(), 200);
  y = p.Yazilar();
  ASSERT_EQ(y.size(), 2u);
  // info sorts before ofis, so index 0 is the old mailbox and index 1 the new one.
  auto& ks = *(*y[1].Alanlar)[0].Kutular;
  EXPECT_EQ(ks[0].Parola, "");
  EXPECT_EQ(ks[1].Parola, "cok-gizli-parola");
  // A typed password is not put back into the form after success.
  EXPECT_FALSE(Icerir(w2.govde, "value=\"cok-gizli-parola\""));
}

TEST(PostaKutusu, OlusturmaRetleri) {
  PostaOrtam p;
  p.Kutu(p.a, "info");
  std::string s = std::to_string(p.a);
  struct D {
    std::string govde, hata;
  };
  // Each row breaks one rule. A site of another account gets the same message as a site value that
  // is no number. 1000 is a number but not an accepted quota, and INFO is lower-cased first, so it
  // collides with the seeded mailbox.
  std::vector<D> l = {
      {"ad=satis&site=" + std::to_string(p.diger) + "&kota=1024", "Site seçin."},
      {"ad=satis&site=abc&kota=1024", "Site seçin."},
      {"ad=sat%C4%B1s&site=" + s + "&kota=1024",
       "Geçersiz adres. Küçük harf, rakam, nokta, tire ve alt çizgi kullanın (ör. info, ofis.ekip)."},
      {"ad=satis&site=" + s + "&kota=1000", "Geçersiz kota."},
      {"ad=satis&site=" + s + "&kota=abc", "Geçersiz kota."},
      {"ad=satis&site=" + s + "&kota=1024&parola=123456789",
       "Parola uygun değil: parola en az 10 karakter olmalı. Boş bırakırsanız güçlü bir parola üretilir."},
      {"ad=INFO&site=" + s + "&kota=1024", "info@a.test zaten var."},
  };
  for (auto& d : l) {
    auto w = p.Cagir(addMailbox, SiteOrtam::Post("csrf=belirtec&" + d.govde));
    EXPECT_EQ(w.DurumKodu(), 400) << d.govde;
    EXPECT_TRUE(Icerir(w.govde, d.hata)) << d.govde;
  }
  // The typed values come back.
  auto w = p.Cagir(addMailbox, SiteOrtam::Post("csrf=belirtec&ad=satis&site=" + s + "&kota=500&parola=kisa"));
  // The password is too short here, and the other fields keep what was typed, including the chosen
  // quota.
  EXPECT_TRUE(Icerir(w.govde, "value=\"satis\""));
  EXPECT_TRUE(Icerir(w.govde, "<option value=\"500\" selected>"));
  // None of the refusals so far reached the agent, added a row or wrote to the audit log.
  EXPECT_TRUE(p.Yazilar().empty());
  EXPECT_EQ(p.o.Say("SELECT COUNT(*) FROM mailboxes"), 1);
  EXPECT_EQ(p.Denetimler(), "");

  // The agent refuses: 502, no row.
  p.yaz_hata = "bcrypt: password length exceeds 72 bytes";
  auto w2 = p.Cagir(addMailbox,
                    SiteOrtam::Post("csrf=belirtec&ad=satis&site=" + s + "&kota=1024&parola=" + std::string(73, 'x')));
  EXPECT_EQ(w2.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w2.govde, "Posta kutusu oluşturulamadı: bcrypt: password length exceeds 72 bytes"));
  // The one row is the seeded info; the rejected satis left nothing behind.
  EXPECT_EQ(p.o.Say("SELECT COUNT(*) FROM mailboxes"), 1);
  // Unlike the form errors above, an agent refusal is logged, with address and reason.
  EXPECT_EQ(p.Denetimler(), "posta_ekle_hata satis@a.test: bcrypt: password length exceeds 72 bytes\n");
}

TEST(PostaKutusu, KutuSayfasiVeBulma) {
  PostaOrtam p;
  int64_t id = p.Kutu(p.a, "info");
  int64_t yabanci = p.Kutu(p.diger, "info");
  // Text, an unknown number, another account's mailbox, an empty value and "1e3" must all look the
  // same from outside: a plain 404.
  for (std::string kid : std::vector<std::string>{"abc", "999999", std::to_string(yabanci), "", "1e3"}) {
    Yanit w;
    auto r = SiteOrtam::Get();
    r.yol_degerleri["kid"] = kid;
    mailboxPage(*p.o.srv, mailboxDetail)(w, r, p.o.se, p.o.u);
    EXPECT_EQ(w.DurumKodu(), 404) << kid;
    EXPECT_EQ(w.govde, "404 page not found\n");
  }
  ajanproto::PostaTasima t;
  t.Sunucu = "eski.sunucu.test";
  t.Baslangic = 1700000000;
  t.Bitis = 1700000100;
  t.OK = true;
  t.Mesaj = "42 posta kopyalandı";
  // A finished migration is found by the full address. The page shows its result and offers the
  // old server's name again in the form.
  p.durum.Tasima["info@a.test"] = t;
  Yanit w;
  auto r = SiteOrtam::Get();
  r.yol_degerleri["kid"] = std::to_string(id);
  mailboxPage(*p.o.srv, mailboxDetail)(w, r, p.o.se, p.o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "tamamlandı"));
  EXPECT_TRUE(Icerir(w.govde, "42 posta kopyalandı"));
  EXPECT_TRUE(Icerir(w.govde, "value=\"eski.sunucu.test\""));
  // No mail host set and no certificate: no settings card.
  EXPECT_FALSE(Icerir(w.govde, "posta-ayarlari"));
}

TEST(PostaKutusu, ParolaKotaSilme) {
  PostaOrtam p;
  int64_t id = p.Kutu(p.a, "info");
  // Gives the reply columns values of their own, so the restore after a refused deletion is
  // checked against more than defaults.
  p.o.db->Exec("UPDATE mailboxes SET vacation_on = 1, vacation_subject = 'Yok', vacation_body = 'Tatil' WHERE id = ?",
               id);

  auto w = p.KutuCagir(mailboxPassword, id, "csrf=belirtec&parola=yeni-parola-123");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Parola değiştirildi."));
  EXPECT_EQ((*(*p.Yazilar().back().Alanlar)[0].Kutular)[0].Parola, "yeni-parola-123");
  // Stays in force for the password and quota attempts below until it is cleared.
  p.yaz_hata = "ajan meşgul";
  // An empty field generates a password, but after a refusal the page must not show one that was
  // not put in place.
  w = p.KutuCagir(mailboxPassword, id, "csrf=belirtec&parola=");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Parola değiştirilemedi: ajan meşgul"));
  EXPECT_FALSE(Icerir(w.govde, "creds-parola"));

  // Quota: refused, then accepted.
  w = p.KutuCagir(mailboxQuota, id, "csrf=belirtec&kota=2048");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Kota değiştirilemedi: ajan meşgul"));
  // The refused change is undone, so the seeded 1024 is still there.
  EXPECT_EQ(p.o.Say("SELECT quota_mb FROM mailboxes"), 1024);
  p.yaz_hata.clear();
  // An invalid quota is stopped by the form check; the agent would accept it by now.
  w = p.KutuCagir(mailboxQuota, id, "csrf=belirtec&kota=1000");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Geçersiz kota."));
  // Counted after the invalid attempt, so the comparison below proves exactly one write for the
  // accepted change.
  size_t once = p.Yazilar().size();
  w = p.KutuCagir(mailboxQuota, id, "csrf=belirtec&kota=2048");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Kota 2 GB oldu."));
  EXPECT_EQ(p.Yazilar().size(), once + 1);
  EXPECT_EQ((*(*p.Yazilar().back().Alanlar)[0].Kutular)[0].Kota, 2048);

  // Deletion: a wrong confirmation, a refusal (the row comes back whole), then success.
  w = p.KutuCagir(deleteMailbox, id, "csrf=belirtec&onay=info@b.test");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Silmek için adresi aynen yazın."));
  // Snapshot taken before the refused deletion, compared column by column afterwards.
  auto once_satir = p.o.db->QueryRow("SELECT id, site_id, local_part, quota_mb, created_at, vacation_on, "
                                     "vacation_subject, vacation_body FROM mailboxes");
  p.yaz_hata = "Postfix ayarı yüklenemedi: x";
  w = p.KutuCagir(deleteMailbox, id, "csrf=belirtec&onay=%20INFO%40A.TEST%20");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Posta kutusu silinemedi: Postfix ayarı yüklenemedi: x"));
  auto y = p.Yazilar().back();
  // The agent gets the deleted address by name together with a state that no longer holds it. info
  // was the only mail entry of a.test, so the domain list is present but empty.
  EXPECT_EQ(y.Silinen, (std::vector<std::string>{"info@a.test"}));
  EXPECT_TRUE(y.Alanlar->empty());
  auto sonra = p.o.db->QueryRow("SELECT id, site_id, local_part, quota_mb, created_at, vacation_on, "
                                "vacation_subject, vacation_body FROM mailboxes");
  ASSERT_TRUE(sonra);
  // The id, creation time and reply settings must match as well, so the row is put back as it was
  // rather than created afresh.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(once_satir->Metin(i), sonra->Metin(i)) << i;
  p.yaz_hata.clear();
  w = p.KutuCagir(deleteMailbox, id, "csrf=belirtec&onay=%20INFO%40A.TEST%20");
  EXPECT_EQ(w.DurumKodu(), 303);
  // The mailbox's own page is gone by now, so the answer leads to the list and carries a fixed
  // notice key.
  EXPECT_EQ(w.Baslik("Location"), "/eposta?ok=kutu_silindi");
  EXPECT_EQ(p.o.Say("SELECT COUNT(*) FROM mailboxes"), 0);
  // The wrong confirmation and the invalid quota leave no line here; agent refusals and successes
  // do.
  EXPECT_EQ(p.Denetimler(),
            "posta_parola_degisti info@a.test\nposta_parola_hata info@a.test: ajan meşgul\n"
            "posta_kota_hata info@a.test: ajan meşgul\nposta_kota_degisti info@a.test: 2048 MB\n"
            "posta_sil_hata info@a.test: Postfix ayarı yüklenemedi: x\nposta_silindi info@a.test\n");
  EXPECT_FALSE(Icerir(p.Denetimler(), "yeni-parola-123"));

  // The notice comes from the key alone; text passed in another parameter does not reach the page.
  auto wl = p.Cagir(mailPage, SiteOrtam::Get("", "ok=kutu_silindi&silindi=%3Cb%3Eyalan"));
  EXPECT_TRUE(Icerir(wl.govde, "Posta kutusu silindi. Postaları sunucuda /srv/silinen klasöründe saklanıyor."));
  EXPECT_FALSE(Icerir(wl.govde, "yalan"));
}

TEST(PostaKutusu, OtomatikYanit) {
  PostaOrtam p;
  int64_t id = p.Kutu(p.a, "info");
  // A subject is required while the reply is on. The typed body comes back in the form, and
  // neither the row nor the agent is touched.
  auto w = p.KutuCagir(mailboxVacation, id, "csrf=belirtec&acik=1&konu=&metin=Tatildeyim");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde,
                     "Otomatik yanıt kaydedilemedi: otomatik yanıt konusu tek satır ve en fazla 200 karakter olmalı"));
  EXPECT_TRUE(Icerir(w.govde, "Tatildeyim</textarea>"));
  EXPECT_EQ(p.o.Say("SELECT vacation_on FROM mailboxes"), 0);
  EXPECT_TRUE(p.Yazilar().empty());

  w = p.KutuCagir(mailboxVacation, id,
                  "csrf=belirtec&acik=1&konu=Yok&metin=Tatil&baslangic=2026-02-01&bitis=2026-01-01");
  EXPECT_TRUE(Icerir(w.govde, "bitiş tarihi başlangıçtan önce olamaz"));

  // The subject is trimmed, and with no end date posted the reply is still accepted.
  w = p.KutuCagir(mailboxVacation, id, "csrf=belirtec&acik=1&konu=%20Yok%20&metin=Tatil&baslangic=2026-02-01");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Otomatik yanıt açık."));
  auto k = (*(*p.Yazilar().back().Alanlar)[0].Kutular)[0];
  ASSERT_TRUE(k.Otomatik);
  EXPECT_EQ(k.Otomatik->Konu, "Yok");
  EXPECT_EQ(k.Otomatik->Baslangic, "2026-02-01");

  // Off with an empty subject: stored as posted, sent without otomatik, kept in the form.
  w = p.KutuCagir(mailboxVacation, id, "csrf=belirtec&konu=&metin=%3Cscript%3E");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Otomatik yanıt kapatıldı."));
  EXPECT_FALSE((*(*p.Yazilar().back().Alanlar)[0].Kutular)[0].Otomatik);
  Yanit g;
  auto r = SiteOrtam::Get();
  r.yol_degerleri["kid"] = std::to_string(id);
  mailboxPage(*p.o.srv, mailboxDetail)(g, r, p.o.se, p.o.u);
  // The stored text is escaped when it is placed in the textarea, so it cannot close or extend the
  // markup.
  EXPECT_TRUE(Icerir(g.govde, "&lt;script&gt;</textarea>"));

  // A refusal puts the old values back.
  p.yaz_hata = "ajan meşgul";
  // After a refusal the form and the database differ: the form keeps the typed "Yeni", while the
  // row returns to the values of the previous save.
  w = p.KutuCagir(mailboxVacation, id, "csrf=belirtec&acik=1&konu=Yeni&metin=Yeni%20metin");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Otomatik yanıt kaydedilemedi: ajan meşgul"));
  EXPECT_TRUE(Icerir(w.govde, "value=\"Yeni\""));
  auto s = p.o.db->QueryRow("SELECT vacation_on, vacation_subject, vacation_body FROM mailboxes");
  EXPECT_EQ(s->Int(0), 0);
  // The previous save was the one with the reply off, which stored an empty subject and <script>
  // as the body.
  EXPECT_EQ(s->Metin(1), "");
  EXPECT_EQ(s->Metin(2), "<script>");
}

TEST(PostaKutusu, Tasima) {
  PostaOrtam p;
  int64_t id = p.Kutu(p.a, "info");
  // The missing server name is caught by the form check, before a migration is requested.
  auto w = p.KutuCagir(mailboxMigrate, id, "csrf=belirtec&sunucu=&port=993&kullanici=x&parola=eski-gizli");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Taşıma başlatılamadı: eski sunucu adı geçersiz"));
  // Server and user name are trimmed, and the server is lower-cased too. The password for the old
  // server must not appear in the answer.
  w = p.KutuCagir(mailboxMigrate, id,
                  "csrf=belirtec&sunucu=%20MAIL.Eski.test%20&port=993&kullanici=%20info%40a.test%20&parola=eski-gizli");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "Postalar mail.eski.test sunucusundan kopyalanıyor."));
  EXPECT_FALSE(Icerir(w.govde, "eski-gizli"));
  // All requests are searched, not just the last, so other commands in the same page call do not
  // matter. The flag keeps the loop from passing when there was no posta_tasi at all.
  auto q = p.o.ajan.Istekler();
  bool bulundu = false;
  for (auto& x : q)
    if (x.Komut == "posta_tasi") {
      bulundu = true;
      EXPECT_EQ(x.Domain, "a.test");
      EXPECT_EQ(x.Ad, "info");
      EXPECT_EQ(x.Kaynak->Kullanici, "info@a.test");
      EXPECT_EQ(x.Kaynak->Parola, "eski-gizli");
    }
  EXPECT_TRUE(bulundu);
  // The log names the mailbox and the old server, but not the user name or password.
  EXPECT_EQ(p.Denetimler(), "posta_tasima_basladi info@a.test ← mail.eski.test\n");
}

// The mend: a statement that fails or touches no row stops before the agent.
TEST(PostaKutusu, VeritabaniHatasiAjanaGitmez) {
  PostaOrtam p;
  int64_t id = p.Kutu(p.a, "info");
  int64_t yid = p.Yon(p.a, "satis", "x@y.test");
  // RAISE(ABORT) makes the statement fail with the given text, which must reach the notice. An
  // UPDATE OF trigger fires just when its column is set, so the quota and reply triggers do not
  // disturb each other.
  p.o.db->Exec(
      "CREATE TRIGGER kota_red BEFORE UPDATE OF quota_mb ON mailboxes BEGIN SELECT RAISE(ABORT, 'kota kilitli'); END");
  p.o.db->Exec(
      "CREATE TRIGGER kutu_red BEFORE DELETE ON mailboxes BEGIN SELECT RAISE(ABORT, 'silme kilitli'); END");
  p.o.db->Exec("CREATE TRIGGER oto_red BEFORE UPDATE OF vacation_on ON mailboxes BEGIN SELECT RAISE(ABORT, "
               "'yanıt kilitli'); END");
  p.o.db->Exec(
      "CREATE TRIGGER yon_red BEFORE DELETE ON mail_forwards BEGIN SELECT RAISE(ABORT, 'yönlendirme kilitli'); END");
  auto w = p.KutuCagir(mailboxQuota, id, "csrf=belirtec&kota=2048");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Kota değiştirilemedi: kota kilitli"));
  w = p.KutuCagir(deleteMailbox, id, "csrf=belirtec&onay=info@a.test");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Posta kutusu silinemedi: silme kilitli"));
  w = p.KutuCagir(mailboxVacation, id, "csrf=belirtec&acik=1&konu=K&metin=M");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w.govde, "Otomatik yanıt kaydedilemedi: yanıt kilitli"));
  Yanit wy;
  auto r = SiteOrtam::Post("csrf=belirtec");
  r.yol_degerleri["yid"] = std::to_string(yid);
  deleteForward(*p.o.srv, wy, r, p.o.se, p.o.u);
  // Forwards answer 502 where the mailbox page answers 400 for the same kind of failure.
  EXPECT_EQ(wy.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(wy.govde, "Yönlendirme silinemedi: yönlendirme kilitli"));
  // Four failed statements and no posta_yaz: the database step comes first and ends the operation.
  EXPECT_TRUE(p.Yazilar().empty());
  EXPECT_EQ(p.Denetimler(),
            "posta_kota_hata info@a.test: kota kilitli\nposta_sil_hata info@a.test: silme kilitli\n"
            "otomatik_yanit_hata info@a.test: yanıt kilitli\nyonlendirme_hata satis@a.test: yönlendirme kilitli\n");

  // A failed undo is named in the notice.
  p.o.db->Exec("DROP TRIGGER kota_red");
  // This trigger blocks just a return to 1024. The change to 2048 goes through, the agent refuses
  // it, and the undo then fails, so the notice has to name both errors.
  p.o.db->Exec(
      "CREATE TRIGGER kota_geri BEFORE UPDATE OF quota_mb ON mailboxes WHEN NEW.quota_mb = 1024 BEGIN SELECT "
      "RAISE(ABORT, 'geri kilitli'); END");
  p.yaz_hata = "ajan meşgul";
  w = p.KutuCagir(mailboxQuota, id, "csrf=belirtec&kota=2048");
  EXPECT_TRUE(Icerir(w.govde, "Kota değiştirilemedi: ajan meşgul (değişiklik geri alınamadı: geri kilitli)"));
}

// Follows forwards from the form to the table and the agent, then through refused and successful
// deletions.
TEST(Yonlendirme, EkleVeSil) {
  PostaOrtam p;
  std::string s = std::to_string(p.a);
  auto ekle = [&](const std::string& govde) {
    return p.Cagir(addForward, SiteOrtam::Post("csrf=belirtec&" + govde));
  };
  auto w = ekle("ad=Satis&site=" + s + "&kopya=1&hedefler=X%40b.test%3B+x%40B.test%2Cinfo%40a.test%09dis%40uzak.test");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "satis@a.test yönlendirmesi eklendi."));
  auto r = p.o.db->QueryRow("SELECT targets, keep_copy FROM mail_forwards");
  // Targets are stored joined by bare commas; the audit line puts a space after each.
  EXPECT_EQ(r->Metin(0), "x@b.test,info@a.test,dis@uzak.test");
  EXPECT_EQ(p.Denetimler(), "yonlendirme_eklendi satis@a.test → x@b.test, info@a.test, dis@uzak.test\n");

  // Its own address among the targets: removed, keep-copy on; appended in the
  // state only while the mailbox exists.
  w = ekle("ad=bilgi&site=" + s + "&hedefler=bilgi%40a.test+d%40uzak.test");
  EXPECT_EQ(w.DurumKodu(), 200);
  r = p.o.db->QueryRow("SELECT targets, keep_copy FROM mail_forwards WHERE local_part = 'bilgi'");
  EXPECT_EQ(r->Metin(0), "d@uzak.test");
  // kopya was not posted. Naming the own address as a target is what switched it on.
  EXPECT_EQ(r->Int(1), 1);
  auto y = p.Yazilar().back();
  // There is no mailbox called bilgi yet, so the own address is not appended and the domain has no
  // mailbox list.
  EXPECT_EQ(*(*y.Alanlar)[0].Yonlendirmeler[0].Hedefler, (std::vector<std::string>{"d@uzak.test"}));
  EXPECT_FALSE((*y.Alanlar)[0].Kutular);
  // Creating the mailbox is enough to bring the own address into the next state; the forward's row
  // needs no change.
  p.Cagir(addMailbox, SiteOrtam::Post("csrf=belirtec&ad=bilgi&site=" + s + "&kota=1024"));
  y = p.Yazilar().back();
  EXPECT_EQ(*(*y.Alanlar)[0].Yonlendirmeler[0].Hedefler,
            (std::vector<std::string>{"d@uzak.test", "bilgi@a.test"}));

  std::string yirmi, yirmibir;
  // The first 20 addresses go into yirmi and the 21st into yirmibir, which is then put behind
  // them: one list at the limit and one just over it. %0A is the line end between entries.
  for (int i = 0; i < 21; ++i) (i < 20 ? yirmi : yirmibir) += "h" + std::to_string(i) + "@x.test%0A";
  yirmibir = yirmi + yirmibir;
  struct D {
    std::string govde, hata;
  };
  // tek names just itself, so no target is left once the own address is removed. In the bad row
  // the first unfit entry is the one named.
  std::vector<D> l = {
      {"ad=tek&site=" + s + "&hedefler=tek%40a.test", "En az bir, en fazla 20 hedef adres yazın."},
      {"ad=cok&site=" + s + "&hedefler=" + yirmibir, "En az bir, en fazla 20 hedef adres yazın."},
      {"ad=bad&site=" + s + "&hedefler=a%40x.test+yanlis+de+yanlis2", "Geçersiz hedef adres: yanlis"},
      {"ad=satis&site=" + s + "&hedefler=a%40x.test", "satis@a.test için zaten bir yönlendirme var; önce onu silin."},
      {"ad=x&site=" + std::to_string(p.diger) + "&hedefler=a%40x.test", "Site seçin."},
      {"ad=s%20t&site=" + s + "&hedefler=a%40x.test",
       "Geçersiz adres. Küçük harf, rakam, nokta, tire ve alt çizgi kullanın (ör. satis)."},
  };
  // Compared after the loop to show that none of these refusals sent anything.
  size_t yazi = p.Yazilar().size();
  for (auto& d : l) {
    auto wr = ekle(d.govde);
    EXPECT_EQ(wr.DurumKodu(), 400) << d.govde;
    EXPECT_TRUE(Icerir(wr.govde, d.hata)) << d.govde;
  }
  EXPECT_EQ(p.Yazilar().size(), yazi);
  // Exactly 20 targets are still accepted.
  w = ekle("ad=cok&site=" + s + "&hedefler=" + yirmi);
  EXPECT_EQ(w.DurumKodu(), 200);

  // The agent refuses an addition: the row goes.
  p.yaz_hata = "ajan meşgul";
  w = ekle("ad=yeni&site=" + s + "&hedefler=a%40x.test");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "Yönlendirme eklenemedi: ajan meşgul"));
  EXPECT_EQ(p.o.Say("SELECT COUNT(*) FROM mail_forwards WHERE local_part = 'yeni'"), 0);

  // Deletion: another account's forward is not found; a refusal restores the row unchanged.
  int64_t yabanci = p.Yon(p.diger, "x", "a@b.test");
  // Sets yid by hand, as the router would, and takes text so that a value which is no number can
  // be tried.
  auto sil = [&](const std::string& yid) {
    Yanit ws;
    auto rq = SiteOrtam::Post("csrf=belirtec");
    rq.yol_degerleri["yid"] = yid;
    deleteForward(*p.o.srv, ws, rq, p.o.se, p.o.u);
    return ws;
  };
  // yaz_hata is still set here, yet the answer is 404 and not 502, so the lookup ends the request
  // before the agent is asked.
  EXPECT_EQ(sil(std::to_string(yabanci)).DurumKodu(), 404);
  EXPECT_EQ(sil("abc").DurumKodu(), 404);
  auto once = p.o.db->QueryRow("SELECT id, site_id, local_part, targets, keep_copy, created_at FROM mail_forwards "
                               "WHERE local_part = 'satis'");
  w = sil(once->Metin(0));
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "Yönlendirme silinemedi: ajan meşgul"));
  auto sonra = p.o.db->QueryRow("SELECT id, site_id, local_part, targets, keep_copy, created_at FROM mail_forwards "
                                "WHERE local_part = 'satis'");
  ASSERT_TRUE(sonra);
  // The id and creation time are compared as well: the undo restores the old row and does not make
  // a new one.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(once->Metin(i), sonra->Metin(i));
  p.yaz_hata.clear();
  w = sil(once->Metin(0));
  // Success shows the list again with a notice, where deleting a mailbox redirects.
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "satis@a.test yönlendirmesi silindi."));
}

// The seeded forwards cover the cases the page treats differently: mailbox with copy, mailbox
// without copy, copy wanted but no mailbox, and a forward of another account.
TEST(Yonlendirme, Sayfa) {
  PostaOrtam p;
  p.Kutu(p.a, "info");
  p.Kutu(p.a, "bilgi");
  p.Yon(p.a, "info", "x@y.test", true);
  p.Yon(p.a, "bilgi", "x@y.test", false);
  p.Yon(p.a, "yok", "x@y.test", true);
  p.Yon(p.diger, "gizli", "x@y.test", true);
  auto w = p.Cagir(forwardsPage, SiteOrtam::Get());
  EXPECT_EQ(w.DurumKodu(), 200);
  // The count leaves out the forward of the other account, just as the list does.
  EXPECT_TRUE(Icerir(w.govde, "3 adet"));
  EXPECT_FALSE(Icerir(w.govde, "gizli"));
  // yok has the copy flag set but no mailbox, so deleting the forward leaves nowhere to deliver
  // and the question warns about it.
  EXPECT_TRUE(Icerir(w.govde, "yok@a.test yönlendirmesi silinsin mi? Bu adrese gelen postalar geri dönecek."));
  // The closing quote in the pattern shows that the question ends here: info has a mailbox, so
  // there is no bounce warning.
  EXPECT_TRUE(Icerir(w.govde, "info@a.test yönlendirmesi silinsin mi?\""));
  // This hint belongs to bilgi, which has a mailbox but a forward that keeps no copy.
  EXPECT_TRUE(Icerir(w.govde, "Bu adresin posta kutusu var ama postalar sadece iletiliyor"));
  EXPECT_TRUE(Icerir(w.govde, "name=\"kopya\" value=\"1\" checked"));
  p.durum_hata = true;
  w = p.Cagir(forwardsPage, SiteOrtam::Get());
  // A failed status read becomes a warning with the agent's reason in the page.
  EXPECT_TRUE(Icerir(w.govde, "Sunucu ajanına ulaşılamıyor (posta durumu alınamadı)."));
}

// The mail-program settings card, shared by the list and the mailbox page:
// the mailbox page names its own address as the user name.
TEST(PostaKutusu, AyarKarti) {
  PostaOrtam p;
  // Setting the mail host is what makes the settings card appear; without it and without a
  // certificate the mailbox page leaves the card out.
  p.o.srv->Posta.Sunucu = "mail.sunucu.test";
  int64_t id = p.Kutu(p.a, "info");
  auto w = p.Cagir(mailPage, SiteOrtam::Get());
  EXPECT_TRUE(Icerir(w.govde, "id=\"posta-ayarlari\""));
  // The list has no single address to name, so it shows an example. On failure the whole page is
  // printed.
  EXPECT_TRUE(Icerir(w.govde, "<dd>Adresin tamamı (ör. info@alanadi.com)</dd>")) << w.govde;
  EXPECT_TRUE(Icerir(w.govde, "<code>mail.sunucu.test</code>"));
  Yanit k;
  auto r = SiteOrtam::Get();
  r.yol_degerleri["kid"] = std::to_string(id);
  mailboxPage(*p.o.srv, mailboxDetail)(k, r, p.o.se, p.o.u);
  EXPECT_EQ(k.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(k.govde, "<dd>Adresin tamamı: <code>info@a.test</code></dd>")) << k.govde;
  EXPECT_TRUE(Icerir(k.govde, "<code>mail.sunucu.test</code>"));
}

TEST(PostaKutusu, ListeSayfasi) {
  PostaOrtam p;
  p.Kutu(p.a, "info");
  p.Kutu(p.b, "ofis");
  p.Kutu(p.diger, "gizli");
  // The site parameter narrows the list to b.test, and the page then offers a way back to all
  // sites.
  auto w = p.Cagir(mailPage, SiteOrtam::Get("", "site=" + std::to_string(p.b)));
  EXPECT_TRUE(Icerir(w.govde, "ofis@b.test"));
  EXPECT_FALSE(Icerir(w.govde, "info@a.test"));
  EXPECT_TRUE(Icerir(w.govde, "Bütün siteler"));
  w = p.Cagir(mailPage, SiteOrtam::Get());
  // info and ofis are counted, the mailbox of the other account is not.
  EXPECT_TRUE(Icerir(w.govde, "2 kutu"));
  EXPECT_FALSE(Icerir(w.govde, "gizli"));
  // With mail not installed, the page names the setup script to run and disables a control.
  p.durum.Kurulu = false;
  w = p.Cagir(mailPage, SiteOrtam::Get());
  EXPECT_TRUE(Icerir(w.govde, "server/08-eposta.sh"));
  EXPECT_TRUE(Icerir(w.govde, "disabled>"));
}

}  // namespace
