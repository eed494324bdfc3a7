// The health report card against the sites stage's real agent and nginx:
// real sites over HTTP and HTTPS (a self-signed certificate in the agent's
// certificate folder), with and without security headers, a slow one, a
// WordPress site whose plugin the WordPress API stand-in reports as outdated,
// the security-headers fix through the agent, and a site that redirects to
// its www. name, to another host and to another local port.
#include <gtest/gtest.h>
#include <pwd.h>

#include "ajanproto/istemci.h"
#include "ajanproto/kayitlar.h"
#include "metin/json.h"
#include "metin/surec.h"
#include "web/kum/panel_sureci.h"
#include "web/saglik/mini_http.h"
#include "web/saglik/saglik.h"

namespace kumweb {
namespace {

const char* kSoket = "/run/norvik-ajan/ajan.sock";

ajanproto::CallSonucu Ekle(int64_t id, const std::string& domain) {
  ajanproto::Request q;
  q.Komut = "site_ekle";
  q.SiteID = id;
  q.Domain = domain;
  q.PHP = "8.2";
  return ajanproto::Client{kSoket, nullptr}.Call(q);
}

// A file in the site's folder, owned by the site's user as an upload would be
// (the group stays the one the folder hands down).
void Yaz(int64_t id, const std::string& domain, const std::string& yol, const std::string& icerik) {
  const fs::path kok = "/srv/sites/" + domain + "/public";
  fs::path p = "/srv/sites/" + domain + "/" + yol;
  std::vector<fs::path> yeni;
  for (fs::path d = p.parent_path(); d != kok && !fs::exists(d); d = d.parent_path()) yeni.push_back(d);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << icerik;
  passwd* pw = ::getpwnam(("site" + std::to_string(id)).c_str());
  ASSERT_NE(pw, nullptr);
  yeni.push_back(p);
  for (auto& d : yeni) {
    (void)::chown(d.c_str(), pw->pw_uid, gid_t(-1));
    fs::permissions(d, fs::is_directory(d) ? fs::perms(0750) | fs::perms::set_gid : fs::perms(0640));
  }
}

// The latest report of a site as code -> result.
std::map<std::string, web::saglikDenetim> Son(web::Server& s, int64_t id) {
  std::map<std::string, web::saglikDenetim> m;
  auto g = web::saglikGecmis(s, id, 1);
  if (!g.empty())
    for (auto& d : g.front().Denetimler) m[d.Kod] = d;
  return m;
}

std::string WPAPI(const MiniIstek& i) {
  if (i.yol == "/core/version-check/1.7/")
    return MiniHTTP::Cevap(200, {"Content-Type: application/json"}, R"({"offers":[{"current":"6.5.2"}]})");
  if (i.yontem == "POST" && i.yol == "/plugins/update-check/1.1/") {
    std::map<std::string, std::vector<std::string>> form;
    web::SorguAyristir(i.govde, form);
    auto j = metin::json::parse(form["plugins"].at(0), nullptr, false);
    metin::json c = {{"plugins", metin::json::object()}, {"translations", metin::json::array()}};
    if (j.is_object() && j["plugins"].is_object())
      for (auto& [dosya, ek] : j["plugins"].items())
        if (ek.value("Version", "") == "1.0") c["plugins"][dosya] = {{"slug", "eski"}, {"new_version", "1.4"}};
    return MiniHTTP::Cevap(200, {"Content-Type: application/json"}, c.dump());
  }
  return MiniHTTP::Cevap(404, {});
}

class Saglik : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kSoket)) GTEST_FAIL() << "the sites stage's agent is needed (" << kSoket << ")";
    dizin = fs::temp_directory_path() / ("saglik-kum-" + std::to_string(::getpid()));
    fs::create_directories(dizin);
    d = db::DB::Open((dizin / "panel.db").string());
    s = web::Server::New(*d, false, kSoket);
    ajanproto::Request q;
    q.Komut = "bilgi";
    auto b = ajanproto::Client{kSoket, nullptr}.Call(q);
    ASSERT_FALSE(b.hata) << *b.hata;
    http = b.yanit->HTTPPort;
    https = b.yanit->HTTPSPort;
  }
  void TearDown() override {
    s.reset();
    d.reset();
    fs::remove_all(dizin);
  }
  web::siteRow Satir(int64_t id, const std::string& domain) {
    d->Exec("INSERT INTO sites (id, account_id, domain, status, php_version) VALUES (?, 1, ?, 'aktif', '8.2')", id,
            domain);
    web::siteRow r;
    r.ID = id;
    r.Domain = domain;
    r.Status = "aktif";
    r.PHPVersion = "8.2";
    return r;
  }
  fs::path dizin;
  std::unique_ptr<db::DB> d;
  std::unique_ptr<web::Server> s;
  int64_t http = 0, https = 0;
};

TEST_F(Saglik, AFullRunOverRealSitesAndTheHeadersFix) {
  // The healthy site's certificate is in place before the agent writes its
  // server blocks, so they serve it over HTTPS.
  const std::string iyi = "saglik-iyi.test", yavas = "saglik-yavas.test", wp = "saglik-wp.test";
  const std::string live = "/etc/letsencrypt/live/" + iyi;
  fs::create_directories(live);
  metin::Komut k;
  k.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-days", "90", "-subj", "/CN=" + iyi, "-addext", "subjectAltName=DNS:" + iyi + ",DNS:www." + iyi,
            "-keyout", live + "/privkey.pem", "-out", live + "/cert.pem"};
  auto r = metin::Calistir(k);
  ASSERT_TRUE(r.Basarili()) << r.cikti;
  fs::copy_file(live + "/cert.pem", live + "/fullchain.pem", fs::copy_options::overwrite_existing);

  for (auto [id, ad] : {std::pair<int64_t, std::string>{9301, iyi}, {9302, yavas}, {9303, wp}}) {
    auto e = Ekle(id, ad);
    ASSERT_FALSE(e.hata) << ad << ": " << *e.hata;
  }
  Yaz(9301, iyi, "public/index.php",
      "<?php header('X-Content-Type-Options: nosniff'); header('X-Frame-Options: DENY');\n"
      "header('Referrer-Policy: no-referrer'); header('Strict-Transport-Security: max-age=600'); echo 'iyi';\n");
  Yaz(9302, yavas, "public/index.php", "<?php usleep(900000); echo 'yavaş';\n");
  Yaz(9303, wp, "public/index.php", "<?php echo 'wp';\n");
  Yaz(9303, wp, "public/wp-includes/version.php", "<?php\n$wp_version = '6.5.2';\n");
  Yaz(9303, wp, "public/wp-content/plugins/eski/eski.php", "<?php\n/*\n * Plugin Name: Eski Eklenti\n * Version: 1.0\n */\n");
  Yaz(9303, wp, "public/wp-content/plugins/yeni/yeni.php", "<?php\n/*\n * Plugin Name: Yeni Eklenti\n * Version: 2.0\n */\n");

  MiniHTTP api(WPAPI);
  s->WPAPI = "http://127.0.0.1:" + std::to_string(api.Port());
  std::vector<web::siteRow> l = {Satir(9301, iyi), Satir(9302, yavas), Satir(9303, wp)};
  // The settings record once more: the server blocks now serve the certificate.
  ASSERT_TRUE(web::applySiteAyar(*s, l[0], web::siteAyar(*s, 9301).ayar).Tamam());
  ASSERT_NE(Oku("/etc/nginx/panel/sites/" + iyi + ".conf").find("ssl_certificate"), std::string::npos);
  ASSERT_FALSE(web::saglikCalistir(*s, metin::Baglam::Sureli(std::chrono::seconds(120)), l));
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM site_health")->Int(0), 3);

  auto a = Son(*s, 9301);
  EXPECT_EQ(a["ssl"].Durum, "ok") << a["ssl"].Mesaj;
  EXPECT_EQ(a["baslik"].Durum, "ok") << a["baslik"].Mesaj;  // over https, HSTS included
  EXPECT_EQ(a["hiz"].Durum, "ok") << a["hiz"].Mesaj;
  EXPECT_EQ(a["wp"].Mesaj, "Sitede WordPress yok.");
  auto b = Son(*s, 9302);
  EXPECT_EQ(b["ssl"].Mesaj, "Sertifika yok; site https ile açılmıyor.");
  EXPECT_EQ(b["baslik"].Mesaj, "Eksik: X-Content-Type-Options, X-Frame-Options, Referrer-Policy.");
  EXPECT_EQ(b["baslik"].Durum, "hata");
  EXPECT_NE(b["hiz"].Durum, "ok") << b["hiz"].Mesaj;
  auto c = Son(*s, 9303);
  EXPECT_EQ(c["wp"].Durum, "uyari") << c["wp"].Mesaj;
  EXPECT_EQ(c["wp"].Mesaj, "1 eklentinin güncellemesi var: Eski Eklenti 1.0 → 1.4.");

  // The page offers the headers fix; pressing it switches the panel's
  // headers on through the agent, checks again and the check passes.
  auth::User u;
  u.ID = 1;
  u.AccountID = 1;
  auth::Session se;
  se.CSRF = "belirtec";
  web::Yanit w;
  web::renderSaglik(*s, w, se, u, l[1], "", "");
  EXPECT_NE(w.govde.find("Başlıkları ekle"), std::string::npos);
  web::Yanit w2;
  web::Istek q;
  q.yontem = "POST";
  q.uzak = "127.0.0.1:5000";
  web::guvenlikBasliklari(*s, w2, q, se, u, l[1]);
  EXPECT_EQ(w2.DurumKodu(), 303) << w2.govde;
  EXPECT_NE(Oku("/etc/nginx/panel/sites/" + yavas + ".conf").find("X-Frame-Options"), std::string::npos);
  auto b2 = Son(*s, 9302);
  EXPECT_EQ(b2["baslik"].Durum, "ok") << b2["baslik"].Mesaj;
  EXPECT_EQ(d->QueryRow("SELECT COUNT(*) FROM site_health WHERE site_id = 9302")->Int(0), 2);
}

TEST_F(Saglik, RedirectsOnlyWithinTheSiteAndItsPorts) {
  const std::string yon = "saglik-yon.test";
  auto e = Ekle(9304, yon);
  ASSERT_FALSE(e.hata) << *e.hata;
  // The page sends the www. name on (that name answers plainly), everything
  // else to the address in hedef.txt.
  Yaz(9304, yon, "public/index.php",
      "<?php if (str_starts_with($_SERVER['HTTP_HOST'], 'www.')) { header('Referrer-Policy: no-referrer'); echo 'son'; "
      "exit; }\nheader('Location: ' . trim(file_get_contents(__DIR__ . '/hedef.txt')), true, 301);\n");
  MiniHTTP dikilen([](const MiniIstek&) { return MiniHTTP::Cevap(200, {}, "başka servis"); });
  web::saglikIstemci c;
  c.Domain = yon;
  c.HTTPPort = http;
  c.HTTPSPort = https;
  const std::string bas = "http://" + yon + ":" + std::to_string(http) + "/";

  Yaz(9304, yon, "public/hedef.txt", "http://www." + yon + ":" + std::to_string(http) + "/");
  auto www = c.Getir(metin::Baglam(), bas);
  ASSERT_FALSE(www.Hata) << www.Hata->Metin;
  EXPECT_EQ(www.Durum, 200);
  EXPECT_EQ(www.Baslik("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(www.Adresler.size(), 2u);

  for (std::string hedef : {"http://baska-bir-site.test:" + std::to_string(http) + "/",
                            "http://" + yon + ":" + std::to_string(dikilen.Port()) + "/",
                            "http://127.0.0.1:" + std::to_string(dikilen.Port()) + "/"}) {
    Yaz(9304, yon, "public/hedef.txt", hedef);
    auto r = c.Getir(metin::Baglam(), bas);
    ASSERT_FALSE(r.Hata) << hedef << ": " << r.Hata->Metin;
    EXPECT_EQ(r.Durum, 301) << hedef;
    EXPECT_EQ(r.Adresler.size(), 1u) << hedef;
    // The check judges the redirect itself: a quick answer without headers.
    EXPECT_EQ(web::hizDenetim(r.Durum, r.Ms).Durum, "ok") << hedef;
    EXPECT_EQ(web::baslikDenetim(r, false).Durum, "hata") << hedef;
  }
  EXPECT_EQ(dikilen.Baglanti(), 0);
}

}  // namespace
}  // namespace kumweb
