// Backups and restores through the real agent on its socket, real restic
// (a local repository and one over sftp against a real sshd on loopback),
// real MariaDB and nginx, inside the sandbox. The backup unit and the
// transient restore unit run under the sandbox's service manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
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
const std::string kDurum = "/var/lib/norvik-yedek";
// Sorted before the first site: the backup job reaches it first.
const int64_t kID2 = 16;
const std::string kDomain2 = "yedek-alti.example";
const std::string kKok2 = "/srv/sites/" + kDomain2;
const std::string kDerleme = NORVIK_DERLEME;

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

// Runs restic the way the agent does, from the settings file.
metin::KomutSonucu Restic(std::vector<std::string> args) {
  args.insert(args.begin(), "restic");
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                                  "RESTIC_CACHE_DIR=/var/cache/restic"};
  std::istringstream ss(Oku("/etc/norvik-yedek/restic.env"));
  for (std::string s; std::getline(ss, s);) {
    if (s.rfind("RESTIC_", 0) != 0) continue;
    auto esit = s.find('=');
    std::string v = s.substr(esit + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    env.push_back(s.substr(0, esit + 1) + v);
  }
  metin::Komut k;
  k.argv = args;
  k.ortam = env;
  k.ciktiyi_ayir = true;
  return metin::Calistir(k);
}

// Every entry below a folder: path, type, mode, owner, size, link target,
// and the SHA-256 of each file.
std::string Liste(const std::string& klasor) {
  auto s = Bash("cd '" + klasor +
                "' && LC_ALL=C find . -type d -printf '%p d %m %u:%g\\n' | LC_ALL=C sort && "
                "LC_ALL=C find . ! -type d -printf '%p %y %m %u:%g %s %l\\n' | LC_ALL=C sort && "
                "LC_ALL=C find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum");
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  return s.cikti;
}

// A snapshot made by hand, tagged as the site's; its full identifier.
std::string ElleYedek(std::vector<std::string> yollar) {
  std::vector<std::string> args = {"backup", "--json", "--tag", "site:" + kDomain};
  args.insert(args.end(), yollar.begin(), yollar.end());
  auto s = Restic(args);
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  std::string id;
  std::istringstream ss(s.cikti);
  for (std::string l; std::getline(ss, l);)
    if (l.find("\"summary\"") != std::string::npos) id = metin::json::parse(l).value("snapshot_id", "");
  EXPECT_FALSE(id.empty()) << s.cikti;
  return id;
}

std::string Dokum(const std::string& db) {
  auto s = Calistir({"mariadb-dump", "--skip-dump-date", "--routines", "--triggers", db});
  EXPECT_TRUE(s.Basarili()) << s.hata_cikti;
  return s.cikti;
}

void SQL(const std::string& sql) {
  auto s = Calistir({"mariadb"}, sql);
  ASSERT_TRUE(s.Basarili()) << sql << "\n" << s.hata_cikti;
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
// Waits (bounded) until the unit has ended.
void Bekle(const std::string& u, int saniye = 180) {
  for (int i = 0; i < saniye * 10 && Suruyor(u); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(Suruyor(u)) << u << " bitmedi";
}
template <class F>
bool Kadar(F kosul, int saniye = 60) {
  for (int i = 0; i < saniye * 20; ++i) {
    if (kosul()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return kosul();
}

std::vector<std::string> Baslayanlar(const std::string& klasor, const std::string& on) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(klasor, ec))
    if (e.path().filename().string().rfind(on, 0) == 0) r.push_back(e.path());
  std::sort(r.begin(), r.end());
  return r;
}

// A real sshd on loopback for the sftp repository, with its own host key and
// a client entry in the sandbox's ssh_config.d; stopped by its PID.
class SFTPSunucu {
 public:
  SFTPSunucu() {
    const std::string d = "/run/kum/yedek-ssh";
    auto s = Bash(
        "set -e; d=" + d + "; rm -rf $d; mkdir -p $d /run/sshd; chmod 700 $d\n"
        "getent passwd yedek >/dev/null || useradd --home-dir /srv/yedek-ev --create-home --shell /bin/sh yedek\n"
        "usermod -p '*' yedek\n"
        "ssh-keygen -q -t ed25519 -N '' -f $d/sunucu\n"
        "ssh-keygen -q -t ed25519 -N '' -f $d/istemci\n"
        "install -d -m 700 -o yedek -g yedek /srv/yedek-ev/.ssh\n"
        "install -m 600 -o yedek -g yedek $d/istemci.pub /srv/yedek-ev/.ssh/authorized_keys\n"
        "echo \"yedek-depo $(cut -d' ' -f1,2 $d/sunucu.pub)\" > $d/known_hosts\n"
        "cat > $d/sshd_config <<EOF\n"
        "Port 2223\nListenAddress 127.0.0.1\nHostKey $d/sunucu\nPidFile $d/sshd.pid\nUsePAM no\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nAllowUsers yedek\n"
        "Subsystem sftp internal-sftp\nEOF\n"
        "cat > /etc/ssh/ssh_config.d/kum-yedek.conf <<EOF\n"
        "Host yedek-depo\n  HostName 127.0.0.1\n  Port 2223\n  User yedek\n  IdentityFile $d/istemci\n"
        "  IdentitiesOnly yes\n  HostKeyAlias yedek-depo\n  UserKnownHostsFile $d/known_hosts\n"
        "  StrictHostKeyChecking yes\n  UpdateHostKeys no\n  BatchMode yes\nEOF\n");
    hazir_ = s.Basarili();
    EXPECT_TRUE(hazir_) << s.cikti << s.hata_cikti;
    if (!hazir_) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int n = ::open("/dev/null", O_RDWR);
      int g = ::open("/run/kum/yedek-ssh/sshd.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(n, 0);
      ::dup2(n, 1);
      ::dup2(g, 2);
      // sshd re-executes itself and wants its absolute path for that.
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", "/run/kum/yedek-ssh/sshd_config", (char*)nullptr);
      ::_exit(127);
    }
    hazir_ = Kadar([] {
      return Calistir({"ssh", "yedek-depo", "true"}).Basarili();
    }, 20);
    EXPECT_TRUE(hazir_) << Calistir({"ssh", "-v", "yedek-depo", "true"}).hata_cikti;
  }
  ~SFTPSunucu() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool hazir() const { return hazir_; }

 private:
  pid_t pid_ = -1;
  bool hazir_ = false;
};

class YedekKum : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KumIcinde()) GTEST_SKIP() << "yalnız kum içinde (scripts/kum/kum.sh)";
    ASSERT_FALSE(Suruyor("norvik-yedek.service"));
    ASSERT_FALSE(Suruyor("norvik-geri-yukle.service"));
    std::error_code ec;
    fs::remove_all(kDurum, ec);
    fs::remove_all("/srv/silinen", ec);
    fs::remove_all("/srv/geri-yukleme", ec);
    // The backup unit and the console command as the installer would leave them.
    Yaz("/etc/systemd/system/norvik-yedek.service",
        "[Unit]\nDescription=NORVIKANT Panel yedekleme\n[Service]\nType=oneshot\nExecStart=" + kDerleme +
            "/cmd/ajan/ajan yedek-al\n");
    Calistir({"systemctl", "daemon-reload"});
    fs::create_directories("/opt/norvik-panel");
    fs::copy_file(kDerleme + "/cmd/panel/panel", "/opt/norvik-panel/panel", fs::copy_options::overwrite_existing);
    ::chmod("/opt/norvik-panel/panel", 0755);
    Yaz("/usr/local/sbin/norvik-panel",
        "#!/bin/sh\nexec runuser -u norvik-panel -- env PANEL_DB=/var/lib/norvik-panel/panel.db "
        "/opt/norvik-panel/panel \"$@\"\n",
        0755);
    SiteHazirla();
    ajan_ = std::make_unique<AjanSureci>("/run/norvik-ajan/yedek-" + std::to_string(::getpid()) + ".sock");
    ASSERT_TRUE(ajan_->Hazir()) << ajan_->Gunluk();
  }
  void TearDown() override {
    if (ajan_ && HasFailure()) std::cerr << "--- ajan günlüğü\n" << ajan_->Gunluk();
    if (HasFailure()) {
      std::cerr << "--- yedek birimi\n" << Oku(std::string(std::getenv("KUM_SYSTEMD")) + "/gunluk/norvik-yedek.service.log");
      std::cerr << "--- geri yükleme birimi\n"
                << Oku(std::string(std::getenv("KUM_SYSTEMD")) + "/gunluk/norvik-geri-yukle.service.log");
    }
    ajan_.reset();
    // The other tests of the sandbox find the backup system as it was: not installed.
    std::error_code ec;
    fs::remove_all("/etc/norvik-yedek", ec);
  }

  // Site 5 with its fixture files and database, made on first use.
  static void SiteHazirla() {
    if (!Var(kKok + "/public")) {
      AjanSureci a("/run/norvik-ajan/yedek-kur.sock");
      ASSERT_EQ(SiteEkle(a, kID, kDomain), "") << a.Gunluk();
      ajanproto::Request r;
      r.Komut = "db_ekle";
      r.SiteID = kID;
      r.Domain = kDomain;
      r.DBEk = "wp";
      auto c = a.Cagir(r);
      ASSERT_FALSE(c.hata) << Cevap(c);
    }
    auto s = Bash("set -e; cd " + kKok +
                  "/public; find . -mindepth 1 -delete; "
                  "printf 'eski sayfa\\n' > index.php; mkdir -p 'Türkçe klasör' bos-klasor; "
                  "printf 'çğüşöıİ\\n' > 'Türkçe klasör/çğüşöıİ dosya.txt'; "
                  "printf 'gizli\\n' > gizli.txt; chmod 600 gizli.txt; head -c 200000 /dev/urandom > ikili.bin; "
                  "ln -s index.php bag; ln -s /etc/passwd passwd; "
                  "chown -R -h site5:www-data .; chmod 2750 .; "
                  "printf 'geçici\\n' > ../tmp/gecici.txt; chown site5:site5 ../tmp/gecici.txt");
    ASSERT_TRUE(s.Basarili()) << s.hata_cikti;
    SQL("DROP DATABASE IF EXISTS site5_wp; DROP DATABASE IF EXISTS site5_aa; DROP DATABASE IF EXISTS site5_zz;"
        "CREATE DATABASE site5_wp CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; USE site5_wp;"
        "CREATE TABLE yazilar (id INT PRIMARY KEY, baslik VARCHAR(100));"
        "CREATE TRIGGER kirp BEFORE INSERT ON yazilar FOR EACH ROW SET NEW.baslik = TRIM(NEW.baslik);"
        "CREATE PROCEDURE say() SELECT COUNT(*) FROM yazilar;"
        "INSERT INTO yazilar VALUES (1, ' Merhaba dünya '), (2, 'Çalışkan arı'), (3, 'üç');");
  }

  // A second site, the customer acting against the first; removed by the caller.
  static void IkinciSite(AjanSureci& a) {
    if (Var(kKok2 + "/public")) return;
    ASSERT_EQ(SiteEkle(a, kID2, kDomain2), "") << a.Gunluk();
  }
  static void IkinciSiteyiSil(AjanSureci& a) {
    ajanproto::Request r;
    r.Komut = "site_sil";
    r.SiteID = kID2;
    r.Domain = kDomain2;
    auto c = a.Cagir(r);
    EXPECT_FALSE(c.hata) << Cevap(c);
  }

  static void DepoKur(const std::string& depo) {
    Yaz("/etc/norvik-yedek/restic.env",
        "# kurulumun yazdığı ayarlar\nRESTIC_REPOSITORY=" + depo + "\nRESTIC_PASSWORD=\"depo-parolasi\"\n", 0600);
    auto s = Restic({"init"});
    ASSERT_TRUE(s.Basarili()) << s.cikti << s.hata_cikti;
  }
  static void YerelDepo() {
    std::error_code ec;
    fs::remove_all("/srv/yedek-depo", ec);
    DepoKur("/srv/yedek-depo");
  }

  ajanproto::CallSonucu Komut(const std::string& komut) const { return ajan_->Cagir(komut); }
  ajanproto::CallSonucu GeriYukle(const std::string& id, const std::string& kapsam, int64_t site = kID,
                                  const std::string& domain = kDomain) const {
    ajanproto::Request r;
    r.Komut = "geri_yukle";
    r.SiteID = site;
    r.Domain = domain;
    r.YedekID = id;
    r.Kapsam = kapsam;
    return ajan_->Cagir(r);
  }
  ajanproto::YedekInfo Durum() const {
    auto c = Komut("yedek_durum");
    EXPECT_FALSE(c.hata) << Cevap(c);
    return c.yanit && c.yanit->Yedek ? *c.yanit->Yedek : ajanproto::YedekInfo{};
  }
  // Takes a backup through yedek_al and waits for the unit.
  void YedekAl() {
    auto c = Komut("yedek_al");
    ASSERT_FALSE(c.hata) << Cevap(c);
    Bekle("norvik-yedek.service");
  }
  void GeriYukleVeBekle(const std::string& id, const std::string& kapsam) {
    auto c = GeriYukle(id, kapsam);
    ASSERT_FALSE(c.hata) << Cevap(c);
    Bekle("norvik-geri-yukle.service");
  }
  ajanproto::GeriYukleme SonGeri() const {
    ajanproto::GeriYukleme g;
    auto j = metin::json::parse(Oku(kDurum + "/geri.json"));
    ajanproto::JOku(j, g);
    return g;
  }
  std::string SiteninYedegi() const {
    auto d = Durum();
    for (auto& a : d.Anliklar)
      if (a.Site == kDomain) return a.ID;
    return "";
  }

  // The whole round trip on the repository in the settings file.
  void GidisDonus() {
    std::string once_liste = Liste(kKok + "/public");
    std::string once_dokum = Dokum("site5_wp");
    YedekAl();

    std::string son = Oku(kDurum + "/son.json");
    auto j = metin::json::parse(son);
    EXPECT_TRUE(j["ok"].get<bool>()) << son;
    std::vector<std::string> anahtarlar;
    for (auto it = j.begin(); it != j.end(); ++it) anahtarlar.push_back(it.key());
    EXPECT_EQ(anahtarlar, (std::vector<std::string>{"baslangic", "bitis", "ok", "siteler"})) << son;
    bool bulundu = false;
    for (auto& s : j["siteler"]) {
      if (s["domain"] != kDomain) continue;
      bulundu = true;
      std::vector<std::string> sa;
      for (auto it = s.begin(); it != s.end(); ++it) sa.push_back(it.key());
      EXPECT_EQ(sa, (std::vector<std::string>{"domain", "ok", "boyut", "eklenen", "db_sayisi"})) << son;
      EXPECT_EQ(s["db_sayisi"], 1);
      EXPECT_GT(s["boyut"].get<int64_t>(), 200000);
    }
    EXPECT_TRUE(bulundu) << son;
    EXPECT_EQ(Oku(kDurum + "/son.json").find("\n  \"baslangic\": "), 1u);
    EXPECT_FALSE(Var(kDurum + "/dokum/" + kDomain));
    EXPECT_FALSE(Var("/var/lib/norvik-panel/panel-yedek.db"));

    auto info = Durum();
    std::string site_id, sistem_id;
    for (auto& a : info.Anliklar) {
      if (a.Site == kDomain && site_id.empty()) site_id = a.ID;
      if (a.Site.empty() && sistem_id.empty()) sistem_id = a.ID;
    }
    ASSERT_FALSE(site_id.empty());
    ASSERT_FALSE(sistem_id.empty());
    auto ls = Restic({"ls", site_id});
    ASSERT_TRUE(ls.Basarili()) << ls.hata_cikti;
    EXPECT_NE(ls.cikti.find(kDurum + "/dokum/" + kDomain + "/wp.sql\n"), std::string::npos) << ls.cikti;
    EXPECT_NE(ls.cikti.find(kKok + "/public/Türkçe klasör/çğüşöıİ dosya.txt\n"), std::string::npos);
    EXPECT_EQ(ls.cikti.find(kKok + "/tmp"), std::string::npos) << ls.cikti;
    auto sls = Restic({"ls", sistem_id});
    EXPECT_NE(sls.cikti.find("/var/lib/norvik-panel/panel-yedek.db\n"), std::string::npos) << sls.cikti;
    EXPECT_NE(sls.cikti.find("/etc/nginx/panel/sites/" + kDomain + ".conf\n"), std::string::npos);

    // Change files and rows, then bring everything back.
    auto s = Bash("set -e; cd " + kKok +
                  "/public; printf 'yeni sayfa\\n' > index.php; rm gizli.txt; rm -r bos-klasor; "
                  "printf x > yeni.txt; chmod 644 'Türkçe klasör/çğüşöıİ dosya.txt'");
    ASSERT_TRUE(s.Basarili());
    SQL("USE site5_wp; UPDATE yazilar SET baslik = 'değişti' WHERE id = 1; DELETE FROM yazilar WHERE id = 2;"
        "INSERT INTO yazilar VALUES (9, 'sonradan'); DROP PROCEDURE say;");
    std::string degisik_dokum = Dokum("site5_wp");
    std::string degisik_liste = Liste(kKok + "/public");
    std::string passwd = Oku("/etc/passwd");

    GeriYukleVeBekle(site_id.substr(0, 8), "hepsi");
    auto g = SonGeri();
    EXPECT_TRUE(g.OK) << g.Hata;
    EXPECT_EQ(g.YedekID, site_id);
    EXPECT_EQ(g.Kapsam, "hepsi");
    EXPECT_GT(g.Bitis, 0);
    EXPECT_EQ(Liste(kKok + "/public"), once_liste);
    EXPECT_EQ(Dokum("site5_wp"), once_dokum);
    EXPECT_EQ(Oku("/etc/passwd"), passwd);
    struct stat st{};
    ASSERT_EQ(::lstat((kKok + "/public").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02750u);
    auto eski = Baslayanlar("/srv/silinen", kDomain + "-public-");
    ASSERT_EQ(eski.size(), 1u);
    EXPECT_EQ(Liste(eski[0]), degisik_liste);
    std::string stamp = eski[0].substr(eski[0].size() - 15);
    std::string oncesi = "/srv/silinen/site5_wp-oncesi-" + stamp + ".sql";
    ASSERT_TRUE(Var(oncesi));
    EXPECT_EQ(Baslayanlar("/srv/geri-yukleme", "").size(), 0u);
    EXPECT_EQ(g.Mesaj, "Dosyalar geri yüklendi (önceki dosyalar " + eski[0] +
                           " klasöründe). Veritabanları geri yüklendi: site5_wp (önceki halleri /srv/silinen altında).");
    // The before-dump brings the changed state back.
    SQL("DROP DATABASE site5_wp;\n" + Oku(oncesi));
    EXPECT_EQ(Dokum("site5_wp"), degisik_dokum);
    // nginx serves the old page again.
    std::string port = std::getenv("KUM_HTTP_PORT") ? std::getenv("KUM_HTTP_PORT") : "80";
    auto sayfa = Calistir({"curl", "-sS", "--max-time", "10", "-H", "Host: " + kDomain, "http://127.0.0.1:" + port + "/"});
    EXPECT_EQ(sayfa.cikti, "eski sayfa\n") << sayfa.hata_cikti;
  }

  std::unique_ptr<AjanSureci> ajan_;
};

TEST_F(YedekKum, YerelDepoGidisDonus) {
  YerelDepo();
  Yaz(std::string(std::getenv("KUM_SYSTEMD")) + "/durum/norvik-yedek.timer/sonraki", "Thu 2026-12-17 03:30:00 UTC\n");
  GidisDonus();
  auto d = Durum();
  EXPECT_TRUE(d.Kurulu);
  EXPECT_TRUE(d.Yerel);
  EXPECT_EQ(d.Depo, "/srv/yedek-depo");
  EXPECT_EQ(d.Sonraki, 1797478200);
  // yedek_durum logs nothing.
  for (auto& s : ajan_->GunlukSatirlari()) EXPECT_EQ(s.find("yedek_durum"), std::string::npos) << s;
}

TEST_F(YedekKum, SFTPDepoGidisDonus) {
  SFTPSunucu sunucu;
  ASSERT_TRUE(sunucu.hazir());
  Calistir({"rm", "-rf", "/srv/yedek-ev/depo"});
  DepoKur("sftp:yedek-depo:/srv/yedek-ev/depo");
  GidisDonus();
  auto d = Durum();
  EXPECT_FALSE(d.Yerel);
  EXPECT_EQ(d.Depo, "sftp:yedek-depo:/srv/yedek-ev/depo");
  // The client's settings reached ssh through the sandbox's /etc only.
  EXPECT_FALSE(Var("/root/.ssh/known_hosts.kum"));
}

TEST_F(YedekKum, KurulumYokVeYanlisParola) {
  std::error_code ec;
  fs::remove("/etc/norvik-yedek/restic.env", ec);
  auto c = Komut("yedek_durum");
  ASSERT_TRUE(c.yanit);
  EXPECT_EQ(metin::JSONYaz(metin::json(*c.yanit)), R"({"ok":true,"yedek":{"kurulu":false}})");
  EXPECT_EQ(Cevap(Komut("yedek_al")), "yedekleme kurulu değil (server/05-yedekleme.sh çalıştırılmamış)");

  YerelDepo();
  // Settings without the unit: our words, never systemctl's English.
  const std::string birim = "/etc/systemd/system/norvik-yedek.service";
  fs::rename(birim, birim + ".kenar");
  Calistir({"systemctl", "daemon-reload"});
  EXPECT_EQ(Cevap(Komut("yedek_al")), "yedekleme birimi kurulu değil");
  fs::rename(birim + ".kenar", birim);
  Calistir({"systemctl", "daemon-reload"});
  YedekAl();
  std::string id = SiteninYedegi();
  ASSERT_FALSE(id.empty());
  Yaz("/etc/norvik-yedek/restic.env", "RESTIC_REPOSITORY=/srv/yedek-depo\nRESTIC_PASSWORD=yanlis\n", 0600);
  // The run records the error per site and fails.
  ASSERT_FALSE(Cevap(Komut("yedek_al")).size());
  Bekle("norvik-yedek.service");
  EXPECT_EQ(Birim("norvik-yedek.service"), "failed");
  auto j = metin::json::parse(Oku(kDurum + "/son.json"));
  EXPECT_FALSE(j["ok"].get<bool>());
  bool bulundu = false;
  for (auto& s : j["siteler"])
    if (s["domain"] == kDomain) {
      bulundu = true;
      EXPECT_EQ(s["hata"], "restic backup: exit status 1: Fatal: wrong password or no key found");
      // Its database was dumped before restic failed.
      EXPECT_EQ(s["db_sayisi"], 1);
    }
  EXPECT_TRUE(bulundu);
  auto d = Durum();
  EXPECT_TRUE(d.Kurulu);
  EXPECT_TRUE(d.Anliklar.empty());
  EXPECT_EQ(d.Hata, "restic snapshots: exit status 1: Fatal: wrong password or no key found");
  EXPECT_EQ(Cevap(GeriYukle(id, "hepsi")), "yedek bulunamadı");

  // A remote address's password never reaches the panel.
  Yaz("/etc/norvik-yedek/restic.env", "RESTIC_REPOSITORY=rest:http://kisi:cok-gizli-parola@127.0.0.1:9/depo\n"
      "RESTIC_PASSWORD=x\n", 0600);
  timespec t[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, (kDurum + "/son.json").c_str(), t, 0);
  c = Komut("yedek_durum");
  ASSERT_TRUE(c.yanit);
  std::string yanit = metin::JSONYaz(metin::json(*c.yanit));
  EXPECT_EQ(yanit.find("cok-gizli-parola"), std::string::npos) << yanit;
  EXPECT_NE(yanit.find("rest:http://kisi:xxxxx@127.0.0.1:9/depo"), std::string::npos) << yanit;
  EXPECT_NE(yanit.find("\"hata\":\"restic snapshots: "), std::string::npos) << yanit;
}

TEST_F(YedekKum, YaridaKalanGeriYuklemeHicbirSeyKaybetmez) {
  YerelDepo();
  std::string once_liste = Liste(kKok + "/public");
  SQL("CREATE DATABASE site5_aa; CREATE TABLE site5_aa.t (x INT); INSERT INTO site5_aa.t VALUES (1), (2);"
      "CREATE DATABASE site5_zz; CREATE TABLE site5_zz.u (y VARCHAR(10)); INSERT INTO site5_zz.u VALUES ('zz');");
  std::string once_aa = Dokum("site5_aa"), once_zz = Dokum("site5_zz"), once_wp = Dokum("site5_wp");

  // A snapshot made by hand: the site's files and two dumps, the second broken.
  std::string dokum = kDurum + "/dokum/" + kDomain;
  fs::create_directories(dokum);
  Yaz(dokum + "/aa.sql", "CREATE TABLE t (x INT);\nINSERT INTO t VALUES (7);\n");
  Yaz(dokum + "/zz.sql", "CREATE TABLE u (y VARCHAR(10));\nBU SQL DEGIL;\n");
  Yaz(dokum + "/Kotu-Ad.sql", "DROP DATABASE site5_wp;\n");
  std::string id = ElleYedek({kKok + "/public", dokum});
  fs::remove_all(dokum);
  ASSERT_FALSE(id.empty());

  GeriYukleVeBekle(id, "hepsi");
  auto g = SonGeri();
  EXPECT_FALSE(g.OK);
  EXPECT_EQ(Birim("norvik-geri-yukle.service"), "failed");
  auto eski = Baslayanlar("/srv/silinen", kDomain + "-public-");
  ASSERT_EQ(eski.size(), 1u);
  std::string stamp = eski[0].substr(eski[0].size() - 15);
  EXPECT_EQ(g.Hata.rfind("site5_zz yüklenemedi (önceki hali /srv/silinen/site5_zz-oncesi-" + stamp +
                             ".sql): exit status 1: ",
                         0),
            0u)
      << g.Hata;
  EXPECT_EQ(g.Mesaj, "Dosyalar geri yüklendi (önceki dosyalar " + eski[0] + " klasöründe).");
  EXPECT_EQ(Liste(eski[0]), once_liste);
  EXPECT_EQ(Dokum("site5_wp"), once_wp);  // the badly named dump was passed over
  EXPECT_EQ(Baslayanlar("/srv/geri-yukleme", "").size(), 0u);
  // Each before-dump brings its database back as it was.
  SQL("DROP DATABASE site5_aa;\n" + Oku("/srv/silinen/site5_aa-oncesi-" + stamp + ".sql"));
  SQL("DROP DATABASE site5_zz;\n" + Oku("/srv/silinen/site5_zz-oncesi-" + stamp + ".sql"));
  EXPECT_EQ(Dokum("site5_aa"), once_aa);
  EXPECT_EQ(Dokum("site5_zz"), once_zz);

  // A snapshot without public under hepsi touches no database.
  fs::create_directories(dokum);
  Yaz(dokum + "/aa.sql", "CREATE TABLE t (x INT);\n");
  std::string yeni = ElleYedek({dokum});
  fs::remove_all(dokum);
  GeriYukleVeBekle(yeni, "hepsi");
  g = SonGeri();
  EXPECT_FALSE(g.OK);
  EXPECT_EQ(g.Hata, "bu yedekte site dosyaları yok");
  EXPECT_EQ(Dokum("site5_aa"), once_aa);
  // Databases only from the same snapshot: the missing site5 database is skipped.
  SQL("DROP DATABASE site5_aa;");
  GeriYukleVeBekle(yeni, "veritabanlari");
  g = SonGeri();
  EXPECT_TRUE(g.OK) << g.Hata;
  EXPECT_EQ(g.Mesaj,
            "Veritabanı geri yüklenmedi. Sitede olmadığı için atlananlar: site5_aa (panelden aynı adla oluşturup "
            "tekrar deneyin).");

  // Client commands in a dump are refused, not run.
  SQL("CREATE DATABASE site5_aa;");
  fs::create_directories(dokum);
  Yaz(dokum + "/aa.sql", "CREATE TABLE t (x INT);\n\\! touch /srv/kacis\n");
  std::string kacis = ElleYedek({dokum});
  fs::remove_all(dokum);
  GeriYukleVeBekle(kacis, "veritabanlari");
  g = SonGeri();
  EXPECT_FALSE(g.OK);
  EXPECT_EQ(g.Hata.rfind("site5_aa yüklenemedi (önceki hali /srv/silinen/site5_aa-oncesi-", 0), 0u) << g.Hata;
  EXPECT_FALSE(Var("/srv/kacis"));
  SQL("DROP DATABASE site5_aa; DROP DATABASE site5_zz;");
}

TEST_F(YedekKum, KomutReddiHicbirSeyDegistirmez) {
  YerelDepo();
  std::string id = ElleYedek({kKok + "/public"});
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(Restic({"backup", "--tag", "sistem", "/etc/nginx/panel"}).Basarili());
  std::string liste = Liste(kKok + "/public");
  struct D {
    std::string id, kapsam;
    int64_t site;
    std::string domain, hata;
  };
  for (auto& d : std::vector<D>{
           {id, "her-sey", kID, kDomain, "geçersiz geri yükleme seçimi"},
           {id, "", kID, kDomain, "geçersiz geri yükleme seçimi"},
           {"ZZZZZZZZ", "hepsi", kID, kDomain, "geçersiz yedek kimliği"},
           {id.substr(0, 7), "hepsi", kID, kDomain, "geçersiz yedek kimliği"},
           {"--help", "hepsi", kID, kDomain, "geçersiz yedek kimliği"},
           {"0123abcd", "hepsi", kID, kDomain, "yedek bulunamadı"},
           {id, "hepsi", 6, kDomain, "site6 kullanıcısı bulunamadı"},
           {id, "hepsi", kID, "../etc", "geçersiz site bilgisi"},
       })
    EXPECT_EQ(Cevap(GeriYukle(d.id, d.kapsam, d.site, d.domain)), d.hata) << d.id << " " << d.kapsam;
  // Another site's snapshot: refused at the command.
  for (auto& a : Durum().Anliklar)
    if (a.Site.empty()) {
      EXPECT_EQ(Cevap(GeriYukle(a.ID, "hepsi")), "bu yedek bu siteye ait değil");
    }
  EXPECT_FALSE(Var(kDurum + "/geri.json"));
  EXPECT_EQ(Liste(kKok + "/public"), liste);
}

TEST_F(YedekKum, KilitVeOnbellek) {
  YerelDepo();
  std::string id = ElleYedek({kKok + "/public"});
  ASSERT_FALSE(id.empty());
  GeriYukleVeBekle(id, "dosyalar");
  std::string geri_once = Oku(kDurum + "/geri.json");

  // Hold the job lock as another job would.
  int fd = ::open((kDurum + "/kilit").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_FALSE(Komut("yedek_al").hata);
  ASSERT_TRUE(Kadar([] { return Suruyor("norvik-yedek.service"); }, 10));
  EXPECT_EQ(Cevap(Komut("yedek_al")), "yedekleme zaten çalışıyor");
  ASSERT_FALSE(GeriYukle(id, "hepsi").hata);
  EXPECT_EQ(Cevap(GeriYukle(id, "hepsi")), "başka bir geri yükleme sürüyor, bitmesini bekleyin");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(Suruyor("norvik-yedek.service"));
  EXPECT_TRUE(Suruyor("norvik-geri-yukle.service"));
  EXPECT_EQ(Oku(kDurum + "/geri.json"), geri_once);
  auto d = Durum();
  EXPECT_TRUE(d.Calisiyor);
  EXPECT_TRUE(d.GeriYukleniyor);
  ::close(fd);
  Bekle("norvik-yedek.service");
  Bekle("norvik-geri-yukle.service");
  auto g = SonGeri();
  EXPECT_TRUE(g.OK) << g.Hata;
  EXPECT_EQ(g.Kapsam, "hepsi");
  // Backup and restore never ran together: the lock serialised them.
  auto son = metin::json::parse(Oku(kDurum + "/son.json"));
  EXPECT_TRUE(son["ok"].get<bool>());
  EXPECT_TRUE(g.Baslangic >= son["bitis"].get<int64_t>() || g.Bitis <= son["baslangic"].get<int64_t>());
}

TEST_F(YedekKum, OnbellekBirListeleme) {
  YerelDepo();
  YedekAl();
  // restic's calls counted through a wrapper first on the agent's search path.
  std::string sayac = "/run/kum/restic-sayac";
  Yaz(sayac, "");
  Yaz("/usr/local/bin/restic", "#!/bin/sh\necho \"$1\" >> " + sayac + "\nexec /usr/bin/restic \"$@\"\n", 0755);
  auto say = [&] {
    std::istringstream ss(Oku(sayac));
    int n = 0;
    for (std::string l; std::getline(ss, l);) n += l == "snapshots";
    return n;
  };
  ajan_.reset();
  ajan_ = std::make_unique<AjanSureci>("/run/norvik-ajan/yedek-onbellek.sock",
                                       std::map<std::string, std::string>{{"PATH", "/usr/local/bin:" + std::string(std::getenv("PATH"))}});
  ASSERT_TRUE(ajan_->Hazir());
  auto a1 = Durum();
  auto a2 = Durum();
  EXPECT_EQ(say(), 1);
  EXPECT_EQ(a1.Anliklar, a2.Anliklar);
  // A finished run forces a new listing.
  YedekAl();
  Durum();
  fs::remove("/usr/local/bin/restic");
  EXPECT_EQ(say(), 2);
  std::istringstream satirlar(Oku(sayac));
  int listeleme = 0;
  for (std::string l; std::getline(satirlar, l);) listeleme += l == "snapshots";
  EXPECT_EQ(listeleme, 2) << Oku(sayac);
}

TEST_F(YedekKum, CokmedenSonraKayipYok) {
  YerelDepo();
  YedekAl();
  std::string son_once = Oku(kDurum + "/son.json");
  std::string id = SiteninYedegi();
  ASSERT_FALSE(id.empty());
  std::string birim_pid = std::string(std::getenv("KUM_SYSTEMD")) + "/durum/norvik-yedek.service/pid";

  // A backup killed during its work.
  ::unlink(birim_pid.c_str());
  ASSERT_FALSE(Komut("yedek_al").hata);
  ASSERT_TRUE(Kadar([&] { return Var(kDurum + "/dokum/" + kDomain) && Var(birim_pid); }, 60));
  pid_t pid = std::stoi(Oku(birim_pid));
  ::kill(-pid, SIGKILL);
  Bekle("norvik-yedek.service");
  EXPECT_EQ(Oku(kDurum + "/son.json"), son_once);
  int fd = ::open((kDurum + "/kilit").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  YedekAl();
  EXPECT_NE(Oku(kDurum + "/son.json"), son_once);
  EXPECT_TRUE(metin::json::parse(Oku(kDurum + "/son.json"))["ok"].get<bool>()) << Oku(kDurum + "/son.json");

  // A restore killed while a database loads.
  std::string once_wp = Dokum("site5_wp");
  std::string dokum = kDurum + "/dokum/" + kDomain;
  fs::create_directories(dokum);
  Yaz(dokum + "/wp.sql", "SELECT SLEEP(60);\n");
  std::string yavas = ElleYedek({dokum});
  fs::remove_all(dokum);
  std::string gpid = std::string(std::getenv("KUM_SYSTEMD")) + "/durum/norvik-geri-yukle.service/pid";
  ASSERT_FALSE(GeriYukle(yavas, "veritabanlari").hata);
  ASSERT_TRUE(Kadar([] { return Bash("pgrep -f 'mariadb --[s]andbox site5_wp' >/dev/null").Basarili(); }, 60));
  pid = std::stoi(Oku(gpid));
  std::string geri_arada = Oku(kDurum + "/geri.json");
  ::kill(-pid, SIGKILL);
  Bekle("norvik-geri-yukle.service");
  EXPECT_EQ(Oku(kDurum + "/geri.json"), geri_arada);
  auto g = SonGeri();
  EXPECT_EQ(g.Bitis, 0);
  auto oncesi = Baslayanlar("/srv/silinen", "site5_wp-oncesi-");
  ASSERT_EQ(oncesi.size(), 1u);
  std::string o = Oku(oncesi[0]);
  EXPECT_NE(o.find("-- Dump completed"), std::string::npos);
  SQL("DROP DATABASE site5_wp;\n" + o);
  EXPECT_EQ(Dokum("site5_wp"), once_wp);
  auto d = Durum();
  EXPECT_FALSE(d.GeriYukleniyor);
  ASSERT_TRUE(d.SonGeri);
  EXPECT_EQ(d.SonGeri->Bitis, 0);
  SQL("SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP%' INTO @k;"
      "SET @k = IFNULL(@k, 'DO 0'); PREPARE d FROM @k; EXECUTE d;");
}

// A table the customer holds locked makes mariadb-dump wait for the lock;
// db_sil runs the dump under the operation lock, so the deadline alone keeps
// every other site's commands answered.
TEST_F(YedekKum, KilitliTabloIslemKilidiniBirakir) {
  ajan_.reset();
  ajan_ = std::make_unique<AjanSureci>("/run/norvik-ajan/yedek-kilit.sock",
                                       std::map<std::string, std::string>{{"AJAN_DOKUM_SINIRI", "3"}});
  ASSERT_TRUE(ajan_->Hazir()) << ajan_->Gunluk();
  IkinciSite(*ajan_);
  // Held by root here: the site's user gets the same lock on its own tables.
  std::string hata;
  auto tutan = metin::Baslat(
      metin::Komut{{"mariadb", "-e", "LOCK TABLES site5_wp.yazilar WRITE; SELECT SLEEP(117);"}}, hata);
  ASSERT_GT(tutan.pid, 0) << hata;
  auto birak = [&] {
    SQL("SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP(117)%' "
        "INTO @k; SET @k = IFNULL(@k, 'DO 0'); PREPARE d FROM @k; EXECUTE d;");
    ::kill(tutan.pid, SIGTERM);
    metin::Bekle(tutan);
  };
  ASSERT_TRUE(Kadar([] {
    return Bash("mariadb -N -e \"SELECT 1 FROM information_schema.processlist WHERE info LIKE "
                "'SELECT SLEEP(117)%'\" | grep -q 1").Basarili();
  }, 20));

  ajanproto::Request sil;
  sil.Komut = "db_sil";
  sil.SiteID = kID;
  sil.Domain = kDomain;
  sil.DBEk = "wp";
  auto silme = std::async(std::launch::async, [&] { return ajan_->Cagir(sil); });
  ASSERT_TRUE(Kadar([] { return Bash("pgrep -x mariadb-dump >/dev/null").Basarili(); }, 20));
  ajanproto::Request cron;
  cron.Komut = "cron_yaz";
  cron.SiteID = kID2;
  cron.Domain = kDomain2;
  cron.Cronlar = {{"@hourly", "true"}};
  auto yazma = std::async(std::launch::async, [&] { return ajan_->Cagir(cron); });
  bool cevaplandi = yazma.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  bool silme_bitti = silme.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  birak();
  ASSERT_TRUE(cevaplandi) << "cron_yaz kilitli tablo yüzünden bekledi";
  auto c = yazma.get();
  EXPECT_FALSE(c.hata) << Cevap(c);
  ASSERT_TRUE(silme_bitti);
  EXPECT_EQ(Cevap(silme.get()),
            "yedek alınamadı, silme iptal edildi: mariadb-dump 3 saniyede bitmedi (bir tablo kilitli tutuluyor olabilir)");
  // Nothing was dropped and no dump is left running or half written.
  EXPECT_FALSE(Bash("pgrep -x mariadb-dump").Basarili());
  EXPECT_NE(Dokum("site5_wp").find("Merhaba dünya"), std::string::npos);

  // An open transaction keeps its tables' metadata lock: the dump reads past
  // it, DROP DATABASE waits for it. The server gives up at the same bound
  // instead of a day later, and the database is still there.
  auto islem = metin::Baslat(
      metin::Komut{{"mariadb", "-e",
                    "START TRANSACTION; SELECT COUNT(*) FROM site5_wp.yazilar; SELECT SLEEP(118);"}},
      hata);
  ASSERT_GT(islem.pid, 0) << hata;
  ASSERT_TRUE(Kadar([] {
    return Bash("mariadb -N -e \"SELECT 1 FROM information_schema.processlist WHERE info LIKE "
                "'SELECT SLEEP(118)%'\" | grep -q 1").Basarili();
  }, 20));
  auto silme2 = std::async(std::launch::async, [&] { return ajan_->Cagir(sil); });
  bool silme2_bitti = silme2.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  SQL("SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP(118)%' "
      "INTO @k; SET @k = IFNULL(@k, 'DO 0'); PREPARE d FROM @k; EXECUTE d;");
  ::kill(islem.pid, SIGTERM);
  metin::Bekle(islem);
  ASSERT_TRUE(silme2_bitti) << "db_sil açık işlemin kilidini bekledi";
  EXPECT_EQ(Cevap(silme2.get()),
            "mariadb: 3 saniye beklendi, bir tablo kilitli tutuluyor (sitenin açık bir işlemi olabilir); biraz sonra "
            "tekrar deneyin");
  EXPECT_NE(Dokum("site5_wp").find("Merhaba dünya"), std::string::npos);
  cron.Cronlar.clear();
  ajan_->Cagir(cron);
  IkinciSiteyiSil(*ajan_);
}

// The site's user swaps a file for a FIFO after restic looked at it and
// before restic opens it: restic waits for a writer for ever. The job kills
// it at its deadline, records the site as failed and goes on to the next.
TEST_F(YedekKum, FIFOYedegiDurdurmaz) {
  YerelDepo();
  IkinciSite(*ajan_);
  const std::string takas = kKok2 + "/public/takas.txt";
  const std::string iz = "/run/kum/restic-strace.log";
  Yaz(takas, "veri\n");
  ::chown(takas.c_str(), 0, 0);
  ASSERT_TRUE(Bash("chown site16:www-data " + takas).Basarili());
  // restic as the job starts it, with the one open of that file held back
  // two seconds (strace prints the call as it enters): the swap then lands
  // between restic's look and its open every time, not by chance.
  std::error_code ec;
  fs::remove(iz, ec);
  Yaz("/usr/local/bin/restic",
      "#!/bin/sh\nstrace -qq -f -e signal=none -A -o " + iz + " -P " + takas +
          " -e trace=openat -e inject=openat:delay_enter=2000000 -p $$ &\n"
          "sleep 0.3\nexec /usr/bin/restic \"$@\"\n",
      0755);
  Yaz("/etc/systemd/system/norvik-yedek.service",
      "[Unit]\nDescription=NORVIKANT Panel yedekleme\n[Service]\nType=oneshot\nEnvironment=AJAN_YEDEK_SINIRI=8\n"
      "ExecStart=" + kDerleme + "/cmd/ajan/ajan yedek-al\n");
  Calistir({"systemctl", "daemon-reload"});
  ASSERT_FALSE(Komut("yedek_al").hata);
  bool goruldu = Kadar([&] { return Oku(iz).find("openat(") != std::string::npos; }, 60);
  if (goruldu) {
    ASSERT_TRUE(Bash("runuser -u site16 -- sh -c 'rm " + takas + " && mkfifo " + takas + "'").Basarili());
  }
  // Every site left by the other tests is backed up through the slowed
  // restic too: on a busy machine that takes a while. A stalled job never
  // ends; the site's deadline message below shows what ended it.
  for (int i = 0; i < 1800 && Suruyor("norvik-yedek.service"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool bitti = !Suruyor("norvik-yedek.service");
  // A writer releases a restic still waiting, whatever the outcome.
  Bash("timeout 5 sh -c 'echo > " + takas + "'; rm -f " + takas + " /usr/local/bin/restic");
  Bekle("norvik-yedek.service");
  ASSERT_TRUE(goruldu) << Oku(iz);
  ASSERT_TRUE(bitti) << "yedekleme işi FIFO'da takıldı";
  EXPECT_EQ(Birim("norvik-yedek.service"), "failed");
  auto j = metin::json::parse(Oku(kDurum + "/son.json"));
  EXPECT_FALSE(j["ok"].get<bool>());
  // Sites left by other tests of this sandbox are backed up too; these two
  // come in name order, the stalled one first.
  size_t fifo = j["siteler"].size(), sonraki = fifo;
  for (size_t i = 0; i < j["siteler"].size(); ++i) {
    if (j["siteler"][i]["domain"] == kDomain2) fifo = i;
    if (j["siteler"][i]["domain"] == kDomain) sonraki = i;
  }
  ASSERT_LT(fifo, sonraki) << j.dump();
  ASSERT_LT(sonraki, j["siteler"].size()) << j.dump();
  EXPECT_FALSE(j["siteler"][fifo]["ok"].get<bool>());
  EXPECT_EQ(j["siteler"][fifo]["hata"], "restic backup: 8 saniyede bitmedi, durduruldu");
  EXPECT_TRUE(j["siteler"][sonraki]["ok"].get<bool>()) << j.dump();
  EXPECT_EQ(j["siteler"][sonraki]["db_sayisi"], 1);
  // The killed restic's lock did not stop the retention step: only the site is named.
  EXPECT_EQ(j["hata"], kDomain2 + ": restic backup: 8 saniyede bitmedi, durduruldu");
  EXPECT_FALSE(SiteninYedegi().empty());
  EXPECT_FALSE(Bash("pgrep -x restic").Basarili());
  IkinciSiteyiSil(*ajan_);
}

// A sparse file uses almost nothing on disk, but restic 0.14 restores its
// holes as data: a restore that would not fit is refused before anything is
// written, and the site stays as it was. The size comes from restic for a
// snapshot made by hand, and from what the backup read for one the agent made.
TEST_F(YedekKum, SigmayanSeyrekYedekGeriYuklenmez) {
  YerelDepo();
  for (bool ajanin : {false, true}) {
    SCOPED_TRACE(ajanin ? "ajanın yedeği" : "elle alınan yedek");
    ASSERT_TRUE(Bash("truncate -s 100M " + kKok + "/public/seyrek.bin && chown site5:www-data " + kKok +
                     "/public/seyrek.bin").Basarili());
    std::string id;
    int64_t boyut = 100 << 20;
    if (ajanin) {
      YedekAl();
      id = SiteninYedegi();
      auto kayit = metin::json::parse(Oku(kDurum + "/boyutlar.json"));
      // Under restic's short identifier, which begins the full one.
      for (auto& e : kayit)
        if (id.rfind(e[0].get<std::string>(), 0) == 0) boyut = e[1].get<int64_t>();
      EXPECT_GE(boyut, int64_t(100) << 20) << kayit.dump();
      EXPECT_LT(boyut, int64_t(101) << 20) << kayit.dump();
    } else {
      id = ElleYedek({kKok + "/public"});
    }
    fs::remove(kKok + "/public/seyrek.bin");
    ASSERT_FALSE(id.empty());
    std::string liste = Liste(kKok + "/public");
    fs::create_directories("/srv/geri-yukleme");
    ASSERT_TRUE(
        Calistir({"mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "kum-geri", "/srv/geri-yukleme"}).Basarili());
    GeriYukleVeBekle(id, "dosyalar");
    std::string kullanilan = Bash("df --output=used -B1 /srv/geri-yukleme | tail -1").cikti;
    Calistir({"umount", "/srv/geri-yukleme"});
    auto g = SonGeri();
    EXPECT_FALSE(g.OK);
    EXPECT_EQ(g.Hata, "diskte yeterli boş yer yok: yedek açılınca " + std::to_string(boyut >> 20) +
                          " MiB yazacak, boş yer 64 MiB (en az 2048 MiB boş kalmalı)");
    EXPECT_EQ(std::stoll(kullanilan), 0) << "geri yükleme dosya sistemine yazıldı";
    EXPECT_EQ(Liste(kKok + "/public"), liste);
    EXPECT_TRUE(Baslayanlar("/srv/silinen", kDomain + "-public-").empty());
  }
}

}  // namespace
