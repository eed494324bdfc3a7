// A site's application through the real agent on its socket: real Node.js and
// Python answering through nginx, the sandbox's service manager starting and
// restarting them, one-off npm and pip commands run for real offline.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "ajanproto/kayitlar.h"
#include "metin/fd.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::OrtakAjan;
using namespace std::chrono_literals;

bool KumIcinde() { return std::getenv("KUM") && std::string(std::getenv("KUM")) == "1"; }

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}

mode_t Mod(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct timespec Zaman(const std::string& yol) {
  struct stat st{};
  ::lstat(yol.c_str(), &st);
  return st.st_mtim;
}

std::string Altin(const std::string& ad) { return Oku(std::string(NORVIK_KAYNAK) + "/tests/veri/uygulama/" + ad); }

// Site files made as the site user would upload them.
void SiteDosyasi(const std::string& kullanici, const std::string& yol, const std::string& icerik) {
  fs::create_directories(fs::path(yol).parent_path());
  std::ofstream(yol, std::ios::binary) << icerik;
  passwd* pw = ::getpwnam(kullanici.c_str());
  ASSERT_NE(pw, nullptr);
  for (fs::path p = yol; p.filename() != "public"; p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), pw->pw_uid, pw->pw_gid), 0) << p;
}

metin::KomutSonucu Getir(const std::string& host) {
  std::string port = std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80";
  return Calistir({"curl", "-sS", "--max-time", "5", "-H", "Host: " + host, "http://127.0.0.1:" + port + "/"});
}

// Waits (bounded) until the check holds.
bool Bekle(const std::function<bool()>& kosul, std::chrono::seconds sure = 20s) {
  auto son = std::chrono::steady_clock::now() + sure;
  while (std::chrono::steady_clock::now() < son) {
    if (kosul()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return kosul();
}

// Every mode a file named <onek>* had when it appeared or changed in a
// folder: proves a secret never lay there readable by others.
class ModIzleyici {
 public:
  ModIzleyici(const std::string& klasor, std::string onek) : onek_(std::move(onek)) {
    fd_ = metin::Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    dir_ = metin::Fd(::open(klasor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ::inotify_add_watch(fd_.get(), klasor.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY);
    is_ = std::thread([this] { Dongu(); });
  }
  ~ModIzleyici() {
    dur_ = true;
    is_.join();
  }
  std::set<mode_t> Modlar() {
    std::lock_guard<std::mutex> k(mu_);
    return modlar_;
  }

 private:
  void Dongu() {
    alignas(inotify_event) char buf[8192];
    while (!dur_) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      for (ssize_t i = 0; i < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + i);
        i += ssize_t(sizeof(inotify_event) + e->len);
        if (!e->len || std::string(e->name).rfind(onek_, 0) != 0) continue;
        struct stat st{};
        if (::fstatat(dir_.get(), e->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          std::lock_guard<std::mutex> k(mu_);
          modlar_.insert(st.st_mode & 07777);
        }
      }
    }
  }
  std::string onek_;
  metin::Fd fd_, dir_;
  std::atomic<bool> dur_{false};
  std::mutex mu_;
  std::set<mode_t> modlar_;
  std::thread is_;
};

class UygulamaKum : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
    ASSERT_TRUE(Var("/opt/node/20/bin/node")) << "kum /opt/node/20 kurmadı";
    ASSERT_TRUE(Var("/usr/bin/python3.11"));
  }

  static ajanproto::Request Istek(const std::string& komut, int64_t id, const std::string& domain,
                                  const std::string& ad = "") {
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = id;
    r.Domain = domain;
    r.Ad = ad;
    return r;
  }
  static std::string Hata(const ajanproto::CallSonucu& c) { return c.hata ? *c.hata : std::string(); }
  static std::string Ekle(int64_t id, const std::string& d) {
    auto r = Istek("site_ekle", id, d);
    r.PHP = "8.2";
    return Hata(OrtakAjan().Cagir(r));
  }
  static ajanproto::SiteAyar Ayar(std::optional<ajanproto::Uygulama> u) {
    ajanproto::SiteAyar a;
    a.PHP = "8.2";
    a.Bellek = 256;
    a.Yukleme = 64;
    a.Sure = 120;
    a.InputVars = 3000;
    a.Kaynak = {1024, 100, 256, 10};
    a.Uygulama = std::move(u);
    return a;
  }
  static std::string Ayarla(int64_t id, const std::string& d, std::optional<ajanproto::Uygulama> u) {
    auto r = Istek("site_ayarla", id, d);
    r.Ayar = Ayar(std::move(u));
    return Hata(OrtakAjan().Cagir(r));
  }
  static ajanproto::AppDurum DurumAl(int64_t id, const std::string& d) {
    auto c = OrtakAjan().Cagir(Istek("app_durum", id, d));
    EXPECT_FALSE(c.hata) << Hata(c);
    return c.yanit && c.yanit->App ? *c.yanit->App : ajanproto::AppDurum{};
  }
  static std::string Gunluk(int64_t id, const std::string& d, const std::string& hangi) {
    auto r = Istek("app_gunluk", id, d);
    r.Gunluk = hangi;
    auto c = OrtakAjan().Cagir(r);
    EXPECT_FALSE(c.hata) << Hata(c);
    return c.yanit ? c.yanit->Icerik : std::string();
  }
  static bool KomutBitti(int64_t id, const std::string& d) {
    auto k = DurumAl(id, d).KomutDurum;
    return k == "bitti" || k == "hata";
  }
};

TEST_F(UygulamaKum, NodeThenPythonThenBackToPHP) {
  const int64_t id = 401;
  const std::string d = "uyg-bir.example", u = "site401", app = "/srv/sites/" + d + "/public/app";
  ASSERT_EQ(Ekle(id, d), "");

  SiteDosyasi(u, app + "/server.js",
              "const http = require('node:http');\n"
              "console.log('dinliyor ' + process.env.PORT);\n"
              "http.createServer((q, r) => r.end('node-uygulama ' + process.env.SELAM + '\\n'))\n"
              "  .listen(Number(process.env.PORT), process.env.HOST);\n");
  SiteDosyasi(u, app + "/package.json",
              R"({"name": "uyg", "version": "1.0.0", "private": true, "scripts": {"build": "node build.js"}})"
              "\n");
  SiteDosyasi(u, app + "/package-lock.json",
              R"({"name": "uyg", "version": "1.0.0", "lockfileVersion": 3, "requires": true,)"
              R"( "packages": {"": {"name": "uyg", "version": "1.0.0"}}})"
              "\n");
  SiteDosyasi(u, app + "/build.js",
              "const fs = require('node:fs');\n"
              "console.log('derleme başladı ' + process.cwd() + ' ' + process.getuid());\n"
              "if (fs.existsSync('bozuk')) { console.error('derleme bozuldu'); process.exit(3); }\n"
              "setTimeout(() => { fs.writeFileSync('dist.txt', 'tamam'); console.log('derleme bitti'); },\n"
              "  fs.existsSync('yavas') ? 4000 : 0);\n");

  // 1. Node.js 20 with folder and command: the three files, byte for byte.
  fs::create_directories("/etc/norvik-app");
  std::set<mode_t> envModlari;
  {
    ModIzleyici izle("/etc/norvik-app", u + ".env");
    ASSERT_EQ(Ayarla(id, d,
                     ajanproto::Uygulama{"20", "", "node server.js", "public/app",
                                         {{"SELAM", "merhaba dünya"},
                                          {"API_ANAHTARI", "a\"b\\c"},
                                          {"DATABASE_URL", "mysql://site401_db:p'$x@localhost/site401_db"},
                                          {"a", "küçük"}}}),
              "")
        << OrtakAjan().Gunluk();
    envModlari = izle.Modlar();
  }
  EXPECT_EQ(Oku("/etc/systemd/system/norvik-app-site401.service"), Altin("node.service"));
  EXPECT_EQ(Oku("/etc/norvik-app/site401.sh"), Altin("node.sh"));
  EXPECT_EQ(Oku("/etc/norvik-app/site401.env"), Altin("node.env"));
  EXPECT_EQ(Mod("/etc/systemd/system/norvik-app-site401.service"), 0644u);
  EXPECT_EQ(Mod("/etc/norvik-app/site401.sh"), 0755u);
  EXPECT_EQ(Mod("/etc/norvik-app/site401.env"), 0600u);
  EXPECT_FALSE(envModlari.empty());
  for (mode_t m : envModlari) EXPECT_EQ(m, 0600u) << std::oct << m;
  auto dogrula = Calistir({"systemd-analyze", "verify", "/etc/systemd/system/norvik-app-site401.service"});
  EXPECT_TRUE(dogrula.Basarili()) << dogrula.cikti << dogrula.hata_cikti;
  // The secret values reach no log line of the agent.
  EXPECT_EQ(OrtakAjan().Gunluk().find("site401_db"), std::string::npos);

  ASSERT_TRUE(Bekle([&] { return Getir(d).cikti == "node-uygulama merhaba dünya\n"; })) << Getir(d).cikti;
  EXPECT_TRUE(Bekle([&] { return Gunluk(id, d, "uygulama").find("dinliyor 41401") != std::string::npos; }));

  // 2. State and actions; a killed process comes back and is counted.
  auto s = DurumAl(id, d);
  EXPECT_EQ(s.Durum, "active");
  EXPECT_GT(s.PID, 0);
  EXPECT_GT(s.Baslangic, 1700000000);
  EXPECT_EQ(s.Yeniden, 0);
  EXPECT_EQ(s.Komut, "");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, "durdur"))), "");
  s = DurumAl(id, d);
  EXPECT_EQ(s.Durum, "inactive");
  EXPECT_EQ(s.PID, 0);
  EXPECT_EQ(s.Baslangic, 0);
  EXPECT_NE(Getir(d).cikti.find("502"), std::string::npos);
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, "baslat"))), "");
  EXPECT_EQ(DurumAl(id, d).Durum, "active");
  int64_t eski = DurumAl(id, d).PID;
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, "yeniden"))), "");
  s = DurumAl(id, d);
  EXPECT_EQ(s.Durum, "active");
  EXPECT_NE(s.PID, eski);
  ASSERT_TRUE(Bekle([&] { return Getir(d).cikti == "node-uygulama merhaba dünya\n"; }));
  ASSERT_EQ(::kill(pid_t(s.PID), SIGKILL), 0);
  ASSERT_TRUE(Bekle([&] {
    auto y = DurumAl(id, d);
    return y.Durum == "active" && y.PID != s.PID && y.PID != 0 && y.Yeniden >= 1;
  }));
  ASSERT_TRUE(Bekle([&] { return Getir(d).cikti == "node-uygulama merhaba dünya\n"; }));

  // 3. One-off commands as the site user in the application folder.
  const std::string durumDosyasi = "/run/norvik-app/site401.komut";
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci"))), "");
  ASSERT_TRUE(Bekle([&] { return KomutBitti(id, d); }));
  s = DurumAl(id, d);
  EXPECT_EQ(s.Komut, "npm ci");
  EXPECT_EQ(s.KomutDurum, "bitti") << Gunluk(id, d, "komut");
  EXPECT_EQ(Oku(durumDosyasi), "npm ci");
  EXPECT_EQ(Mod(durumDosyasi), 0644u);
  EXPECT_NE(Gunluk(id, d, "komut").find("up to date"), std::string::npos) << Gunluk(id, d, "komut");

  SiteDosyasi(u, app + "/yavas", "");
  // The next command's log starts after the last one: a second apart.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "build"))), "");
  EXPECT_EQ(DurumAl(id, d).KomutDurum, "calisiyor");
  auto once = Zaman(durumDosyasi);
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci"))), "önceki komut hâlâ çalışıyor");
  EXPECT_EQ(Oku(durumDosyasi), "npm run build");
  EXPECT_EQ(Zaman(durumDosyasi).tv_nsec, once.tv_nsec);
  EXPECT_EQ(Zaman(durumDosyasi).tv_sec, once.tv_sec);
  ASSERT_TRUE(Bekle([&] { return KomutBitti(id, d); }));
  EXPECT_EQ(DurumAl(id, d).KomutDurum, "bitti");
  std::string g = Gunluk(id, d, "komut");
  passwd* pw = ::getpwnam(u.c_str());
  EXPECT_NE(g.find("derleme başladı " + app + " " + std::to_string(pw->pw_uid)), std::string::npos) << g;
  EXPECT_NE(g.find("derleme bitti"), std::string::npos) << g;
  EXPECT_EQ(g.find("up to date"), std::string::npos) << "önceki komutun satırları: " << g;
  EXPECT_EQ(Oku(app + "/dist.txt"), "tamam");

  // systemd-run refusing: the state still names the last build, finished.
  auto sonBuild = Zaman(durumDosyasi);
  const std::string boz = std::string(std::getenv("KUM_BOZ_DIZIN")) + "/systemd-run";
  std::ofstream(boz) << "1\n";
  std::string h = Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci")));
  fs::remove(boz);
  EXPECT_NE(h.find("systemd-run --unit=norvik-app-komut-site401 --quiet"), std::string::npos) << h;
  EXPECT_EQ(Oku(durumDosyasi), "npm run build");
  EXPECT_EQ(Zaman(durumDosyasi).tv_sec, sonBuild.tv_sec);
  EXPECT_EQ(Zaman(durumDosyasi).tv_nsec, sonBuild.tv_nsec);
  s = DurumAl(id, d);
  EXPECT_EQ(s.Komut, "npm run build");
  EXPECT_EQ(s.KomutDurum, "bitti");

  fs::remove(app + "/yavas");
  SiteDosyasi(u, app + "/bozuk", "");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "build"))), "");
  ASSERT_TRUE(Bekle([&] { return KomutBitti(id, d); }));
  EXPECT_EQ(DurumAl(id, d).KomutDurum, "hata");
  EXPECT_NE(Gunluk(id, d, "komut").find("derleme bozuldu"), std::string::npos);

  // After a failed command the reset before systemd-run wipes systemd's
  // record of that failure: a refused start then leaves no state at all
  // rather than one that would read as finished.
  std::ofstream(boz) << "1\n";
  h = Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci")));
  fs::remove(boz);
  EXPECT_NE(h.find("systemd-run"), std::string::npos) << h;
  EXPECT_FALSE(Var(durumDosyasi));
  s = DurumAl(id, d);
  EXPECT_EQ(s.Komut, "");
  EXPECT_EQ(s.KomutDurum, "");

  // 4. The same site as a Python WSGI application.
  SiteDosyasi(u, app + "/requirements.txt", "");
  SiteDosyasi(u, app + "/app.py",
              "import os, sys\n"
              "from wsgiref.simple_server import make_server\n"
              "def uygulama(environ, start_response):\n"
              "    start_response('200 OK', [('Content-Type', 'text/plain; charset=utf-8')])\n"
              "    return [('python-uygulama ' + sys.prefix + '\\n').encode()]\n"
              "make_server(os.environ['HOST'], int(os.environ['PORT']), uygulama).serve_forever()\n");
  ASSERT_EQ(Ayarla(id, d, ajanproto::Uygulama{"", "3.11", "python app.py", "public/app", {}}), "");
  EXPECT_EQ(Oku("/etc/systemd/system/norvik-app-site401.service"), Altin("python.service"));
  EXPECT_EQ(Oku("/etc/norvik-app/site401.sh"), Altin("python.sh"));
  EXPECT_EQ(Oku("/etc/norvik-app/site401.env"), Altin("python.env"));
  EXPECT_EQ(Mod("/etc/norvik-app/site401.env"), 0600u);
  dogrula = Calistir({"systemd-analyze", "verify", "/etc/systemd/system/norvik-app-site401.service"});
  EXPECT_TRUE(dogrula.Basarili()) << dogrula.cikti << dogrula.hata_cikti;
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "build"))), "geçersiz komut");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "pip"))), "");
  ASSERT_TRUE(Bekle([&] { return KomutBitti(id, d); }, 60s));
  EXPECT_EQ(DurumAl(id, d).Komut, "pip install -r requirements.txt");
  EXPECT_EQ(DurumAl(id, d).KomutDurum, "bitti") << Gunluk(id, d, "komut");
  EXPECT_TRUE(Var(app + "/.venv/bin/python"));
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, "yeniden"))), "");
  ASSERT_TRUE(Bekle([&] { return Getir(d).cikti == "python-uygulama " + app + "/.venv\n"; })) << Getir(d).cikti;

  // 6. Back to PHP: the application stops and its files go.
  ASSERT_EQ(Ayarla(id, d, std::nullopt), "");
  for (const std::string& p : {"/etc/systemd/system/norvik-app-site401.service", "/etc/norvik-app/site401.sh",
                               "/etc/norvik-app/site401.env"})
    EXPECT_FALSE(Var(p)) << p;
  EXPECT_FALSE(Calistir({"systemctl", "is-active", "--quiet", "norvik-app-site401.service"}).Basarili());
  EXPECT_NE(Getir(d).cikti.find("<h1>uyg-bir.example hazır</h1>"), std::string::npos) << Getir(d).cikti;
  EXPECT_EQ(DurumAl(id, d), (ajanproto::AppDurum{"yok", 0, 0, 0, "", ""}));

  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("site_sil", id, d))), "");
  EXPECT_FALSE(Var(durumDosyasi));
}

TEST_F(UygulamaKum, Refusals) {
  const int64_t id = 402;
  const std::string d = "uyg-iki.example";
  ASSERT_EQ(Ekle(id, d), "");
  // Without an application.
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, "baslat"))), "bu sitede uygulama yok");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci"))), "bu sitede uygulama yok");
  EXPECT_EQ(DurumAl(id, d), (ajanproto::AppDurum{"yok", 0, 0, 0, "", ""}));
  // A site number that does not go with the domain.
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_durum", 999, d))), "site999 kullanıcısı bulunamadı");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_gunluk", 1, d))), "site1 kullanıcısı bulunamadı");

  EXPECT_EQ(Ayarla(id, d, ajanproto::Uygulama{"", "3.99", "python app.py", "public", {}}),
            "Python 3.99 bu sunucuda kurulu değil (server/12-python.sh)");
  EXPECT_EQ(Ayarla(id, d, ajanproto::Uygulama{"18", "", "node a.js", "public", {}}),
            "Node.js 18 bu sunucuda kurulu değil (server/10-nodejs.sh)");
  EXPECT_FALSE(Var("/etc/systemd/system/norvik-app-site402.service"));

  // A folder that does not exist: the unit is written, the commands refuse.
  ASSERT_EQ(Ayarla(id, d, ajanproto::Uygulama{"20", "", "node a.js", "public/yok", {}}), "");
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci"))), "uygulama klasörü yok: public/yok");
  EXPECT_FALSE(Var("/run/norvik-app/site402.komut"));
  for (const char* ad : {"başlat", "BASLAT", "start", ""})
    EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_islem", id, d, ad))), "geçersiz işlem") << ad;
  fs::create_directories("/srv/sites/uyg-iki.example/public/yok");
  for (const char* ad : {"pip", "shell", "", "install "})
    EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, ad))), "geçersiz komut") << ad;
  auto r = Istek("app_gunluk", id, d);
  r.Gunluk = "foo";
  EXPECT_EQ(Hata(OrtakAjan().Cagir(r)), "geçersiz günlük");

  // A unit edited by hand whose PATH leaves /opt/node.
  std::string unit = Oku("/etc/systemd/system/norvik-app-site402.service");
  auto poz = unit.find("Environment=PATH=/opt/node/20/bin:");
  ASSERT_NE(poz, std::string::npos);
  unit.replace(poz, 34, "Environment=PATH=/tmp/node/bin:");
  std::ofstream("/etc/systemd/system/norvik-app-site402.service") << unit;
  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("app_komut", id, d, "ci"))), "uygulama ayarı okunamadı");

  EXPECT_EQ(Hata(OrtakAjan().Cagir(Istek("site_sil", id, d))), "");
  EXPECT_FALSE(Var("/etc/systemd/system/norvik-app-site402.service"));
}

}  // namespace
