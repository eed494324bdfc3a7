// The time machine through the real agent on its socket inside the sandbox:
// real restic (a local repository), MariaDB, PHP-FPM and nginx; the preview
// job runs as the transient unit norvik-zaman under the sandbox's service
// manager. A small loopback stand-in answers the panel's session check.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "ajan/yedek/zaman.h"
#include "ajanproto/kayitlar.h"
#include "metin/json.h"

namespace {

namespace fs = std::filesystem;
using kumtest::AjanSureci;
using kumtest::Calistir;
using kumtest::SiteEkle;
using kumtest::Cevap;

const int64_t kID = 5;
const std::string kDomain = "yedek-bes.example";
const std::string kKok = "/srv/sites/" + kDomain;
const int64_t kBID = 6;
const std::string kBDomain = "zaman-alti.example";
const std::string kDurum = "/var/lib/norvik-yedek";
const std::string kYetkiPort = "47391";
const std::string kPanel = "http://127.0.0.1:47380";

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Yaz(const std::string& yol, const std::string& icerik, mode_t mod = 0644) {
  fs::create_directories(fs::path(yol).parent_path());
  std::ofstream(yol, std::ios::binary | std::ios::trunc) << icerik;
  ::chmod(yol.c_str(), mod);
}

bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}

metin::KomutSonucu Bash(const std::string& betik) { return Calistir({"bash", "-c", betik}); }

std::string SQL(const std::string& sql) {
  auto s = Calistir({"mariadb", "--batch", "--skip-column-names"}, sql);
  EXPECT_TRUE(s.Basarili()) << sql << "\n" << s.hata_cikti;
  return s.cikti;
}

std::string Dokum(const std::string& db) {
  auto s = Calistir({"mariadb-dump", "--skip-dump-date", "--routines", "--triggers", db});
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  return s.cikti;
}

std::string Liste(const std::string& klasor) {
  auto s = Bash("cd '" + klasor +
                "' && LC_ALL=C find . -printf '%p %y %m %u:%g %s %l\\n' | LC_ALL=C sort && "
                "LC_ALL=C find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum");
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  return s.cikti;
}

metin::KomutSonucu Restic(std::vector<std::string> args) {
  args.insert(args.begin(), "restic");
  metin::Komut k;
  k.argv = args;
  k.ortam = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                     "RESTIC_CACHE_DIR=/var/cache/restic", "RESTIC_REPOSITORY=/srv/zaman-depo",
                                     "RESTIC_PASSWORD=depo-parolasi"};
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}

// A snapshot of the given paths tagged as the domain's; its full identifier.
std::string ElleYedek(const std::string& domain, std::vector<std::string> yollar) {
  std::vector<std::string> args = {"backup", "--json", "--tag", "site:" + domain};
  args.insert(args.end(), yollar.begin(), yollar.end());
  auto s = Restic(args);
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  std::string id;
  std::istringstream ss(s.cikti);
  for (std::string l; std::getline(ss, l);)
    if (l.find("\"summary\"") != std::string::npos) id = metin::json::parse(l).value("snapshot_id", "");
  // restic's summary carries the short identifier: the list gives the full one.
  auto l = Restic({"snapshots", "--json", id});
  EXPECT_TRUE(l.Basarili()) << l.hata_cikti;
  auto j = metin::json::parse(l.cikti);
  EXPECT_EQ(j.size(), 1u) << l.cikti;
  return j.empty() ? "" : j[0].value("id", "");
}

std::string Birim(const std::string& u) {
  auto s = Calistir({"systemctl", "show", "-p", "ActiveState", "--value", u});
  std::string v = s.cikti;
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}
bool Suruyor(const std::string& u) {
  auto h = Birim(u);
  return h == "active" || h == "activating" || h == "deactivating";
}
template <class F>
bool Kadar(F kosul, int saniye = 60) {
  for (int i = 0; i < saniye * 10; ++i) {
    if (kosul()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return kosul();
}

struct Yanit {
  int kod = 0;
  std::string govde, konum;
};
// One request to the preview with curl; the status, body and Location.
// `ek` are further curl arguments (name resolution, trusted certificate).
Yanit Getir(const std::string& adres, const std::string& cerez = "", const std::vector<std::string>& ek = {}) {
  std::vector<std::string> a = {"curl", "-sS", "--max-time", "20", "-o", "/dev/stdout", "-w",
                                "\n%{http_code} %{redirect_url}", adres};
  if (!cerez.empty()) a.insert(a.end() - 1, {"-H", "Cookie: " + cerez});
  a.insert(a.end() - 1, ek.begin(), ek.end());
  auto s = Calistir(a);
  Yanit y;
  auto son = s.cikti.rfind('\n');
  if (son == std::string::npos) return y;
  y.govde = s.cikti.substr(0, son);
  std::istringstream ss(s.cikti.substr(son + 1));
  ss >> y.kod >> y.konum;
  return y;
}

// The panel's session check as nginx's sub-request meets it: 204 for the
// signed-in browser's cookie, 401 otherwise. Stopped by its PID.
class YetkiSunucu {
 public:
  YetkiSunucu() {
    Yaz("/run/kum/zaman-yetki.py",
        "import http.server, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        c = self.headers.get('Cookie') or ''\n"
        "        ok = self.path == '/pma-yetki' and 'panel_oturum=iyi' in c.replace(' ', '').split(';')\n"
        "        self.send_response(204 if ok else 401)\n"
        "        self.end_headers()\n"
        "    def log_message(self, *a):\n"
        "        pass\n"
        "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n");
    pid_ = ::fork();
    if (pid_ == 0) {
      int n = ::open("/dev/null", O_RDWR);
      ::dup2(n, 0);
      ::dup2(n, 1);
      ::execl("/usr/bin/python3", "python3", "/run/kum/zaman-yetki.py", kYetkiPort.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    Kadar([] { return Calistir({"curl", "-s", "http://127.0.0.1:" + kYetkiPort + "/"}).Basarili(); }, 10);
  }
  ~YetkiSunucu() {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }

 private:
  pid_t pid_ = -1;
};

class ZamanKum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!KumIcinde()) return;
    // One repository and one set of snapshots for the whole suite.
    std::error_code ec;
    fs::remove_all("/srv/zaman-depo", ec);
    Yaz("/etc/norvik-yedek/restic.env",
        "RESTIC_REPOSITORY=/srv/zaman-depo\nRESTIC_PASSWORD=\"depo-parolasi\"\n", 0600);
    ASSERT_TRUE(Restic({"init"}).Basarili());
    Yaz("/etc/norvik-panel/panel.env", "PANEL_LISTEN=0.0.0.0:9\nPANEL_LISTEN=127.0.0.1:" + kYetkiPort + "\n");
    AjanSureci a("/run/norvik-ajan/zaman-kur.sock");
    SiteKur(a, kID, kDomain, true);
    SiteKur(a, kBID, kBDomain, false);
    // Site A: a page with a row, the cookies PHP sees, its WordPress settings.
    auto s = Bash("set -e; cd " + kKok + "/public; find . -mindepth 1 -delete; "
                  "printf '%s' \"<?php define('DB_NAME', 'site5_wp'); define('DB_USER', 'site5_wp'); "
                  "define('DB_PASSWORD', '" + parola_ + "'); define('DB_HOST', 'localhost');\" > wp-config.php; "
                  "printf '%s' '<?php require __DIR__.\"/wp-config.php\"; $m = new mysqli(DB_HOST, DB_USER, DB_PASSWORD, DB_NAME); "
                  "echo \"eski sayfa: \", $m->query(\"SELECT baslik FROM yazilar WHERE id = 1\")->fetch_row()[0], \"\\n\";' > index.php; "
                  "printf '%s' '<?php $a = array_keys($_COOKIE); sort($a); echo implode(\",\", $a), \"|\", $_SERVER[\"HTTP_COOKIE\"] ?? \"\";' > cookie.php; "
                  "mkdir -p alt; printf '%s' \"<?php // site5_wp\" > alt/config.php; "
                  "chown -R -h site5:www-data .; chmod 2750 .");
    ASSERT_TRUE(s.Basarili()) << s.hata_cikti;
    SQL("DROP DATABASE IF EXISTS site5_wp; CREATE DATABASE site5_wp; USE site5_wp;"
        "CREATE TABLE yazilar (id INT PRIMARY KEY, baslik VARCHAR(100));"
        "INSERT INTO yazilar VALUES (1, 'eski satır');");
    // The snapshot as a backup run leaves it: public and the site's dumps.
    std::string dokum = kDurum + "/dokum/" + kDomain;
    fs::create_directories(dokum);
    Yaz(dokum + "/wp.sql", Dokum("site5_wp"), 0600);
    Yaz(dokum + "/Kotu.sql", "CREATE TABLE x (a INT);\n", 0600);
    idA_ = ElleYedek(kDomain, {kKok + "/public", dokum});
    fs::remove_all(kDurum + "/dokum", ec);
    // A snapshot with dumps only, and one of site B.
    fs::create_directories(dokum);
    Yaz(dokum + "/wp.sql", "", 0600);
    idDosyasiz_ = ElleYedek(kDomain, {dokum});
    fs::remove_all(kDurum + "/dokum", ec);
    Yaz("/srv/sites/" + kBDomain + "/public/index.php", "<?php echo 'B sitesi';");
    Bash("chown -R site6:www-data /srv/sites/" + kBDomain + "/public");
    idB_ = ElleYedek(kBDomain, {"/srv/sites/" + kBDomain + "/public"});
    // The live site moves on.
    Yaz(kKok + "/public/index.php", "<?php echo 'yeni sayfa';");
    Bash("chown site5:www-data " + kKok + "/public/index.php");
    SQL("UPDATE site5_wp.yazilar SET baslik = 'yeni satır' WHERE id = 1;");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all("/etc/norvik-yedek", ec);
    fs::remove_all("/srv/zaman-depo", ec);
    fs::remove("/etc/norvik-panel/panel.env", ec);
  }
  static void SiteKur(AjanSureci& a, int64_t id, const std::string& domain, bool db) {
    if (!Var("/srv/sites/" + domain + "/public")) ASSERT_EQ(SiteEkle(a, id, domain), "") << a.Gunluk();
    if (!db) return;
    // The database and its users made anew, so that the suite knows the password.
    SQL("DROP DATABASE IF EXISTS site5_wp; DROP USER IF EXISTS 'site5_wp'@'localhost';"
        "DROP USER IF EXISTS 'site5_wp'@'127.0.0.1';");
    ajanproto::Request r;
    r.Komut = "db_ekle";
    r.SiteID = id;
    r.Domain = domain;
    r.DBEk = "wp";
    auto c = a.Cagir(r);
    ASSERT_FALSE(c.hata) << Cevap(c);
    parola_ = c.yanit->Parola;
  }

  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_EQ(idA_.size(), 64u);
    ajan_ = std::make_unique<AjanSureci>("/run/norvik-ajan/zaman-" + std::to_string(::getpid()) + ".sock");
    ASSERT_TRUE(ajan_->Hazir()) << ajan_->Gunluk();
  }
  void TearDown() override {
    if (ajan_ && HasFailure()) {
      std::cerr << "--- ajan günlüğü\n" << ajan_->Gunluk();
      std::cerr << "--- zaman birimi\n" << Oku(std::string(std::getenv("KUM_SYSTEMD")) + "/gunluk/norvik-zaman.service.log");
      std::cerr << "--- zaman.json\n" << Oku(kDurum + "/zaman.json");
    }
    if (ajan_ && Suruyor("norvik-zaman.service")) ajan_->Cagir("zaman_kapat");
    ajan_.reset();
  }

  ajanproto::CallSonucu Ac(const std::string& id, int64_t site = kID, const std::string& domain = kDomain,
                          const std::string& php = "8.2", const std::string& ad = kPanel) const {
    ajanproto::Request r;
    r.Komut = "zaman_ac";
    r.SiteID = site;
    r.Domain = domain;
    r.PHP = php;
    r.YedekID = id;
    r.Ad = ad;
    return ajan_->Cagir(r);
  }
  ajanproto::ZamanDurum Durum() const {
    auto c = ajan_->Cagir("zaman_durum");
    EXPECT_FALSE(c.hata) << Cevap(c);
    return c.yanit && c.yanit->Zaman ? *c.yanit->Zaman : ajanproto::ZamanDurum{};
  }
  // Waits until the preview is ready or the job has failed. An ended job
  // alone is not enough: a loaded sandbox's service manager may call the
  // unit inactive for a moment just after its start.
  ajanproto::ZamanDurum Bekle() const {
    ajanproto::ZamanDurum d;
    Kadar([&] {
      d = Durum();
      return d.Hazir || !d.Hata.empty();
    }, 180);
    return d;
  }
  static void IzYok() {
    EXPECT_EQ(Oku("/etc/nginx/panel/sites/_zaman.conf"), ajan::zamanKapaliNginx());
    EXPECT_FALSE(Var("/srv/zaman"));
    EXPECT_FALSE(Var("/run/norvik-zaman"));
    EXPECT_EQ(SQL("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'zm%';"), "");
    EXPECT_EQ(SQL("SELECT User FROM mysql.user WHERE User LIKE 'zm%';"), "");
  }

  std::unique_ptr<AjanSureci> ajan_;
  static inline std::string idA_, idDosyasiz_, idB_, parola_;
};

TEST_F(ZamanKum, ReddedilenIstekHicbirSeyDegistirmez) {
  std::error_code ec;
  fs::remove(kDurum + "/zaman.json", ec);
  struct {
    std::string id, php, ad, hata;
  } durumlar[] = {
      {idA_.substr(0, 8), "8.3", kPanel, "PHP 8.3 bu sunucuda kurulu değil"},
      {idA_.substr(0, 8), "10.1", kPanel, "PHP 10.1 bu sunucuda kurulu değil"},
      {idA_.substr(0, 8), "8.2", "ftp://panel.example", "geçersiz panel adresi"},
      {idA_.substr(0, 8), "8.2", "http://panel.example/yol", "geçersiz panel adresi"},
      {idA_.substr(0, 8), "8.2", "http://panel.example\n", "geçersiz panel adresi"},
      {idB_, "8.2", kPanel, "bu yedek bu siteye ait değil"},
      {"zz", "8.2", kPanel, "geçersiz yedek kimliği"},
  };
  for (auto& d : durumlar) {
    auto c = Ac(d.id, kID, kDomain, d.php, d.ad);
    EXPECT_EQ(Cevap(c), d.hata) << d.id << " " << d.php << " " << d.ad;
  }
  EXPECT_FALSE(Var(kDurum + "/zaman.json"));
  EXPECT_FALSE(Suruyor("norvik-zaman.service"));
}

TEST_F(ZamanKum, AcGezKapat) {
  YetkiSunucu yetki;
  std::string canli_liste = Liste(kKok + "/public");
  std::string canli_dokum = Dokum("site5_wp");
  std::string gunluk = std::getenv("KUM_SYSTEMCTL_LOG");
  std::string once = Oku(gunluk);

  auto c = Ac(idA_.substr(0, 8));
  ASSERT_FALSE(c.hata) << Cevap(c);
  std::string cagri = Oku(gunluk).substr(once.size());
  EXPECT_NE(cagri.find("--slice=norvik-site5.slice -p TimeoutStopSec=120"), std::string::npos) << cagri;
  EXPECT_NE(cagri.find(" zaman-ac " + idA_ + " 5 " + kDomain + " 8.2 " + kPanel), std::string::npos) << cagri;
  auto d = Bekle();
  ASSERT_TRUE(d.Hazir) << d.Hata << " / " << d.Asama;
  EXPECT_EQ(d.YedekID, idA_);
  EXPECT_EQ(d.Adres, "http://127.0.0.1:47389/");
  EXPECT_GT(d.YedekZaman, 0);
  EXPECT_NEAR(static_cast<double>(d.Bitis), static_cast<double>(::time(nullptr) + 7200), 120.0);
  EXPECT_EQ(d.Asama, "");

  // The signed-in browser sees the old page and row, over IPv4 and IPv6.
  for (std::string adres : {"http://127.0.0.1:47389/", "http://[::1]:47389/index.php"}) {
    auto y = Getir(adres, "panel_oturum=iyi");
    EXPECT_EQ(y.kod, 200) << adres;
    EXPECT_EQ(y.govde, "eski sayfa: eski satır\n") << adres;
  }
  std::string port = std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80";
  auto canli = Calistir({"curl", "-sS", "--max-time", "10", "-H", "Host: " + kDomain, "http://127.0.0.1:" + port + "/"});
  EXPECT_EQ(canli.cikti, "yeni sayfa");
  // Without a session: to the panel's sign-in page.
  for (std::string cerez : {"", "panel_oturum=kotu", "baska=1"}) {
    auto y = Getir("http://127.0.0.1:47389/", cerez);
    EXPECT_EQ(y.kod, 302) << cerez;
    EXPECT_EQ(y.konum, kPanel + "/giris") << cerez;
  }
  // PHP sees the site's own cookies, never the panel's session.
  struct {
    std::string cerez, beklenen;
  } cerezler[] = {
      {"panel_oturum=iyi; sitem=1", "sitem|sitem=1"},
      {"sitem=1; panel_oturum=iyi", "sitem|sitem=1;"},
      {"a=1; panel_oturum=iyi; b=2", "a,b|a=1;b=2"},
      {"xpanel_oturum=3; panel_oturum=iyi", "xpanel_oturum|xpanel_oturum=3;"},
      {"panel_oturum=iyi; a=1; panel_oturum=iyi", "|"},
  };
  for (auto& k : cerezler) {
    auto y = Getir("http://127.0.0.1:47389/cookie.php", k.cerez);
    EXPECT_EQ(y.govde, k.beklenen) << k.cerez;
  }
  // The configuration names the preview database; the user has the live hash.
  EXPECT_NE(Oku("/srv/zaman/" + kDomain + "/public/wp-config.php").find("'DB_NAME', 'zm5_wp'"), std::string::npos);
  EXPECT_EQ(Oku("/srv/zaman/" + kDomain + "/public/alt/config.php"), "<?php // zm5_wp");
  for (std::string host : {"localhost", "127.0.0.1"}) {
    std::string canli_u = SQL("SHOW CREATE USER 'site5_wp'@'" + host + "';");
    std::string onizleme = SQL("SHOW CREATE USER 'zm5_wp'@'" + host + "';");
    auto ozet = [](const std::string& s) { return s.substr(s.find("IDENTIFIED")); };
    ASSERT_NE(canli_u.find("IDENTIFIED BY PASSWORD '"), std::string::npos) << canli_u;
    EXPECT_EQ(ozet(onizleme), ozet(canli_u));
  }
  EXPECT_EQ(SQL("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'zm%';"), "zm5_wp\n");

  // Opening site B while A is open stops A first.
  c = Ac(idB_.substr(0, 8), kBID, kBDomain);
  ASSERT_FALSE(c.hata) << Cevap(c);
  auto dB = Durum();
  EXPECT_EQ(dB.Domain, kBDomain);
  EXPECT_EQ(dB.YedekID, idB_);
  dB = Bekle();
  ASSERT_TRUE(dB.Hazir) << dB.Hata;
  EXPECT_EQ(Getir("http://127.0.0.1:47389/", "panel_oturum=iyi").govde, "B sitesi");
  EXPECT_FALSE(Var("/srv/zaman/" + kDomain));

  auto bas = std::chrono::steady_clock::now();
  c = ajan_->Cagir("zaman_kapat");
  ASSERT_FALSE(c.hata) << Cevap(c);
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(120));
  EXPECT_FALSE(Suruyor("norvik-zaman.service"));
  auto son = Durum();
  EXPECT_FALSE(son.Aktif);
  EXPECT_FALSE(son.Hazir);
  EXPECT_EQ(son.Adres, "http://127.0.0.1:47389/");
  EXPECT_GT(son.Bitis, 0);
  EXPECT_EQ(son.Hata, "");
  IzYok();
  EXPECT_NE(Getir("http://127.0.0.1:47389/", "panel_oturum=iyi").kod, 200);
  EXPECT_EQ(Liste(kKok + "/public"), canli_liste);
  EXPECT_EQ(Dokum("site5_wp"), canli_dokum);
}

// A self-signed certificate for the panel's host in the sandbox's /etc, as
// the certificate client leaves it; removed with whatever folder it needed.
class PanelSertifikasi {
 public:
  explicit PanelSertifikasi(const std::string& host) : klasor_("/etc/letsencrypt/live/" + host) {
    canli_vardi_ = Var("/etc/letsencrypt/live");
    fs::create_directories(klasor_);
    auto s = Calistir({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host,
                       "-keyout", klasor_ + "/privkey.pem", "-out", klasor_ + "/fullchain.pem"});
    EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  }
  ~PanelSertifikasi() {
    std::error_code ec;
    fs::remove_all(klasor_, ec);
    if (!canli_vardi_) fs::remove("/etc/letsencrypt/live", ec);
  }
  std::string Zincir() const { return klasor_ + "/fullchain.pem"; }

 private:
  std::string klasor_;
  bool canli_vardi_ = false;
};

// An https panel address whose host has a certificate here: the preview is
// served over TLS with that certificate, and the real nginx takes the block.
TEST_F(ZamanKum, TLSOnizleme) {
  const std::string host = "panel-zaman.example";
  const std::string panel = "https://" + host + ":8443";
  YetkiSunucu yetki;
  PanelSertifikasi sertifika(host);
  ASSERT_TRUE(Var(sertifika.Zincir()));

  auto c = Ac(idA_, kID, kDomain, "8.2", panel);
  ASSERT_FALSE(c.hata) << Cevap(c);
  auto d = Bekle();
  ASSERT_TRUE(d.Hazir) << d.Hata << " / " << d.Asama;
  EXPECT_EQ(d.Adres, "https://" + host + ":47389/");

  std::string blok = Oku("/etc/nginx/panel/sites/_zaman.conf");
  EXPECT_NE(blok.find("ssl_certificate /etc/letsencrypt/live/" + host + "/fullchain.pem;"), std::string::npos) << blok;
  auto t = Calistir({"nginx", "-t"});
  EXPECT_TRUE(t.Basarili()) << t.hata_cikti;
  EXPECT_NE(Oku("/srv/zaman/" + kDomain + "/public/wp-config.php").find("https://" + host + ":47389"),
            std::string::npos);

  // PHP is told the request came over TLS (WordPress builds its links from it).
  Yaz("/srv/zaman/" + kDomain + "/public/https.php", "<?php echo $_SERVER['HTTPS'] ?? 'yok';");
  for (std::string ip : {"127.0.0.1", "[::1]"}) {
    std::vector<std::string> tls = {"--resolve", host + ":47389:" + ip, "--cacert", sertifika.Zincir()};
    auto y = Getir("https://" + host + ":47389/", "panel_oturum=iyi", tls);
    EXPECT_EQ(y.kod, 200) << ip;
    EXPECT_EQ(y.govde, "eski sayfa: eski satır\n") << ip;
    EXPECT_EQ(Getir("https://" + host + ":47389/https.php", "panel_oturum=iyi", tls).govde, "on") << ip;
    y = Getir("https://" + host + ":47389/", "", tls);
    EXPECT_EQ(y.kod, 302) << ip;
    EXPECT_EQ(y.konum, panel + "/giris") << ip;
  }
  // Plain HTTP on the TLS port is not served as a page.
  EXPECT_NE(Getir("http://127.0.0.1:47389/", "panel_oturum=iyi").govde, "eski sayfa: eski satır\n");

  c = ajan_->Cagir("zaman_kapat");
  ASSERT_FALSE(c.hata) << Cevap(c);
  IzYok();
}

TEST_F(ZamanKum, HatalarIzBirakmaz) {
  // No public in the snapshot: the failure keeps its stage.
  auto c = Ac(idDosyasiz_);
  ASSERT_FALSE(c.hata) << Cevap(c);
  auto d = Bekle();
  EXPECT_FALSE(d.Aktif);
  EXPECT_EQ(d.Hata, "bu yedekte site dosyaları yok");
  EXPECT_EQ(d.Asama, "Dosyalar yedekten çıkarılıyor");
  ASSERT_TRUE(Kadar([] { return !Suruyor("norvik-zaman.service"); }, 30));
  IzYok();

  // A pool whose user is missing fails PHP-FPM's own test.
  Yaz("/usr/local/sbin/php-fpm8.2",
      "#!/bin/sh\n"
      "if [ \"$1\" = -t ]; then sed 's/^user = .*/user = zaman-yok/' \"$3\" > /run/kum/zaman-bozuk.conf; "
      "exec /usr/sbin/php-fpm8.2 -t --fpm-config /run/kum/zaman-bozuk.conf; fi\n"
      "exec /usr/sbin/php-fpm8.2 \"$@\"\n",
      0755);
  c = Ac(idA_);
  ASSERT_FALSE(c.hata) << Cevap(c);
  d = Bekle();
  std::error_code ec;
  fs::remove("/usr/local/sbin/php-fpm8.2", ec);
  EXPECT_FALSE(d.Aktif);
  EXPECT_EQ(d.Hata.rfind("PHP ayarı hatalı: php-fpm8.2 -t --fpm-config /run/norvik-zaman/php-fpm.conf: exit status", 0), 0u)
      << d.Hata;
  EXPECT_EQ(d.Asama, "Ayarlar hazırlanıyor");
  ASSERT_TRUE(Kadar([] { return !Suruyor("norvik-zaman.service"); }, 30));
  IzYok();

  // A daemon that starts beside leftovers and no unit removes them.
  ajan_.reset();
  Yaz("/etc/nginx/panel/sites/_zaman.conf", "# kalıntı\n");
  Yaz("/srv/zaman/" + kDomain + "/public/index.php", "x");
  ajan_ = std::make_unique<AjanSureci>("/run/norvik-ajan/zaman-yeni.sock");
  ASSERT_TRUE(ajan_->Hazir()) << ajan_->Gunluk();
  EXPECT_EQ(Oku("/etc/nginx/panel/sites/_zaman.conf"), ajan::zamanKapaliNginx());
  EXPECT_FALSE(Var("/srv/zaman"));
}

// A site's user listening on the preview port, where the administrator's
// browser goes with the panel's cookie. A listener of the site's user that
// records what reaches it; its exit status 3 means the port was taken.
class PortDinleyen {
 public:
  PortDinleyen() {
    fs::create_directories("/run/kum/dinleyen");
    ::chmod("/run/kum/dinleyen", 0777);
    Yaz("/run/kum/dinleyen/dinle.py",
        "import socket, sys\n"
        "s = socket.socket()\n"
        // As any server would: without it the bind fails for a minute after
        // nginx let go of the port, on the connections it closed (TIME_WAIT).
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "try:\n"
        "    s.bind(('0.0.0.0', 47389))\n"
        "    s.listen(8)\n"
        "except OSError:\n"
        "    sys.exit(3)\n"
        "open(sys.argv[1], 'a').write('dinliyor\\n')\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    c.settimeout(2)\n"
        "    try:\n"
        "        open(sys.argv[1], 'a').write(c.recv(65536).decode('latin1'))\n"
        "    except OSError:\n"
        "        pass\n"
        "    c.close()\n");
    std::error_code ec;
    fs::remove(kGunluk, ec);
    std::string hata;
    s_ = metin::Baslat(metin::Komut{{"setpriv", "--reuid=site6", "--regid=site6", "--clear-groups",
                                     "/usr/bin/python3", "/run/kum/dinleyen/dinle.py", kGunluk}},
                       hata);
    EXPECT_GT(s_.pid, 0) << hata;
    Kadar([&] { return Var(kGunluk) || Bitti(); }, 20);
  }
  ~PortDinleyen() {
    if (s_.pid > 0) {
      ::kill(s_.pid, SIGTERM);
      metin::Bekle(s_);
    }
  }
  bool Dinliyor() const { return Oku(kGunluk).rfind("dinliyor\n", 0) == 0; }
  std::string Aldigi() const { return Oku(kGunluk); }
  // True once it has ended; its status then says why.
  bool Bitti() {
    if (s_.pid <= 0) return true;
    pollfd p{s_.pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    sonuc_ = metin::Bekle(s_);
    return true;
  }
  const metin::KomutSonucu& Sonuc() const { return sonuc_; }

 private:
  static inline const std::string kGunluk = "/run/kum/dinleyen/alinan.log";
  metin::ArkaSurec s_;
  metin::KomutSonucu sonuc_;
};

TEST_F(ZamanKum, OnizlemePortunuMusteriTutamaz) {
  YetkiSunucu yetki;
  const std::string blok = "/etc/nginx/panel/sites/_zaman.conf";
  // Once the agent has started, nginx holds the port with no preview open.
  ASSERT_EQ(Oku(blok), ajan::zamanKapaliNginx());
  {
    PortDinleyen m;
    ASSERT_TRUE(Kadar([&] { return m.Bitti(); }, 20));
    EXPECT_EQ(m.Sonuc().cikis, 3) << "site kullanıcısı önizleme portunu açabildi";
    EXPECT_EQ(Getir("http://127.0.0.1:47389/", "panel_oturum=iyi").kod, 404);
  }

  // A server where the port was free before the agent first ran: the site's
  // user took it first. The job never reports ready, nothing reaches it.
  std::error_code ec;
  fs::remove(blok, ec);
  Calistir({"systemctl", "reload", "nginx"});
  {
    // nginx lets the port go some time after the reload returns.
    std::unique_ptr<PortDinleyen> dinleyen;
    for (int i = 0; i < 120 && !(dinleyen && dinleyen->Dinliyor()); ++i) {
      if (dinleyen) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      dinleyen = std::make_unique<PortDinleyen>();
    }
    PortDinleyen& m = *dinleyen;
    ASSERT_TRUE(m.Dinliyor()) << Bash("ss -ltnp 'sport = :47389'; cat /etc/nginx/panel/sites/_zaman.conf").cikti;
    auto c = Ac(idA_.substr(0, 8));
    ASSERT_FALSE(c.hata) << Cevap(c);
    auto d = Bekle();
    EXPECT_FALSE(d.Hazir);
    ASSERT_TRUE(Kadar([] { return !Suruyor("norvik-zaman.service"); }, 60));
    d = Durum();
    EXPECT_FALSE(d.Hazir);
    EXPECT_EQ(d.Adres, "");
    EXPECT_EQ(d.Hata, "önizleme portu 47389 nginx'te açılamadı (portu başka bir süreç tutuyor olabilir)");
    EXPECT_EQ(m.Aldigi(), "dinliyor\n");
  }
  // After the preview the closed block is back and the port is nginx's again.
  Calistir({"systemctl", "reload", "nginx"});
  EXPECT_EQ(Oku(blok), ajan::zamanKapaliNginx());
  ASSERT_TRUE(Kadar([] { return Getir("http://127.0.0.1:47389/", "panel_oturum=iyi").kod == 404; }, 20));
  PortDinleyen sonra;
  ASSERT_TRUE(Kadar([&] { return sonra.Bitti(); }, 20));
  EXPECT_EQ(sonra.Sonuc().cikis, 3);
  IzYok();
}

// A sparse file uses almost nothing on disk, but restic 0.14 restores its
// holes as data: a snapshot that would not fit is refused before anything
// is written into the preview's file system.
TEST_F(ZamanKum, SigmayanSeyrekYedekAcilmaz) {
  ASSERT_TRUE(Bash("truncate -s 100M " + kKok + "/public/seyrek.bin && chown site5:www-data " + kKok +
                   "/public/seyrek.bin").Basarili());
  std::string id = ElleYedek(kDomain, {kKok + "/public"});
  fs::remove(kKok + "/public/seyrek.bin");
  ASSERT_FALSE(id.empty());
  fs::create_directories("/srv/zaman");
  ASSERT_TRUE(Calistir({"mount", "-t", "tmpfs", "-o", "size=64m", "kum-zaman", "/srv/zaman"}).Basarili());
  auto c = Ac(id);
  ASSERT_FALSE(c.hata) << Cevap(c);
  auto d = Bekle();
  ASSERT_TRUE(Kadar([] { return !Suruyor("norvik-zaman.service"); }, 30));
  std::string kullanilan = Bash("df --output=used -B1 /srv/zaman | tail -1").cikti;
  Calistir({"umount", "/srv/zaman"});
  ::rmdir("/srv/zaman");
  EXPECT_FALSE(d.Hazir);
  // The file system is a mount point of its own: the clean-up empties it and leaves it.
  EXPECT_EQ(d.Hata, "diskte yeterli boş yer yok: yedek açılınca 100 MiB yazacak, boş yer 64 MiB (en az 2048 MiB "
                    "boş kalmalı)");
  EXPECT_EQ(d.Asama, "");
  EXPECT_EQ(std::stoll(kullanilan), 0) << "önizleme dosya sistemine yazıldı";
}

// The preview's PHP runs as the site's user and can make a tree deeper than
// any walker's fixed limit inside the copy; closing removes it all, and a
// clean-up that fails would be reported, not ignored.
TEST_F(ZamanKum, DerinAgacKapanistaSilinir) {
  YetkiSunucu yetki;
  auto c = Ac(idA_.substr(0, 8));
  ASSERT_FALSE(c.hata) << Cevap(c);
  auto d = Bekle();
  ASSERT_TRUE(d.Hazir) << d.Hata;
  auto s = Calistir({"setpriv", "--reuid=site5", "--regid=site5", "--clear-groups", "/usr/bin/python3", "-c",
                     "import os\nos.chdir('/srv/zaman/" + kDomain + "/public')\n"
                     "for i in range(300):\n    os.mkdir('d')\n    os.chdir('d')\nopen('son', 'w').write('x')\n"});
  ASSERT_TRUE(s.Basarili()) << s.hata_cikti;
  ASSERT_FALSE(ajan_->Cagir("zaman_kapat").hata);
  ASSERT_TRUE(Kadar([] { return !Suruyor("norvik-zaman.service"); }, 60));
  EXPECT_EQ(Durum().Hata, "");
  IzYok();
}

}  // namespace
