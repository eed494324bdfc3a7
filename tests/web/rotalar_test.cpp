// The request chain as a whole: route table, gate, static files, proxy rule,
// limiter and the core pages, called directly without a socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "auth/auth.h"
#include "auth/ortam.h"
#include "auth/totp.h"
#include "db/db.h"
#include "metin/gomulu.h"
#include "web/sablon_fonk.h"
#include "web/server.h"
#include "web/siteler.h"

extern const metin::Gomulu web_sablonlar[];

namespace web {
namespace {

namespace fs = std::filesystem;

class Zincir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = auth::VarsayilanOrtam();
    o.bcrypt_maliyet = 4;
    o.simdi = [this] { return simdi_; };
    ortam_ = std::make_unique<auth::OrtamDegistir>(o);
    klasor_ = fs::temp_directory_path() / ("web-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(klasor_);
    d_ = db::DB::Open((klasor_ / "panel.db").string());
    s_ = Server::New(*d_, false, "");
    // No systemctl in tests: every service reads as not installed.
    s_->Calistirici = [](const metin::Komut&) { return metin::KomutSonucu{}; };
    s_->EtcDizini = (klasor_ / "etc").string();
    auth::CreateUser(*d_, "yonetici", "cok-gizli-parola");
    u_ = auth::UserByName(*d_, "yonetici");
  }
  void TearDown() override {
    s_.reset();
    d_.reset();
    fs::remove_all(klasor_);
  }

  Yanit Iste(const std::string& yontem, const std::string& hedef, const std::string& cerez = "",
             const std::string& govde = "", std::vector<std::pair<std::string, std::string>> ek = {}) {
    if (!zincir_) zincir_ = s_->Handler();
    Istek r;
    r.yontem = yontem;
    r.hedef = hedef;
    size_t q = hedef.find('?');
    r.yol = hedef.substr(0, q);
    if (q != std::string::npos) r.sorgu = hedef.substr(q + 1);
    r.uzak = "127.0.0.1:40000";
    if (!cerez.empty()) r.basliklar.emplace("Cookie", "panel_oturum=" + cerez);
    if (!govde.empty()) r.basliklar.emplace("Content-Type", "application/x-www-form-urlencoded");
    for (auto& [a, b] : ek) r.basliklar.emplace(a, b);
    r.govde = govde;
    Yanit w;
    zincir_->Isle(r, w);
    return w;
  }

  std::string Oturum(std::string_view asama) {
    return auth::NewSession(*d_, u_.ID, asama).token;
  }
  std::string Csrf(const std::string& token) { return auth::GetSession(*d_, token).CSRF; }

  auth::Zaman simdi_ = std::chrono::system_clock::now();
  std::unique_ptr<auth::OrtamDegistir> ortam_;
  fs::path klasor_;
  std::unique_ptr<db::DB> d_;
  std::unique_ptr<Server> s_;
  std::unique_ptr<Uygulama> zincir_;
  auth::User u_;
};

TEST_F(Zincir, BulunamayanVeYanlisYontem) {
  auto w = Iste("GET", "/yok-boyle");
  EXPECT_EQ(w.DurumKodu(), 404);
  EXPECT_EQ(w.govde, "404 page not found\n");
  EXPECT_EQ(w.Baslik("Cache-Control"), "no-store");
  w = Iste("DELETE", "/giris");
  EXPECT_EQ(w.DurumKodu(), 405);
  EXPECT_EQ(w.Baslik("Allow"), "GET, HEAD, POST");
  // The root route matches "/" only.
  EXPECT_EQ(Iste("GET", "/baska").DurumKodu(), 404);
  EXPECT_EQ(Iste("GET", "/").Baslik("Location"), "/giris");
  // A GET route answers HEAD; non-canonical paths are redirected.
  EXPECT_EQ(Iste("HEAD", "/giris").DurumKodu(), 200);
  w = Iste("GET", "//giris/../giris?x=1");
  EXPECT_EQ(w.DurumKodu(), 301);
  EXPECT_EQ(w.Baslik("Location"), "/giris?x=1");
}

TEST_F(Zincir, StatikDosyalar) {
  auto w = Iste("GET", "/static/panel.css");
  ASSERT_EQ(w.DurumKodu(), 200);
  EXPECT_EQ(w.Baslik("Content-Type"), "text/css; charset=utf-8");
  std::string lm = w.Baslik("Last-Modified");
  ASSERT_FALSE(lm.empty());
  EXPECT_EQ(w.Baslik("Cache-Control"), "no-store");
  std::string tum = w.govde;

  EXPECT_EQ(Iste("GET", "/static/panel.css", "", "", {{"If-Modified-Since", lm}}).DurumKodu(), 304);
  EXPECT_EQ(Iste("GET", "/static/panel.css", "", "", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}})
                .DurumKodu(),
            200);
  w = Iste("GET", "/static/panel.css", "", "", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(w.DurumKodu(), 206);
  EXPECT_EQ(w.govde, tum.substr(0, 10));
  EXPECT_EQ(w.Baslik("Content-Range"), "bytes 0-9/" + std::to_string(tum.size()));
  w = Iste("GET", "/static/panel.css", "", "", {{"Range", "bytes=-5"}});
  EXPECT_EQ(w.govde, tum.substr(tum.size() - 5));
  EXPECT_EQ(Iste("GET", "/static/panel.css", "", "", {{"Range", "bytes=99999999-"}}).DurumKodu(), 416);

  for (auto ad : {"/static/panel.js", "/static/tema.js", "/static/icons.svg", "/static/xterm.js", "/static/xterm.css",
                  "/static/xterm-addon-fit.js", "/static/fonts/inter-latin.woff2", "/static/fonts/inter-latin-ext.woff2"})
    EXPECT_EQ(Iste("GET", ad).DurumKodu(), 200) << ad;
  EXPECT_EQ(Iste("GET", "/static/fonts/inter-latin.woff2").Baslik("Content-Type"), "font/woff2");
  EXPECT_EQ(Iste("GET", "/static/yok.js").DurumKodu(), 404);
  w = Iste("GET", "/static/fonts");
  EXPECT_EQ(w.DurumKodu(), 301);
  EXPECT_EQ(w.Baslik("Location"), "/static/fonts/");
  w = Iste("GET", "/static/fonts/");
  EXPECT_NE(w.govde.find("<a href=\"inter-latin.woff2\">"), std::string::npos);
}

TEST_F(Zincir, SimgeKumesiSayfalarinSimgeleriniTasir) {
  std::string sprite = Iste("GET", "/static/icons.svg").govde;
  std::set<std::string> eksik;
  std::regex use(R"(icons\.svg#(i-[a-z0-9-]+))");
  std::string tok = Oturum("tam");
  for (auto yol : {"/", "/sunucu", "/kayitlar", "/veritabanlari", "/sftp", "/hesap", "/kilavuz", "/ozellikler",
                   "/yakinda/webmail"}) {
    std::string g = Iste("GET", yol, tok).govde;
    for (std::sregex_iterator it(g.begin(), g.end(), use), son; it != son; ++it)
      if (sprite.find("id=\"" + (*it)[1].str() + "\"") == std::string::npos) eksik.insert((*it)[1].str());
  }
  EXPECT_TRUE(eksik.empty()) << *eksik.begin();
}

TEST_F(Zincir, AsamaKapisi) {
  // No cookie: to the sign-in page, no cookie change.
  auto w = Iste("GET", "/kayitlar");
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/giris");
  EXPECT_EQ(w.Baslik("Set-Cookie"), "");
  // An unknown or expired session also expires the cookie.
  w = Iste("GET", "/kayitlar", "bilinmeyen");
  EXPECT_EQ(w.Baslik("Location"), "/giris");
  EXPECT_EQ(w.Baslik("Set-Cookie"), "panel_oturum=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  std::string eski = Oturum("tam");
  simdi_ += std::chrono::hours(13);
  EXPECT_EQ(Iste("GET", "/kayitlar", eski).Baslik("Location"), "/giris");

  // Wrong stage: a parola session of a user without a second factor goes to
  // the setup, a full session away from the second step.
  std::string p = Oturum("parola");
  EXPECT_EQ(Iste("GET", "/kayitlar", p).Baslik("Location"), "/2fa-kurulum");
  EXPECT_EQ(Iste("GET", "/2fa", p).Baslik("Location"), "/2fa-kurulum");
  std::string t = Oturum("tam");
  EXPECT_EQ(Iste("GET", "/2fa", t).Baslik("Location"), "/");
  EXPECT_EQ(Iste("GET", "/kayitlar", t).DurumKodu(), 200);

  // POST needs the session's own form token; GET does not.
  w = Iste("POST", "/hesap/2fa/iptal", t, "x=1");
  EXPECT_EQ(w.DurumKodu(), 403);
  EXPECT_EQ(w.govde, "Geçersiz form, sayfayı yenileyip tekrar deneyin.\n");
  EXPECT_EQ(Iste("POST", "/hesap/2fa/iptal", t, "csrf=" + Csrf(p)).DurumKodu(), 403);
  EXPECT_EQ(Iste("POST", "/hesap/2fa/iptal", t, "csrf=" + Csrf(t)).DurumKodu(), 200);

  // A session whose user is gone is deleted.
  d_->Exec("PRAGMA foreign_keys = OFF");
  d_->Exec("DELETE FROM users WHERE id = ?", u_.ID);
  d_->Exec("PRAGMA foreign_keys = ON");
  w = Iste("GET", "/kayitlar", t);
  EXPECT_EQ(w.Baslik("Location"), "/giris");
  EXPECT_THROW(auth::GetSession(*d_, t), std::exception);
}

TEST_F(Zincir, VekilKurali) {
  // Only the configured proxies (127.0.0.1 and ::1 here) may name the client;
  // another loopback peer (any site's code) may not.
  const std::vector<std::string> vekiller = {"127.0.0.1", "::1"};
  struct Durum {
    std::string uzak, xreal, sonuc;
  } durumlar[] = {
      {"127.0.0.1:5000", "198.51.100.4", "198.51.100.4:0"},
      {"[::1]:5000", "2001:db8::1", "[2001:db8::1]:0"},
      {"[::ffff:127.0.0.1]:5000", "198.51.100.4", "198.51.100.4:0"},
      {"127.0.0.1:5000", "::ffff:198.51.100.4", "198.51.100.4:0"},
      {"127.0.0.2:5000", "198.51.100.4", "127.0.0.2:5000"},
      {"127.0.0.1:5000", "bozuk", "127.0.0.1:5000"},
      {"127.0.0.1:5000", "", "127.0.0.1:5000"},
      {"203.0.113.9:5000", "198.51.100.4", "203.0.113.9:5000"},
      {"portsuz", "198.51.100.4", "portsuz"},
  };
  for (auto& d : durumlar) {
    Istek r;
    r.uzak = d.uzak;
    if (!d.xreal.empty()) r.basliklar.emplace("X-Real-IP", d.xreal);
    realIP(r, vekiller);
    EXPECT_EQ(r.uzak, d.sonuc) << d.uzak << " " << d.xreal;
  }
}

TEST_F(Zincir, Sinirlayici) {
  limiter l;
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(l.blocked("a"));
    l.fail("a");
    simdi_ += std::chrono::seconds(10);
  }
  l.fail("a");
  EXPECT_TRUE(l.blocked("a"));
  EXPECT_FALSE(l.blocked("b"));
  // The window slides: once the oldest failure is 15 minutes old, one more try.
  simdi_ += std::chrono::seconds(860);  // the first failure is now 900 s old
  EXPECT_FALSE(l.blocked("a"));
  l.fail("a");
  EXPECT_TRUE(l.blocked("a"));
  l.reset("a");
  EXPECT_FALSE(l.blocked("a"));

  // An attempt is taken before the check: the sixth of a burst finds none
  // left, and a check that succeeded gives its attempt back.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.reserve("c")) << i;
  EXPECT_FALSE(l.reserve("c"));
  EXPECT_TRUE(l.blocked("c"));
  l.release("c");
  EXPECT_FALSE(l.blocked("c"));
  EXPECT_TRUE(l.reserve("c"));
  EXPECT_FALSE(l.reserve("c"));

  // Attempts from a crowd of addresses that never come back are swept once
  // they are old; an address still in its window keeps its count.
  for (int i = 0; i < 2000; ++i) l.fail("x" + std::to_string(i));
  simdi_ += std::chrono::seconds(900);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(l.reserve("d")) << i;
  for (int i = 0; i < 2000; ++i) l.fail("y" + std::to_string(i));
  EXPECT_FALSE(l.reserve("d"));
  EXPECT_FALSE(l.blocked("x0"));
}

TEST_F(Zincir, BasliktanKapiVeSinir) {
  // What the server learns from the head before it reads any body byte.
  auto zincir = s_->Handler();
  std::string tam = Oturum(auth::StageTam), parola = Oturum(auth::StageParola);
  struct D {
    std::string yontem, yol, cerez;
    bool govdeli;
    int kod;              // the answer from the head; 0: none, the body is read
    std::string konum;
    int64_t sinir;
    bool uzun, diske;
    bool oturumlu = false;  // the body is read as a signed-in client's
  };
  for (const D& d : std::vector<D>{
           {"POST", "/siteler/9/dosyalar/yukle", "", true, 303, "/giris", 0, false, false},
           {"POST", "/siteler/9/dosyalar/yukle", "uydurma", true, 303, "/giris", 0, false, false},
           {"POST", "/siteler/9/dosyalar/yukle", parola, true, 303, "/2fa-kurulum", 0, false, false},
           {"POST", "/siteler/9/dosyalar/yukle", tam, true, 0, "", kYuklemeSiniri, true, true, true},
           {"POST", "/siteler/9/dosyalar/sil", tam, true, 0, "", kKucukGovdeSiniri, true, false, true},
           {"GET", "/siteler/9/dosyalar/indir", "", false, 303, "/giris", 0, false, false},
           {"POST", "/siteler/9/zaman/kapat", "", false, 303, "/giris", 0, false, false},
           {"POST", "/siteler", "", true, 303, "/giris", 0, false, false},
           {"POST", "/siteler", tam, true, 0, "", kGovdeSiniri, false, false, true},
           {"POST", "/2fa", tam, true, 303, "/", 0, false, false},
           {"POST", "/2fa", parola, true, 0, "", kGovdeSiniri, false, false, true},
           // Without a body the gate in the chain answers, in the page's read.
           {"GET", "/kayitlar", "", false, 0, "", kGovdeSiniri, false, false},
           {"POST", "/giris", "", true, 0, "", kAcikGovdeSiniri, false, false},
           {"POST", "/cikis", tam, true, 0, "", kAcikGovdeSiniri, false, false},
           {"POST", "/yok/boyle", "", true, 0, "", kAcikGovdeSiniri, false, false},
       }) {
    SCOPED_TRACE(d.yontem + " " + d.yol + " " + d.cerez);
    Istek r;
    r.yontem = d.yontem;
    r.hedef = r.yol = d.yol;
    r.govdeli = d.govdeli;
    if (!d.cerez.empty()) r.basliklar.emplace("Cookie", "panel_oturum=" + d.cerez);
    RotaSiniri rs = zincir->Sinir(r);
    if (d.kod) {
      ASSERT_TRUE(rs.cevap);
      EXPECT_EQ(rs.cevap->DurumKodu(), d.kod);
      EXPECT_EQ(rs.cevap->Baslik("Location"), d.konum);
      EXPECT_EQ(rs.cevap->Baslik("Cache-Control"), "no-store");
      EXPECT_FALSE(rs.uzun);
      EXPECT_FALSE(rs.diske);
      continue;
    }
    EXPECT_FALSE(rs.cevap);
    EXPECT_EQ(rs.govde_siniri, d.sinir);
    EXPECT_EQ(rs.uzun, d.uzun);
    EXPECT_EQ(rs.diske, d.diske);
    EXPECT_EQ(rs.oturumlu, d.oturumlu);
  }
}

TEST_F(Zincir, GirisAdimlari) {
  // Wrong password: 401, audit row, limiter count; the sixth attempt is 429
  // even with the right password.
  for (int i = 0; i < 5; ++i) {
    auto w = Iste("POST", "/giris", "", "kullanici=yonetici&parola=yanlis");
    EXPECT_EQ(w.DurumKodu(), 401);
  }
  auto w = Iste("POST", "/giris", "", "kullanici=yonetici&parola=cok-gizli-parola");
  EXPECT_EQ(w.DurumKodu(), 429);
  EXPECT_NE(w.govde.find("Çok fazla hatalı deneme. 15 dakika sonra tekrar deneyin."), std::string::npos);
  EXPECT_EQ(d_->QueryRow("SELECT COUNT(*) FROM audit_log WHERE action = 'giris_hatali'")->Int(0), 5);
  s_->lim.reset("127.0.0.1");

  // Right password: a parola session and the setup page.
  w = Iste("POST", "/giris", "", "kullanici=yonetici&parola=cok-gizli-parola");
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/2fa-kurulum");
  std::string c = w.Baslik("Set-Cookie");
  std::string tok = c.substr(13, 43);
  EXPECT_EQ(auth::GetSession(*d_, tok).Stage, "parola");
  // The sign-in page with a parola session is shown again; with a full one it redirects.
  EXPECT_EQ(Iste("GET", "/giris", tok).DurumKodu(), 200);
  EXPECT_EQ(Iste("GET", "/giris", Oturum("tam")).Baslik("Location"), "/");

  // The setup shows the same secret on reload; a correct code completes it.
  std::string s1 = Iste("GET", "/2fa-kurulum", tok).govde;
  std::string s2 = Iste("GET", "/2fa-kurulum", tok).govde;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s1, m, std::regex("data-secret>([A-Z2-7]{32})<")));
  std::string secret = m[1];
  EXPECT_NE(s2.find(secret), std::string::npos);
  EXPECT_NE(s1.find("src=\"data:image/png;base64,"), std::string::npos);
  int64_t t = auth::SimdiUnix();
  w = Iste("POST", "/2fa-kurulum", tok, "csrf=" + Csrf(tok) + "&kod=000000x");
  EXPECT_EQ(w.DurumKodu(), 401);
  w = Iste("POST", "/2fa-kurulum", tok, "csrf=" + Csrf(tok) + "&kod=" + *auth::TOTPKod(secret, t));
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/");
  EXPECT_THROW(auth::GetSession(*d_, tok), std::exception);
  std::string tam = w.Baslik("Set-Cookie").substr(13, 43);
  EXPECT_EQ(auth::GetSession(*d_, tam).Stage, "tam");
  auto islemler = d_->Query("SELECT action FROM audit_log ORDER BY id DESC LIMIT 3");
  EXPECT_EQ(islemler[0].Metin(0), "giris");
  EXPECT_EQ(islemler[1].Metin(0), "2fa_etkinlestirildi");
  EXPECT_EQ(islemler[2].Metin(0), "2fa_hatali");

  // An enrolled user asking for the setup sees the code page.
  std::string p2 = Oturum("parola");
  EXPECT_NE(Iste("GET", "/2fa-kurulum", p2).govde.find("action=\"/2fa\""), std::string::npos);

  // Sign-out with a missing or wrong token is refused and changes nothing;
  // with the right one it ends the session.
  for (std::string govde : {"csrf=yanlis", "", "csrf="}) {
    w = Iste("POST", "/cikis", tam, govde);
    EXPECT_EQ(w.DurumKodu(), 403) << govde;
    EXPECT_EQ(w.Baslik("Set-Cookie"), "") << govde;
    EXPECT_NO_THROW(auth::GetSession(*d_, tam)) << govde;
  }
  EXPECT_NE(d_->Query("SELECT action FROM audit_log ORDER BY id DESC LIMIT 1")[0].Metin(0), "cikis");
  w = Iste("POST", "/cikis", tam, "csrf=" + Csrf(tam));
  EXPECT_EQ(w.Baslik("Location"), "/giris");
  EXPECT_THROW(auth::GetSession(*d_, tam), std::exception);
}

TEST_F(Zincir, KayitlarSayfasi) {
  std::string t = Oturum("tam");
  EXPECT_NE(Iste("GET", "/kayitlar", t).govde.find("Henüz kayıt yok."), std::string::npos);
  d_->Audit(0, "kullanici_eklendi", "yonetici", "komut-satiri");
  for (int i = 0; i < 49; ++i) d_->Audit(u_.ID, "site_ekle_hata", "x" + std::to_string(i), "10.0.0.1");
  auto g = Iste("GET", "/kayitlar", t).govde;
  EXPECT_NE(g.find("Sayfa 1 / 1"), std::string::npos);
  EXPECT_EQ(g.find("Daha eski"), std::string::npos);
  d_->Audit(u_.ID, "giris", "", "10.0.0.1");
  for (auto q : {"", "?sayfa=abc", "?sayfa=0", "?sayfa=-3"}) {
    g = Iste("GET", std::string("/kayitlar") + q, t).govde;
    EXPECT_NE(g.find("Sayfa 1 / 2"), std::string::npos) << q;
    EXPECT_NE(g.find("/kayitlar?sayfa=2"), std::string::npos) << q;
  }
  g = Iste("GET", "/kayitlar?sayfa=2", t).govde;
  // The oldest row: written by the console, without a user.
  EXPECT_NE(g.find("<td>-</td><td>komut-satiri</td>"), std::string::npos);
  EXPECT_NE(g.find("← Daha yeni"), std::string::npos);
  g = Iste("GET", "/kayitlar?sayfa=999", t).govde;
  EXPECT_NE(g.find("Henüz kayıt yok."), std::string::npos);
  EXPECT_EQ(g.find("Sayfa 999"), std::string::npos);
  g = Iste("GET", "/kayitlar", t).govde;
  EXPECT_NE(g.find("<span class=\"badge kritik\">Site eklenemedi</span>"), std::string::npos);
  EXPECT_NE(g.find("<span class=\"badge normal\">Panele giriş</span>"), std::string::npos);
}

// The server searches the route table once, in the head's check, and the
// chain answers from that route: every answer is the one a request searched
// only by the chain gets, path values included, and a path changed after
// the check is searched again.
TEST_F(Zincir, RotaBirKezAranir) {
  std::string t = Oturum(auth::StageTam);
  auto zincir = s_->Handler();
  auto istek = [&](const std::string& yontem, const std::string& yol) {
    Istek r;
    r.yontem = yontem;
    r.hedef = r.yol = yol;
    r.uzak = "127.0.0.1:40000";
    r.basliklar.emplace("Cookie", "panel_oturum=" + t);
    return r;
  };
  struct D {
    std::string yontem, yol;  // searched by the head's check
    std::string sonra;        // the path the chain gets; empty: the same
  };
  for (const D& d : std::vector<D>{{"GET", "/yakinda/webmail", ""},
                                   {"GET", "/yakinda/baska", ""},
                                   {"GET", "/kayitlar", ""},
                                   {"GET", "/yok/boyle", ""},
                                   {"DELETE", "/kayitlar", ""},
                                   {"GET", "/kayitlar", "/yakinda/webmail"},
                                   {"GET", "/yakinda/webmail", "/hesap"}}) {
    SCOPED_TRACE(d.yontem + " " + d.yol + " " + d.sonra);
    std::string yol = d.sonra.empty() ? d.yol : d.sonra;
    Istek yalniz = istek(d.yontem, yol);
    Yanit beklenen;
    zincir->Isle(yalniz, beklenen);
    Istek r = istek(d.yontem, d.yol);
    EXPECT_FALSE(zincir->Sinir(r).cevap);
    r.hedef = r.yol = yol;
    Yanit w;
    zincir->Isle(r, w);
    EXPECT_EQ(w.DurumKodu(), beklenen.DurumKodu());
    EXPECT_EQ(w.Baslik("Allow"), beklenen.Baslik("Allow"));
    EXPECT_EQ(w.govde, beklenen.govde);
    EXPECT_EQ(r.yol_degerleri, yalniz.yol_degerleri);
  }
  // A route found by another chain (another table) is not taken for one of this one's.
  auto baska = s_->Handler();
  Istek r = istek("GET", "/yakinda/webmail");
  EXPECT_FALSE(baska->Sinir(r).cevap);
  baska.reset();
  Yanit w;
  zincir->Isle(r, w);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_EQ(r.yol_degerleri.at("ozellik"), "webmail");
}

// The layout's values are kept by each thread from page to page and
// overwritten: a page drawn after others on the same thread is byte for
// byte the page a fresh thread draws, whatever the pages before it set
// (another user, a message, an error, another menu item, the phpMyAdmin
// and webmail links, a signed-out page in between).
TEST_F(Zincir, KatmanDegerleriSayfadanSayfayaTasinmaz) {
  auth::User diger = u_;
  diger.Username = "<ikinci&\"'>";
  diger.TOTPEnabled = !u_.TOTPEnabled;
  diger.TOTPPending = "bekleyen";
  struct D {
    std::string sayfa, nav;
    const auth::User* u;
    std::string hata, mesaj, pma, webmail, csrf;
  };
  const std::vector<D> durumlar = {
      {"kayitlar", "kayitlar", &u_, "", "", "", "", "c1"},
      {"hesap", "hesap", &diger, "Parola yanlış <b>", "Kaydedildi & tamam", "/pma/", "/posta/", "c2"},
      {"anasayfa", "anasayfa", &u_, "", "", "", "", "c3"},
      {"giris", "", nullptr, "Giriş başarısız", "", "", "", "c4"},
      {"hesap", "hesap", &u_, "", "Kaydedildi", "", "/posta/", "c5"},
      {"yakinda", "webmail", &diger, "", "", "/pma/", "", ""},
      {"kayitlar", "kayitlar", &u_, "", "", "", "", "c1"},
      {"giris", "", nullptr, "", "", "", "", "c6"},
  };
  auto ciz = [&](const D& d) {
    s_->PMAURL = d.pma;
    s_->WebmailURL = d.webmail;
    pageData p;
    p.Title = "Başlık " + d.sayfa;
    p.Nav = d.nav;
    if (d.u) p.User = *d.u;
    p.CSRF = d.csrf;
    p.Error = d.hata;
    p.Mesaj = d.mesaj;
    Yanit w;
    s_->render(w, d.sayfa, std::move(p));
    return w.govde;
  };
  std::vector<std::string> sirayla;
  for (const auto& d : durumlar) sirayla.push_back(ciz(d));
  for (size_t i = 0; i < durumlar.size(); ++i) {
    std::string taze;
    std::thread([&] { taze = ciz(durumlar[i]); }).join();
    ASSERT_FALSE(taze.empty()) << i;
    EXPECT_EQ(sirayla[i], taze) << i << " " << durumlar[i].sayfa;
  }
}

// The audit rows are drawn straight from the statement into the page: the
// table holds exactly what the template library draws from the page's row
// template for the same rows, hostile texts, a user without a name, unknown
// actions and every level included, on a full page, the last one and past it.
TEST_F(Zincir, KayitSatirlariKutuphaneninCizdigiGibi) {
  const metin::Gomulu* g = metin::GomuluBul(web_sablonlar, "templates/kayitlar.html");
  ASSERT_NE(g, nullptr);
  std::string sablon(g->veri, g->boyut);
  size_t bas = sablon.rfind('\n', sablon.find("{{#List}}")) + 1;
  size_t son = sablon.find('\n', sablon.find("{{/List}}")) + 1;
  mustache::mustache satir(sablon.substr(bas, son - bas));
  ASSERT_TRUE(satir.is_valid());

  auth::CreateUser(*d_, "gecici", "cok-gizli-parola");
  d_->Exec("UPDATE users SET username = ? WHERE username = 'gecici'", "<b>ad&\"'</b>");
  int64_t kotu = d_->QueryRow("SELECT id FROM users WHERE username <> 'yonetici'")->Int(0);
  const std::vector<std::tuple<std::optional<int64_t>, std::string, std::string, std::string>> satirlar = {
      {u_.ID, "giris", "", "10.0.0.1"},
      {std::nullopt, "kullanici_eklendi", "yonetici", "komut-satiri"},
      {kotu, "giris_hatali", "<script>alert('x')</script>", "<ip>&\""},
      {u_.ID, "site_ekle_hata", "a&amp;b \"c\" 'd' <e>", ""},
      {std::nullopt, "<i>bilinmeyen</i>&", "ğüşiöç İ\t\n  ", "2001:db8::1"},
      {kotu, "2fa_hatali", std::string(300, '<'), "198.51.100.7"},
      {u_.ID, "", "&", "'"},
  };
  for (int i = 0; i < 60; ++i) {
    const auto& [kim, islem, ayrinti, ip] = satirlar[i % satirlar.size()];
    d_->Exec("INSERT INTO audit_log (user_id, action, detail, ip, created_at) VALUES (?, ?, ?, ?, ?)", kim, islem,
             ayrinti, ip, 1690000000 + i * 3571);
  }
  // A row of a user since removed reads as one without a name.
  d_->Exec("INSERT INTO audit_log (user_id, action, detail, ip, created_at) VALUES (?, ?, ?, ?, ?)", 987654,
           "giris", "silinen", "10.0.0.9", 1690000000);
  // The rows' user names are the ones the join of the two tables gives.
  auto adlar = d_->Query(
      "SELECT COALESCE(u.username, '') FROM audit_log a LEFT JOIN users u ON u.id = a.user_id ORDER BY a.id DESC");
  auto hepsi = recentAudit(*d_, 1000, 0);
  ASSERT_EQ(hepsi.size(), adlar.size());
  for (size_t i = 0; i < hepsi.size(); ++i) EXPECT_EQ(hepsi[i].User, adlar[i].Metin(0)) << i;
  std::string t = Oturum("tam");
  for (int sayfa : {1, 2, 3}) {
    Liste liste;
    for (const auto& a : recentAudit(*d_, 50, (sayfa - 1) * 50)) {
      Veri v{Veri::type::object};
      v.set("Tarih", tarih(a.Time));
      v.set("Islem", islem(a.Action));
      v.set("Level", a.Level);
      v.set("Detail", a.Detail);
      v.set("IP", a.IP);
      v.set("User", a.User.empty() ? std::string("-") : a.User);
      liste.push_back(v);
    }
    Veri veri{Veri::type::object};
    veri.set("List", liste);
    std::string beklenen = satir.render(veri);
    std::string govde = Iste("GET", "/kayitlar?sayfa=" + std::to_string(sayfa), t).govde;
    size_t a = govde.find("<tbody>\n"), b = govde.find("  </tbody>");
    if (liste.empty()) {
      EXPECT_EQ(a, std::string::npos) << sayfa;
      EXPECT_NE(govde.find("Henüz kayıt yok."), std::string::npos) << sayfa;
      continue;
    }
    ASSERT_NE(a, std::string::npos) << sayfa;
    ASSERT_NE(b, std::string::npos) << sayfa;
    a += std::string("<tbody>\n").size();
    EXPECT_EQ(govde.substr(a, b - a), beklenen) << sayfa;
    EXPECT_EQ(govde.find("<script>"), std::string::npos) << sayfa;
  }
}

// The layout's count of stopped services comes from the background count: a
// page never runs systemctl itself and shows the last count.
TEST_F(Zincir, ServisSayisiSayfaninYolundaDegil) {
  std::atomic<int> cagri{0};
  s_->Calistirici = [&](const metin::Komut& k) {
    if (!k.argv.empty() && k.argv[0] == "systemctl") ++cagri;
    metin::KomutSonucu r;
    r.basladi = true;
    r.cikis = 0;
    r.cikti = "Id=nginx.service\nLoadState=loaded\nActiveState=failed\nSubState=failed\n";
    return r;
  };
  std::string t = Oturum("tam");
  auto g = Iste("GET", "/kayitlar", t).govde;
  EXPECT_EQ(cagri, 0);
  EXPECT_NE(g.find("Tüm servisler çalışıyor"), std::string::npos);
  s_->ServisleriSay();
  EXPECT_EQ(cagri, 1);
  for (int i = 0; i < 3; ++i) {
    g = Iste("GET", "/kayitlar", t).govde;
    EXPECT_NE(g.find("1 servis çalışmıyor"), std::string::npos);
  }
  EXPECT_EQ(cagri, 1);
}

TEST_F(Zincir, DenetimSeviyeleri) {
  for (auto [islem, seviye] : std::vector<std::pair<std::string, std::string>>{
           {"giris_hatali", "uyari"}, {"2fa_hatali", "uyari"}, {"site_ekle_hata", "kritik"},
           {"x_hata", "kritik"}, {"_hata", "normal"}, {"giris", "normal"}})
    EXPECT_EQ(AuditSeviyesi(islem), seviye) << islem;
}

TEST_F(Zincir, AjanYokkenSayfalar) {
  std::string t = Oturum("tam");
  auto w = Iste("GET", "/", t);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Sunucu ajanına ulaşılamıyor (ajan yapılandırılmamış)."), std::string::npos);
  d_->Exec("INSERT INTO sites (id, account_id, domain) VALUES (7, 1, 'alan.test')");
  d_->Exec("INSERT INTO site_databases (site_id, name) VALUES (7, 'site7_wp')");
  w = Iste("GET", "/veritabanlari", t);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("1 veritabanı · toplam 0 B"), std::string::npos);
  EXPECT_NE(w.govde.find("<code>site7_wp</code>"), std::string::npos);
  w = Iste("GET", "/sftp", t);
  EXPECT_NE(w.govde.find("<code>site7</code>"), std::string::npos);
  EXPECT_NE(w.govde.find(">Aç<"), std::string::npos);
}

TEST_F(Zincir, BilgiSayfalari) {
  std::string t = Oturum("tam");
  EXPECT_EQ(Iste("GET", "/yakinda/baska", t).DurumKodu(), 404);
  auto w = Iste("GET", "/yakinda/webmail", t);
  EXPECT_NE(w.govde.find("Aşama 5"), std::string::npos);
  // Without a webmail address the menu entry leads here and is active.
  EXPECT_NE(w.govde.find("href=\"/yakinda/webmail\" class=\"nav-link active\""), std::string::npos);
  EXPECT_EQ(w.govde.find("phpMyAdmin"), std::string::npos);

  std::string o = Iste("GET", "/ozellikler", t).govde;
  EXPECT_NE(o.find("data-hazir>44<"), std::string::npos);
  EXPECT_NE(o.find("data-ozel>5<"), std::string::npos);
  std::regex plan(R"(<tr><td>(\d+)\.</td>)");
  std::vector<int> sira;
  for (std::sregex_iterator it(o.begin(), o.end(), plan), son; it != son; ++it) sira.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(sira.size(), 21u);
  EXPECT_EQ(sira.front(), 8);
  EXPECT_EQ(sira.back(), 28);
  // Every guide link of the catalogue has its section.
  std::string k = Iste("GET", "/kilavuz", t).govde;
  std::regex bag(R"x(href="/kilavuz#([a-z-]+)")x");
  int n = 0;
  for (std::sregex_iterator it(o.begin(), o.end(), bag), son; it != son; ++it, ++n)
    EXPECT_NE(k.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
  EXPECT_GT(n, 0);
}

TEST_F(Zincir, HesapSayfasi) {
  std::string t = Oturum("tam");
  std::string diger = Oturum("tam");
  std::string c = Csrf(t);
  auto w = Iste("POST", "/hesap/parola", t, "csrf=" + c + "&mevcut=yanlis&yeni=kisa&yeni2=kisa");
  EXPECT_EQ(w.DurumKodu(), 400);
  EXPECT_NE(w.govde.find("Mevcut parola yanlış."), std::string::npos);
  w = Iste("POST", "/hesap/parola", t, "csrf=" + c + "&mevcut=cok-gizli-parola&yeni=12345678901&yeni2=x");
  EXPECT_NE(w.govde.find("Yeni parola en az 12 karakter olmalı."), std::string::npos);
  w = Iste("POST", "/hesap/parola", t, "csrf=" + c + "&mevcut=cok-gizli-parola&yeni=123456789012&yeni2=x");
  EXPECT_NE(w.govde.find("Yeni parolalar birbirini tutmuyor."), std::string::npos);
  w = Iste("POST", "/hesap/parola", t, "csrf=" + c + "&mevcut=cok-gizli-parola&yeni=123456789012&yeni2=123456789012");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Parolanız değiştirildi."), std::string::npos);
  EXPECT_EQ(Iste("GET", "/hesap", diger).Baslik("Location"), "/giris");
  EXPECT_EQ(Iste("GET", "/hesap", t).DurumKodu(), 200);

  w = Iste("POST", "/hesap/ad", t, "csrf=" + c + "&mevcut=123456789012&ad=+Yonetici+");
  EXPECT_NE(w.govde.find("Yeni kullanıcı adı eskisiyle aynı."), std::string::npos);
  w = Iste("POST", "/hesap/ad", t, "csrf=" + c + "&mevcut=yanlis&ad=ab");
  EXPECT_NE(w.govde.find("Parola yanlış."), std::string::npos);
  w = Iste("POST", "/hesap/ad", t, "csrf=" + c + "&mevcut=123456789012&ad=ab");
  EXPECT_NE(w.govde.find("3-32 karakter."), std::string::npos);
  w = Iste("POST", "/hesap/ad", t, "csrf=" + c + "&mevcut=123456789012&ad=yeni-ad");
  EXPECT_NE(w.govde.find("Kullanıcı adınız yeni-ad oldu."), std::string::npos);

  // The second-factor change needs a pending secret first.
  w = Iste("GET", "/hesap/2fa", t);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Önce parolanızla yeniden kurulumu başlatın."), std::string::npos);
  w = Iste("POST", "/hesap/2fa", t, "csrf=" + c + "&mevcut=123456789012");
  EXPECT_EQ(w.Baslik("Location"), "/hesap/2fa");
  w = Iste("GET", "/hesap/2fa", t);
  EXPECT_NE(w.govde.find("QR okutamıyorum"), std::string::npos);
  w = Iste("POST", "/hesap/2fa/onay", t, "csrf=" + c + "&kod=000000");
  EXPECT_EQ(w.DurumKodu(), 400);
  w = Iste("POST", "/hesap/2fa/iptal", t, "csrf=" + c);
  EXPECT_NE(w.govde.find("Vazgeçildi; eski doğrulama geçerli."), std::string::npos);
  EXPECT_EQ(w.govde.find("Yarım kalan kuruluma devam edin."), std::string::npos);
}

TEST(PublicIP, OzelAdresler) {
  for (auto [ip, ozel] : std::vector<std::pair<std::string, bool>>{{"10.1.2.3", true}, {"172.16.0.1", true},
                                                                    {"172.32.0.1", false}, {"192.168.1.1", true},
                                                                    {"127.0.0.1", true}, {"203.0.113.5", false},
                                                                    {"::1", true}, {"bozuk", true}})
    EXPECT_EQ(OzelIPv4(ip), ozel) << ip;
}

}  // namespace
}  // namespace web
