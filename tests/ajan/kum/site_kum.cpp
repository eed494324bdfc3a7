// Site creation, settings and deletion through the real agent on its socket,
// against real nginx, PHP-FPM and MariaDB inside the sandbox.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "ajan/ajan.h"
#include "ajan/cron.h"
#include "ajan/site.h"
#include "ajanproto/kayitlar.h"

namespace {

namespace fs = std::filesystem;
using kumtest::AjanSureci;
using kumtest::Calistir;
using kumtest::Cevap;
using kumtest::OrtakAjan;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Yaz(const std::string& yol, const std::string& icerik, mode_t mod) {
  fs::create_directories(fs::path(yol).parent_path());
  std::ofstream(yol, std::ios::binary) << icerik;
  ::chmod(yol.c_str(), mod);
}

bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}

struct Bilgi {
  mode_t mod = 0;
  std::string sahip, grup;
};
Bilgi Durum(const std::string& yol) {
  struct stat st{};
  Bilgi b;
  if (::lstat(yol.c_str(), &st) != 0) return b;
  b.mod = st.st_mode & 07777;
  if (passwd* pw = ::getpwuid(st.st_uid)) b.sahip = pw->pw_name;
  if (group* gr = ::getgrgid(st.st_gid)) b.grup = gr->gr_name;
  return b;
}

bool KullaniciVar(const std::string& ad) { return ::getpwnam(ad.c_str()) != nullptr; }

// The stand-ins' call log, from a mark on.
struct CagriGunlugu {
  size_t bas = Oku(std::getenv("KUM_SYSTEMCTL_LOG")).size();
  std::string Sonra() const { return Oku(std::getenv("KUM_SYSTEMCTL_LOG")).substr(bas); }
};

// Every file a site's settings write, with its bytes.
std::map<std::string, std::string> Dosyalar(int64_t id, const std::string& domain) {
  std::string n = std::to_string(id);
  std::map<std::string, std::string> r;
  for (const std::string& p :
       {"/etc/norvik-php/site" + n + ".conf", "/etc/systemd/system/norvik-php-site" + n + ".service",
        "/etc/systemd/system/norvik-site" + n + ".slice", "/etc/nginx/panel/sites/" + domain + ".conf",
        std::string("/etc/systemd/system/norvik.slice"), "/etc/systemd/system/norvik-app-site" + n + ".service",
        "/etc/norvik-app/site" + n + ".sh", "/etc/norvik-app/site" + n + ".env"})
    if (Var(p)) r[p] = Oku(p);
  return r;
}

// A GET of a path on the sandbox's nginx with the site's name as host.
metin::KomutSonucu Getir(const std::string& host, const std::string& yol = "/") {
  std::string port = std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80";
  return Calistir({"curl", "-sS", "--max-time", "10", "-H", "Host: " + host, "http://127.0.0.1:" + port + yol});
}

class SiteKum : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }

  static ajanproto::Request Istek(const std::string& komut, int64_t id, const std::string& domain) {
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = id;
    r.Domain = domain;
    return r;
  }
  static ajanproto::CallSonucu Ekle(int64_t id, const std::string& domain, const AjanSureci& a = OrtakAjan()) {
    auto r = Istek("site_ekle", id, domain);
    r.PHP = "8.2";
    return a.Cagir(r);
  }
  static ajanproto::CallSonucu Ayarla(int64_t id, const std::string& domain, const ajanproto::SiteAyar& ayar,
                                      const AjanSureci& a = OrtakAjan()) {
    auto r = Istek("site_ayarla", id, domain);
    r.Ayar = ayar;
    return a.Cagir(r);
  }
  static ajanproto::SiteAyar Varsayilan() {
    ajanproto::SiteAyar a;
    a.PHP = "8.2";
    a.Bellek = 256;
    a.Yukleme = 64;
    a.Sure = 120;
    a.InputVars = 3000;
    a.Kaynak = {1024, 100, 256, 10};
    return a;
  }
  static bool Aktif(const std::string& unit) { return Calistir({"systemctl", "is-active", "--quiet", unit}).Basarili(); }
};

TEST_F(SiteKum, EkleKurarDogrularVeSunar) {
  const int64_t id = 301;
  const std::string d = "kum-bir.example", u = "site301", kok = "/srv/sites/" + d;
  auto c = Ekle(id, d);
  ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();

  ASSERT_TRUE(KullaniciVar(u));
  struct Beklenen {
    std::string yol;
    mode_t mod;
    std::string sahip, grup;
  };
  for (const auto& b : {Beklenen{kok, 0755, "root", "root"}, Beklenen{kok + "/public", 02750, u, "www-data"},
                        Beklenen{kok + "/logs", 0750, u, u}, Beklenen{kok + "/tmp", 0700, u, u},
                        Beklenen{kok + "/public/index.php", 0640, u, "www-data"}}) {
    Bilgi g = Durum(b.yol);
    EXPECT_EQ(g.mod, b.mod) << b.yol;
    EXPECT_EQ(g.sahip, b.sahip) << b.yol;
    EXPECT_EQ(g.grup, b.grup) << b.yol;
  }
  for (const std::string& p : {"/etc/norvik-php/site301.conf", "/etc/systemd/system/norvik-php-site301.service",
                               "/etc/systemd/system/norvik-site301.slice", "/etc/systemd/system/norvik.slice",
                               "/etc/nginx/panel/sites/kum-bir.example.conf"}) {
    Bilgi g = Durum(p);
    EXPECT_EQ(g.mod, 0644u) << p;
    EXPECT_EQ(g.sahip, "root") << p;
    std::string icerik = Oku(p);
    EXPECT_NE(icerik.substr(0, icerik.find('\n')).find("NORVIKANT Panel tarafından üretilir"), std::string::npos)
        << p;
  }
  EXPECT_FALSE(Var("/etc/systemd/system/norvik-app-site301.service"));

  auto nginx = Calistir({"nginx", "-t"});
  EXPECT_TRUE(nginx.Basarili()) << nginx.hata_cikti;
  auto fpm = Calistir({"php-fpm8.2", "-t", "--fpm-config", "/etc/norvik-php/site301.conf"});
  EXPECT_TRUE(fpm.Basarili()) << fpm.cikti << fpm.hata_cikti;
  auto dogrula = Calistir({"systemd-analyze", "verify", "/etc/systemd/system/norvik-php-site301.service",
                           "/etc/systemd/system/norvik-site301.slice", "/etc/systemd/system/norvik.slice"});
  EXPECT_TRUE(dogrula.Basarili()) << dogrula.cikti << dogrula.hata_cikti;
  // The application unit as it would be written for this site (no runtime
  // is installed in the sandbox, so it is rendered here and checked alone).
  for (const auto& uyg : {ajanproto::Uygulama{"20", "", "npm start", "public", {}},
                          ajanproto::Uygulama{"", "3.11", "gunicorn app:app", "public/api", {}}}) {
    ajan::Ajan a(80, 443);
    auto ayar = ajan::varsayilanAyar("8.2");
    ayar.Uygulama = uyg;
    auto v = ajan::makeSiteVars(a, id, d, ayar, {});
    Yaz("/etc/norvik-app/site301.sh", ajan::appWrapper(v), 0755);
    Yaz("/run/kum-uygulama/norvik-app-site301.service", ajan::renderSite("app.service.tmpl", v), 0644);
    auto app = Calistir({"systemd-analyze", "verify", "/run/kum-uygulama/norvik-app-site301.service"});
    EXPECT_TRUE(app.Basarili()) << app.cikti << app.hata_cikti;
  }
  fs::remove("/etc/norvik-app/site301.sh");

  ASSERT_TRUE(Aktif("norvik-php-site301.service"));
  auto sayfa = Getir(d);
  ASSERT_TRUE(sayfa.Basarili()) << sayfa.hata_cikti;
  EXPECT_NE(sayfa.cikti.find("<h1>kum-bir.example hazır</h1>"), std::string::npos) << sayfa.cikti;
  EXPECT_NE(sayfa.cikti.find("Site kullanıcısı: <b>site301</b>"), std::string::npos) << sayfa.cikti;
  EXPECT_NE(sayfa.cikti.find("PHP sürümü: <b>8.2."), std::string::npos) << sayfa.cikti;
  // The www name is served by the same server block.
  EXPECT_NE(Getir("www." + d).cikti.find("hazır"), std::string::npos);
  // Hidden files are refused.
  Yaz(kok + "/public/.env", "GIZLI=1\n", 0644);
  EXPECT_EQ(Getir(d, "/.env").cikti.find("GIZLI"), std::string::npos);
}

TEST_F(SiteKum, RefusalsChangeNothing) {
  const std::string d = "kum-ret.example";
  struct Durum {
    int64_t id;
    std::string domain, php, mesaj;
  };
  Yaz("/etc/nginx/panel/sites/kum-yalniz-nginx.example.conf", "# boş\n", 0644);
  for (const auto& t : {Durum{0, d, "8.2", "geçersiz site bilgisi"}, Durum{302, "Kum.example", "8.2", "geçersiz site bilgisi"},
                        Durum{302, d, "8.2 ", "PHP 8.2  bu sunucuda kurulu değil"},
                        Durum{302, d, "7.4", "PHP 7.4 bu sunucuda kurulu değil"},
                        Durum{302, "kum-yalniz-nginx.example", "8.2", "bu domain için sunucuda zaten dosyalar var"}}) {
    auto r = Istek("site_ekle", t.id, t.domain);
    r.PHP = t.php;
    auto c = OrtakAjan().Cagir(r);
    EXPECT_EQ(Cevap(c), t.mesaj);
  }
  EXPECT_FALSE(KullaniciVar("site302"));
  EXPECT_FALSE(Var("/srv/sites/kum-yalniz-nginx.example"));
  fs::remove("/etc/nginx/panel/sites/kum-yalniz-nginx.example.conf");

  // An existing user of that number.
  ASSERT_TRUE(Calistir({"useradd", "-M", "-s", "/usr/sbin/nologin", "site303"}).Basarili());
  EXPECT_EQ(Cevap(Ekle(303, "kum-uc.example")), "site303 kullanıcısı zaten var");
  EXPECT_FALSE(Var("/srv/sites/kum-uc.example"));
  Calistir({"userdel", "site303"});
}

TEST_F(SiteKum, BrokenServerBlockBesideUndoesCreation) {
  const std::string bozuk = "/etc/nginx/panel/sites/kum-bozuk.example.conf";
  Yaz(bozuk, "server { listen 1; bozuk_yonerge; }\n", 0644);
  auto c = Ekle(304, "kum-dort.example");
  fs::remove(bozuk);
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(c.hata->rfind("Nginx ayarı hatalı: nginx -t: exit status 1: ", 0), 0u) << *c.hata;
  EXPECT_FALSE(KullaniciVar("site304"));
  EXPECT_FALSE(::getgrnam("site304"));
  for (const std::string& p : {"/srv/sites/kum-dort.example", "/etc/nginx/panel/sites/kum-dort.example.conf",
                               "/etc/norvik-php/site304.conf", "/etc/systemd/system/norvik-php-site304.service",
                               "/etc/systemd/system/norvik-site304.slice"})
    EXPECT_FALSE(Var(p)) << p;
  EXPECT_FALSE(Aktif("norvik-php-site304.service"));
  // Nothing blocks a second try.
  auto ikinci = Ekle(304, "kum-dort.example");
  EXPECT_FALSE(ikinci.hata) << Cevap(ikinci);
  EXPECT_TRUE(Calistir({"nginx", "-t"}).Basarili());
}

TEST_F(SiteKum, UnchangedRecordWritesAndRestartsNothing) {
  const int64_t id = 305;
  const std::string d = "kum-bes.example";
  ASSERT_FALSE(Ekle(id, d).hata);
  auto once = Dosyalar(id, d);
  struct stat st0{};
  ::stat("/etc/norvik-php/site305.conf", &st0);

  CagriGunlugu g;
  auto c = Ayarla(id, d, Varsayilan());
  ASSERT_FALSE(c.hata) << *c.hata;
  EXPECT_EQ(g.Sonra(), "systemctl is-active --quiet norvik-php-site305.service\n");
  EXPECT_EQ(Dosyalar(id, d), once);
  struct stat st1{};
  ::stat("/etc/norvik-php/site305.conf", &st1);
  EXPECT_EQ(st0.st_ino, st1.st_ino);

  // A stopped service is brought up although no file differs.
  ASSERT_TRUE(Calistir({"systemctl", "stop", "norvik-php-site305.service"}).Basarili());
  CagriGunlugu g2;
  ASSERT_FALSE(Ayarla(id, d, Varsayilan()).hata);
  EXPECT_NE(g2.Sonra().find("systemctl restart norvik-php-site305.service\n"), std::string::npos) << g2.Sonra();
  EXPECT_TRUE(Aktif("norvik-php-site305.service"));
}

TEST_F(SiteKum, ChangedLimitRewritesPoolAndRestartsPHP) {
  const int64_t id = 306;
  const std::string d = "kum-alti.example", kok = "/srv/sites/" + d;
  ASSERT_FALSE(Ekle(id, d).hata);
  passwd* pw = ::getpwnam("site306");
  ASSERT_NE(pw, nullptr);
  Yaz(kok + "/public/limit.php", "<?php echo ini_get('memory_limit');\n", 0644);
  ASSERT_EQ(::chown((kok + "/public/limit.php").c_str(), pw->pw_uid, pw->pw_gid), 0);
  EXPECT_EQ(Getir(d, "/limit.php").cikti, "256M");

  auto ayar = Varsayilan();
  ayar.Bellek = 512;
  CagriGunlugu g;
  auto c = Ayarla(id, d, ayar);
  ASSERT_FALSE(c.hata) << *c.hata;
  std::string cagrilar = g.Sonra();
  EXPECT_NE(cagrilar.find("systemctl reload norvik-php-site306.service\n"), std::string::npos) << cagrilar;
  EXPECT_NE(cagrilar.find("systemctl reload nginx\n"), std::string::npos) << cagrilar;
  EXPECT_NE(Oku("/etc/norvik-php/site306.conf").find("php_admin_value[memory_limit] = 512M\n"), std::string::npos);
  std::string yeni;
  for (int i = 0; i < 50 && yeni != "512M"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    yeni = Getir(d, "/limit.php").cikti;
  }
  EXPECT_EQ(yeni, "512M");

  // A changed unit file (another PHP version is not installed here, so a
  // changed slice limit does not touch the unit): restart happens only when
  // the unit itself changes; the slice file is rewritten.
  ayar.Kaynak.CPU = 150;
  ASSERT_FALSE(Ayarla(id, d, ayar).hata);
  EXPECT_NE(Oku("/etc/systemd/system/norvik-site306.slice").find("\nCPUQuota=150%\n"), std::string::npos);

  // A subdomain gets its folder with a first page and its own server.
  ayar.AltAlanlar = {"api"};
  auto alt = Ayarla(id, d, ayar);
  ASSERT_FALSE(alt.hata) << *alt.hata;
  Bilgi b = Durum(kok + "/public/api");
  EXPECT_EQ(b.mod, 02750u);
  EXPECT_EQ(b.sahip, "site306");
  EXPECT_EQ(b.grup, "www-data");
  Bilgi f = Durum(kok + "/public/api/index.html");
  EXPECT_EQ(f.mod, 0640u);
  EXPECT_EQ(f.sahip, "site306");
  EXPECT_NE(Getir("api." + d).cikti.find("api.kum-alti.example hazır. Dosyalarınızı public/api klasörüne yükleyin."),
            std::string::npos);
  // A label whose path is a file is refused before anything is written.
  Yaz(kok + "/public/dosya", "x", 0644);
  auto once = Dosyalar(id, d);
  ayar.AltAlanlar = {"api", "dosya"};
  EXPECT_EQ(Cevap(Ayarla(id, d, ayar)), "public/dosya bir klasör değil; alt alan adı için klasör gerekli");
  EXPECT_EQ(Dosyalar(id, d), once);
}

// An agent whose php-fpm refuses every settings test.
struct BozukPHPAjan {
  BozukPHPAjan() {
    Yaz("/run/kum-sahte/bin/php-fpm8.2",
        "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -t ] && { echo 'ERROR: sahte ayar hatasi' >&2; exit 78; }; done\n"
        "exec /usr/sbin/php-fpm8.2 \"$@\"\n",
        0755);
    ajan = std::make_unique<AjanSureci>("/run/norvik-ajan/bozuk-php.sock",
                                         std::map<std::string, std::string>{
                                             {"PATH", "/run/kum-sahte/bin:" + std::string(std::getenv("PATH"))}});
  }
  std::unique_ptr<AjanSureci> ajan;
};

TEST_F(SiteKum, FailedPHPTestLeavesEveryFileAndTheApplicationAsBefore) {
  const int64_t id = 307;
  const std::string d = "kum-yedi.example";
  ASSERT_FALSE(Ekle(id, d).hata);
  // The site had an application before: its three files and a running unit.
  Yaz("/etc/systemd/system/norvik-app-site307.service",
      "[Unit]\nDescription=eski uygulama\n\n[Service]\nExecStart=/etc/norvik-app/site307.sh\n\n[Install]\n"
      "WantedBy=multi-user.target\n",
      0644);
  Yaz("/etc/norvik-app/site307.sh", "#!/bin/sh\nexec sleep 600\n", 0755);
  Yaz("/etc/norvik-app/site307.env", "GIZLI=\"1\"\n", 0600);
  ASSERT_TRUE(Calistir({"systemctl", "daemon-reload"}).Basarili());
  ASSERT_TRUE(Calistir({"systemctl", "enable", "--now", "norvik-app-site307.service"}).Basarili());
  ASSERT_TRUE(Aktif("norvik-app-site307.service"));
  auto once = Dosyalar(id, d);
  ASSERT_EQ(once.size(), 8u);

  BozukPHPAjan b;
  ASSERT_TRUE(b.ajan->Hazir()) << b.ajan->Gunluk();
  auto ayar = Varsayilan();  // no application: its files would go
  ayar.Bellek = 300;
  CagriGunlugu g;
  auto c = Ayarla(id, d, ayar, *b.ajan);
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(c.hata->rfind("PHP ayarı hatalı: php-fpm8.2 -t --fpm-config /etc/norvik-php/site307.conf: exit status 78: "
                          "ERROR: sahte ayar hatasi",
                          0),
            0u)
      << *c.hata;
  EXPECT_NE(g.Sonra().find("systemctl disable --now norvik-app-site307.service\n"), std::string::npos);
  EXPECT_EQ(Dosyalar(id, d), once);
  EXPECT_EQ(Durum("/etc/norvik-app/site307.sh").mod, 0755u);
  EXPECT_EQ(Durum("/etc/norvik-app/site307.env").mod, 0600u);
  EXPECT_EQ(Durum("/etc/systemd/system/norvik-app-site307.service").mod, 0644u);
  EXPECT_TRUE(Aktif("norvik-php-site307.service"));
  EXPECT_TRUE(Aktif("norvik-app-site307.service"));
  EXPECT_TRUE(Calistir({"systemctl", "is-enabled", "--quiet", "norvik-app-site307.service"}).Basarili());
  EXPECT_TRUE(Calistir({"nginx", "-t"}).Basarili());
  for (const auto& e : fs::directory_iterator("/etc/norvik-app")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // With the real php-fpm the same record goes through and the application goes.
  auto tamam = Ayarla(id, d, ayar);
  ASSERT_FALSE(tamam.hata) << *tamam.hata;
  EXPECT_FALSE(Var("/etc/norvik-app/site307.sh"));
  EXPECT_FALSE(Var("/etc/norvik-app/site307.env"));
  EXPECT_FALSE(Var("/etc/systemd/system/norvik-app-site307.service"));
  EXPECT_FALSE(Aktif("norvik-app-site307.service"));
}

TEST_F(SiteKum, CronFile) {
  const int64_t id = 308;
  const std::string d = "kum-sekiz.example";
  ASSERT_FALSE(Ekle(id, d).hata);
  auto r = Istek("cron_yaz", id, d);
  r.Cronlar = {{"*/5 * * * *", "php cron.php"}, {"@daily", "date +%F"}};
  ASSERT_FALSE(OrtakAjan().Cagir(r).hata);
  EXPECT_EQ(Oku("/etc/cron.d/norvik-site308"), ajan::renderCrons(id, d, r.Cronlar));
  // Another site's user reads neither the commands nor the tokens in them.
  EXPECT_EQ(Durum("/etc/cron.d/norvik-site308").mod, 0600u);
  EXPECT_EQ(Durum("/etc/cron.d/norvik-site308").sahip, "root");
  std::string once = Oku("/etc/cron.d/norvik-site308");
  r.Cronlar.assign(51, {"* * * * *", "true"});
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(r)), "en fazla 50 görev eklenebilir");
  r.Cronlar = {{"* * * * * *", "x"}};
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(r)), "zaman 5 alandan oluşmalı (dakika saat gün ay haftanın-günü), ör. */5 * * * *");
  EXPECT_EQ(Oku("/etc/cron.d/norvik-site308"), once);
  // Another site's number with this domain is refused.
  auto yabanci = Istek("cron_yaz", 399, d);
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(yabanci)), "site399 kullanıcısı bulunamadı");
  r.Cronlar.clear();
  ASSERT_FALSE(OrtakAjan().Cagir(r).hata);
  EXPECT_FALSE(Var("/etc/cron.d/norvik-site308"));
  ASSERT_FALSE(OrtakAjan().Cagir(r).hata);
}

std::vector<std::string> Silinenler(const std::string& domain) {
  std::vector<std::string> r;
  if (!fs::exists("/srv/silinen")) return r;
  for (const auto& e : fs::directory_iterator("/srv/silinen"))
    if (e.path().filename().string().rfind(domain + "-", 0) == 0) r.push_back(e.path());
  return r;
}

TEST_F(SiteKum, DeletionDumpsDatabasesAndMovesTheFolder) {
  const int64_t id = 309;
  const std::string d = "kum-dokuz.example";
  ASSERT_FALSE(Ekle(id, d).hata);
  auto db = Istek("db_ekle", id, d);
  db.DBEk = "veri";
  auto dbc = OrtakAjan().Cagir(db);
  ASSERT_FALSE(dbc.hata) << Cevap(dbc);
  ASSERT_TRUE(Calistir({"mariadb", "-e", "CREATE TABLE site309_veri.t (x INT); INSERT INTO site309_veri.t VALUES (42)"})
                  .Basarili());
  auto cron = Istek("cron_yaz", id, d);
  cron.Cronlar = {{"@hourly", "true"}};
  ASSERT_FALSE(OrtakAjan().Cagir(cron).hata);
  Yaz("/srv/sites/" + d + "/public/dosya.txt", "kalsın\n", 0644);

  auto c = OrtakAjan().Cagir(Istek("site_sil", id, d));
  ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
  auto tasinan = Silinenler(d);
  ASSERT_EQ(tasinan.size(), 1u);
  std::string ad = fs::path(tasinan[0]).filename();
  EXPECT_EQ(ad.size(), d.size() + 1 + 15) << ad;
  EXPECT_EQ(ad[d.size() + 9], '-') << ad;
  EXPECT_EQ(Oku(tasinan[0] + "/public/dosya.txt"), "kalsın\n");
  std::string dokum = Oku(tasinan[0] + "/_veritabani_yedekleri/site309_veri.sql");
  EXPECT_NE(dokum.find("42"), std::string::npos);
  EXPECT_EQ(Durum(tasinan[0] + "/_veritabani_yedekleri").mod, 0700u);
  auto dblar = Calistir({"mariadb", "--batch", "--skip-column-names", "-e", "SHOW DATABASES"});
  EXPECT_EQ(dblar.cikti.find("site309_veri"), std::string::npos);

  EXPECT_FALSE(KullaniciVar("site309"));
  EXPECT_EQ(Durum("/srv/silinen").mod, 0700u);
  for (const std::string& p : {"/srv/sites/kum-dokuz.example", "/etc/nginx/panel/sites/kum-dokuz.example.conf",
                               "/etc/norvik-php/site309.conf", "/etc/systemd/system/norvik-php-site309.service",
                               "/etc/systemd/system/norvik-site309.slice", "/etc/cron.d/norvik-site309"})
    EXPECT_FALSE(Var(p)) << p;
  EXPECT_TRUE(Var("/etc/systemd/system/norvik.slice"));  // the parent slice stays
  EXPECT_FALSE(Aktif("norvik-php-site309.service"));
  EXPECT_TRUE(Calistir({"nginx", "-t"}).Basarili());
  // A repeat finds nothing left of the site and has nothing to do.
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(Istek("site_sil", id, d))), "");
  EXPECT_EQ(Silinenler(d).size(), 1u);
}

// A site whose creation never finished can always be deleted: the agent takes
// away whatever part exists, and nothing that is not provably the site's.
TEST_F(SiteKum, UnfinishedSiteIsDeletedWhateverPartExists) {
  // Never made at all (the agent undid it after the panel stopped waiting).
  EXPECT_EQ(Cevap(OrtakAjan().Cagir(Istek("site_sil", 311, "kum-hic.example"))), "");
  EXPECT_TRUE(Silinenler("kum-hic.example").empty());

  // Stopped after the user and the folder, before the files and services.
  const std::string d = "kum-yarim.example";
  ASSERT_TRUE(Calistir({"useradd", "--home-dir", "/srv/sites/" + d, "--no-create-home", "--shell",
                        "/usr/sbin/nologin", "--user-group", "site312"})
                  .Basarili());
  fs::create_directories("/srv/sites/" + d + "/logs");
  Yaz("/etc/systemd/system/norvik-site312.slice", "[Slice]\n", 0644);
  auto c = OrtakAjan().Cagir(Istek("site_sil", 312, d));
  ASSERT_FALSE(c.hata) << *c.hata << OrtakAjan().Gunluk();
  EXPECT_FALSE(KullaniciVar("site312"));
  EXPECT_FALSE(Var("/srv/sites/" + d));
  EXPECT_FALSE(Var("/etc/systemd/system/norvik-site312.slice"));
  EXPECT_EQ(Silinenler(d).size(), 1u);

  // A folder of the domain that no user of this site number owns is not the
  // site's: refused, and left alone.
  const std::string baska = "kum-sahipsiz.example";
  fs::create_directories("/srv/sites/" + baska + "/public");
  Yaz("/srv/sites/" + baska + "/public/index.html", "kalsın\n", 0644);
  auto r = OrtakAjan().Cagir(Istek("site_sil", 313, baska));
  ASSERT_TRUE(r.hata);
  EXPECT_EQ(*r.hata, "site313 kullanıcısı bulunamadı");
  EXPECT_EQ(Oku("/srv/sites/" + baska + "/public/index.html"), "kalsın\n");
  // Nor is a user of this number whose home is another domain's folder.
  ASSERT_FALSE(Ekle(314, "kum-gercek.example").hata);
  auto y = OrtakAjan().Cagir(Istek("site_sil", 314, "kum-yanlis.example"));
  ASSERT_TRUE(y.hata);
  EXPECT_TRUE(KullaniciVar("site314"));
  EXPECT_TRUE(Var("/srv/sites/kum-gercek.example/public"));
  ASSERT_FALSE(OrtakAjan().Cagir(Istek("site_sil", 314, "kum-gercek.example")).hata);
  fs::remove_all("/srv/sites/" + baska);
}

TEST_F(SiteKum, DeletionThatCannotRemoveTheUserCanBeRepeated) {
  const int64_t id = 310;
  const std::string d = "kum-on.example";
  ASSERT_FALSE(Ekle(id, d).hata);
  // Account tools refuse while another holds the password file's lock.
  {
    std::ofstream f("/etc/passwd.lock");
    f << ::getpid();
  }
  auto c = OrtakAjan().Cagir(Istek("site_sil", id, d));
  fs::remove("/etc/passwd.lock");
  ASSERT_TRUE(c.hata);
  EXPECT_EQ(c.hata->rfind("userdel site310: exit status ", 0), 0u) << *c.hata;
  // The site is still whole as far as the check looks: user and folder.
  EXPECT_TRUE(KullaniciVar("site310"));
  EXPECT_TRUE(Var("/srv/sites/kum-on.example/public"));
  EXPECT_TRUE(Silinenler(d).empty());

  auto ikinci = OrtakAjan().Cagir(Istek("site_sil", id, d));
  ASSERT_FALSE(ikinci.hata) << *ikinci.hata;
  EXPECT_FALSE(KullaniciVar("site310"));
  EXPECT_EQ(Silinenler(d).size(), 1u);
}

// What a customer controls is everything in its own site: links, logs, cron
// lines. Site A must reach nothing of site B through them.
TEST_F(SiteKum, LinksAndLogsStayInsideTheSite) {
  const std::string a = "kum-link-a.example", b = "kum-link-b.example";
  ASSERT_FALSE(Ekle(311, a).hata);
  ASSERT_FALSE(Ekle(312, b).hata);
  ASSERT_TRUE(KullaniciVar("site311") && KullaniciVar("site312"));
  const uid_t ua = ::getpwnam("site311")->pw_uid, ub = ::getpwnam("site312")->pw_uid;
  gid_t www = ::getgrnam("www-data")->gr_gid;
  auto sahiplen = [&](const std::string& yol, uid_t u) { ASSERT_EQ(::lchown(yol.c_str(), u, www), 0) << yol; };
  const std::string pubA = "/srv/sites/" + a + "/public", pubB = "/srv/sites/" + b + "/public";
  Yaz(pubB + "/wp-config.php", "define('DB_PASSWORD', 'b-gizli-parola');\n", 0640);
  sahiplen(pubB + "/wp-config.php", ub);
  Yaz(pubA + "/kendi.txt", "a-kendi-dosyasi\n", 0640);
  sahiplen(pubA + "/kendi.txt", ua);
  // Made by A over SFTP: both links are A's.
  fs::create_symlink(pubB + "/wp-config.php", pubA + "/ozel.txt");
  sahiplen(pubA + "/ozel.txt", ua);
  fs::create_symlink("kendi.txt", pubA + "/bag.txt");
  sahiplen(pubA + "/bag.txt", ua);
  fs::create_directory_symlink(pubB, pubA + "/komsu");
  sahiplen(pubA + "/komsu", ua);

  EXPECT_EQ(Getir(a, "/ozel.txt").cikti.find("b-gizli-parola"), std::string::npos);
  EXPECT_EQ(Getir(a, "/komsu/wp-config.php").cikti.find("b-gizli-parola"), std::string::npos);
  EXPECT_EQ(Getir(a, "/bag.txt").cikti, "a-kendi-dosyasi\n");
  EXPECT_EQ(Getir(a, "/kendi.txt").cikti, "a-kendi-dosyasi\n");

  // Logs: nginx has written to them, and only root and adm read them.
  auto ayar = Varsayilan();
  ayar.AltAlanlar = {"api"};
  // A log left world-readable by an earlier release is narrowed too.
  Yaz("/var/log/nginx/" + a + ".error.log", "", 0644);
  ASSERT_FALSE(Ayarla(311, a, ayar).hata);
  Getir("api." + a);
  for (const std::string& ad : {a, "api." + a, b})
    for (const std::string tur : {".access.log", ".error.log"}) {
      std::string yol = "/var/log/nginx/" + ad + tur;
      Bilgi g = Durum(yol);
      EXPECT_EQ(g.mod, 0640u) << yol;
      EXPECT_EQ(g.sahip, "root") << yol;
      EXPECT_EQ(g.grup, "adm") << yol;
    }
  EXPECT_NE(Oku("/var/log/nginx/" + a + ".access.log").find("GET /ozel.txt"), std::string::npos);
  // Site B's user cannot open A's log.
  auto oku = Calistir({"setpriv", "--reuid=site312", "--regid=site312", "--clear-groups", "cat",
                       "/var/log/nginx/" + a + ".access.log"});
  EXPECT_FALSE(oku.Basarili()) << oku.cikti;
}

// Debian's cron itself reads the file: every schedule form the rule accepts
// is one cron takes (a single refused line would stop every job of the file),
// a command reaches bash byte for byte, and the job runs as the site's user
// in the site's slice. Waits for cron's next minute.
TEST_F(SiteKum, RealCronRunsTheJobsAsWritten) {
  if (!Calistir({"systemctl", "is-active", "--quiet", "cron.service"}).Basarili())
    GTEST_SKIP() << "cron yok (kum.sh --cron)";
  const int64_t id = 315;
  const std::string d = "kum-cron.example", tmp = "/srv/sites/" + d + "/tmp";
  ASSERT_FALSE(Ekle(id, d).hata);
  // Quotes, backslashes before a percent sign, escapes bash must see as typed.
  const std::string metin = R"(a\%b%c\\d'e"f$g\n)";
  // The longest line the agent writes: cron still reads and runs it.
  auto uzunluk = [&](const std::string& komut) {
    std::string f = ajan::renderCrons(id, d, {{"* * * * *", komut}});
    return f.size() - f.rfind(" root ") - std::string(" root ").size() - 1;
  };
  const std::string uc = "printf tamam > ../tmp/uc; : ";
  const std::string sinirda = uc + std::string(ajan::kCronSatirKomutu - uzunluk(uc), 'x');
  ASSERT_EQ(uzunluk(sinirda), ajan::kCronSatirKomutu);
  auto r = Istek("cron_yaz", id, d);
  r.Cronlar = {
      {"0-59 0-23 1-31 1-12 0-7", R"k(printf '%s|%s|%s|%s' 'a\%b%c\\d'"'"'e"f$g\n' "$(id -un)" "$(id -Gn)" "$HOME" > ../tmp/bir)k"},
      {"*/1 * * jan-DEC/1 Sun-sat", "cat /proc/self/cgroup > ../tmp/iki"},
      {"0,15,30,45 */2 1,15 * *", "true"},
      {"@hourly", "true"},
      {"* * * * *", sinirda},
  };
  CagriGunlugu g;
  auto c = OrtakAjan().Cagir(r);
  ASSERT_FALSE(c.hata) << *c.hata;
  for (int i = 0; i < 1300 && !(Var(tmp + "/bir") && Var(tmp + "/iki") && Var(tmp + "/uc")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(Var(tmp + "/bir")) << Oku("/etc/cron.d/norvik-site315");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Root's groups are dropped with root; the job has the user's home.
  EXPECT_EQ(Oku(tmp + "/bir"), metin + "|site315|site315|/srv/sites/" + d);
  EXPECT_EQ(Durum(tmp + "/bir").sahip, "site315");
  EXPECT_EQ(Oku(tmp + "/uc"), "tamam");
  // The sandbox's systemd-run stand-in records the call; real systemd puts
  // the scope into the slice named there.
  EXPECT_NE(g.Sonra().find("systemd-run --scope --quiet --slice=norvik-site315.slice -- setpriv --reuid=site315 "
                           "--regid=site315 --init-groups -- env -i "),
            std::string::npos)
      << g.Sonra();

  // One character more than the longest line cron reads is refused, and the
  // file in place (whose jobs ran) stays.
  const std::string dosya = Oku("/etc/cron.d/norvik-site315");
  r.Cronlar = {{"* * * * *", "true"}, {"* * * * *", sinirda + "x"}};
  c = OrtakAjan().Cagir(r);
  ASSERT_TRUE(c.hata);
  EXPECT_NE(c.hata->find("2. görevin komutu cron satırına sığmıyor"), std::string::npos) << *c.hata;
  EXPECT_EQ(Oku("/etc/cron.d/norvik-site315"), dosya);

  r.Cronlar.clear();
  ASSERT_FALSE(OrtakAjan().Cagir(r).hata);
}

// A deleted site leaves nothing that a later site's user could inherit: not
// its number's uid, not a process, not a file in the shared temporary
// folders. /tmp and /dev/shm are the host's inside the sandbox, so this agent
// runs with private ones of its own (seen by the test through /proc/<pid>/root).
// The program is copied out first: a build folder under /tmp is hidden by them.
TEST_F(SiteKum, DeletedSiteLeavesNothingToTheNext) {
  AjanSureci ozel("/run/norvik-ajan/ozel-gecici.sock", {},
                  {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                   "cp \"$0\" /run/norvik-ajan/ozel-gecici-ajan && mount -t tmpfs kum-tmp /tmp && "
                   "mount -t tmpfs kum-shm /dev/shm && exec /run/norvik-ajan/ozel-gecici-ajan"});
  ASSERT_TRUE(ozel.Hazir()) << ozel.Gunluk();
  const std::string kok = "/proc/" + std::to_string(ozel.pid()) + "/root";
  const std::string d1 = "kum-eski.example", d2 = "kum-yeni.example";
  auto c = Ekle(316, d1, ozel);
  ASSERT_FALSE(c.hata) << *c.hata;
  passwd* pw = ::getpwnam("site316");
  ASSERT_NE(pw, nullptr);
  const uid_t eski = pw->pw_uid;

  // What the customer leaves behind: setuid copies of a shell, a folder, a
  // link to a file of root's, a file deep in a folder of another owner.
  auto birak = [&](const std::string& yol, mode_t mod) {
    Yaz(yol, "#!/bin/sh\n", 0600);
    ASSERT_EQ(::lchown(yol.c_str(), eski, eski), 0) << yol;
    ASSERT_EQ(::chmod(yol.c_str(), mod), 0) << yol;
  };
  birak("/var/tmp/kum-kabuk", 04755);
  birak(kok + "/tmp/kabuk", 04755);
  birak(kok + "/dev/shm/bolum", 0600);
  birak(kok + "/tmp/klasor/ic", 0644);
  ASSERT_EQ(::lchown((kok + "/tmp/klasor").c_str(), eski, eski), 0);
  fs::create_directories(kok + "/tmp/systemd-private-x/tmp/a/b");
  birak(kok + "/tmp/systemd-private-x/tmp/a/b/derin", 0644);
  Yaz("/var/tmp/kum-kok-dosyasi", "kök\n", 0644);
  fs::create_symlink("/var/tmp/kum-kok-dosyasi", kok + "/tmp/bag");
  ASSERT_EQ(::lchown((kok + "/tmp/bag").c_str(), eski, eski), 0);
  Yaz(kok + "/tmp/baskasinin", "x", 0644);
  ASSERT_EQ(::lchown((kok + "/tmp/baskasinin").c_str(), 65534, 65534), 0);
  // And a process still running as the user.
  pid_t uyuyan = ::fork();
  if (uyuyan == 0) {
    std::string u = "--reuid=" + std::to_string(eski), g = "--regid=" + std::to_string(eski);
    ::execlp("setpriv", "setpriv", u.c_str(), g.c_str(), "--clear-groups", "sleep", "600", (char*)nullptr);
    ::_exit(127);
  }
  ASSERT_GT(uyuyan, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto sil = ozel.Cagir(Istek("site_sil", 316, d1));
  ASSERT_FALSE(sil.hata) << *sil.hata << ozel.Gunluk();
  int st = 0;
  pid_t biten = 0;
  for (int i = 0; i < 100 && biten == 0; ++i) {
    biten = ::waitpid(uyuyan, &st, WNOHANG);
    if (biten == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (biten == 0) {
    ::kill(uyuyan, SIGKILL);
    ::waitpid(uyuyan, &st, 0);
  }
  EXPECT_EQ(biten, uyuyan) << "sitenin süreci silmeden sonra çalışıyordu";
  for (const std::string& p : {std::string("/var/tmp/kum-kabuk"), kok + "/tmp/kabuk", kok + "/dev/shm/bolum", kok + "/tmp/klasor",
                               kok + "/tmp/systemd-private-x/tmp/a/b/derin", kok + "/tmp/bag"})
    EXPECT_FALSE(Var(p)) << p;
  EXPECT_EQ(Oku("/var/tmp/kum-kok-dosyasi"), "kök\n");
  EXPECT_TRUE(Var(kok + "/tmp/baskasinin"));
  EXPECT_TRUE(Var(kok + "/tmp/systemd-private-x/tmp/a/b"));
  fs::remove("/var/tmp/kum-kok-dosyasi");

  // The next site (the panel gives it a new number) gets a new uid, above
  // the deleted one although that was the highest in use.
  auto yeni = Ekle(317, d2, ozel);
  ASSERT_FALSE(yeni.hata) << *yeni.hata;
  pw = ::getpwnam("site317");
  ASSERT_NE(pw, nullptr);
  EXPECT_GT(pw->pw_uid, eski);
  EXPECT_EQ(Oku(ajan::kUIDDurumu), std::to_string(pw->pw_uid) + "\n");
  Bilgi durum = Durum(ajan::kUIDDurumu);
  EXPECT_EQ(durum.mod, 0600u);
  EXPECT_EQ(durum.sahip, "root");
  EXPECT_FALSE(ozel.Cagir(Istek("site_sil", 317, d2)).hata);
}

}  // namespace
