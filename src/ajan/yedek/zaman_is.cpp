// The preview job (ajan zaman-ac ...): restores a snapshot's site files and
// dumps into a temporary copy, loads the dumps into preview databases, runs a
// PHP-FPM master of its own for the copy and an nginx block in front of it,
// serves it for two hours at most and removes everything when it ends. The
// live site is never touched.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/dosya/sitefs.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/panel_adresi.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajan/yedek/isler.h"
#include "ajan/yedek/restic.h"
#include "ajan/yedek/zaman.h"
#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/surec.h"

namespace ajan {

namespace fs = std::filesystem;

namespace {

const char* const kIptal = "zaman makinesi durduruldu";

std::string SistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string neden = std::strerror(e);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return islem + " " + yol + ": " + neden;
}

// SIGTERM (systemd's stop of the unit) and SIGINT, received through a
// signalfd: the job looks at it between steps and waits on it at the end.
class Iptal {
 public:
  Iptal() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    ::sigprocmask(SIG_BLOCK, &s, nullptr);
    fd_ = metin::Fd(::signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  int fd() const { return fd_.get(); }
  bool Geldi() {
    signalfd_siginfo bilgi{};
    while (fd_ && ::read(fd_.get(), &bilgi, sizeof bilgi) == static_cast<ssize_t>(sizeof bilgi)) geldi_ = true;
    return geldi_;
  }
  void Denetle() {
    if (Geldi()) throw metin::Hata(kIptal);
  }

 private:
  metin::Fd fd_;
  bool geldi_ = false;
};

// The preview's PHP-FPM master. Every way out stops it: SIGTERM, then
// SIGKILL when it has not ended 10 seconds later.
struct FPMUstasi {
  metin::ArkaSurec s;
  ~FPMUstasi() { Durdur(); }
  bool Bitti(int ms) const {
    pollfd p{s.pidfd.get(), POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r > 0;
  }
  void Durdur() {
    if (s.pid <= 0) return;
    ::kill(s.pid, SIGTERM);
    if (!Bitti(10000)) ::kill(s.pid, SIGKILL);
    metin::Bekle(s);
  }
};

struct ZamanIsi {
  Ajan& a;
  Iptal& iptal;
  ajanproto::ZamanDurum& d;
  std::string yedek_id, domain, php, panel;
  int64_t id;
  // The snapshot as the job's first listing found it, when it found exactly one.
  std::optional<resticSnapshot> anlik;

  void Yaz() {
    try {
      writeJSON(zamanJSONYolu(), d);
    } catch (const std::exception&) {
    }
  }
  void Asama(const std::string& s) {
    d.Asama = s;
    Yaz();
  }

  void Hazirla() {
    const auto& y = zamanYollari();
    verifySite(id, domain);
    // The first listing already answers the site check when it holds the
    // site's snapshot: a second restic run would cost as much again.
    std::string tam, site;
    if (anlik && anlik->site(site) && site == domain && ajanproto::YedekIDRe(anlik->ID)) tam = anlik->ID;
    else tam = snapshotForSite(a, yedek_id, domain);
    std::string dir = y.kok + "/" + domain;
    std::string acilis = y.kok + "/.acilis";
    mkdirAll(dir, 0755);
    if (::mkdir(acilis.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", acilis, errno));

    Asama("Dosyalar yedekten çıkarılıyor");
    std::string dokumler = yedekYollari().durum + "/dokum/" + domain;
    runRestic(a, {"restore", tam, "--target", acilis, "--include", siteRoot(domain) + "/public", "--include",
                  dokumler});
    iptal.Denetle();
    std::string user = siteUser(id);
    auto k = lookupIDs(user, "www-data");
    std::string pub = acilis + siteRoot(domain) + "/public";
    struct stat st{};
    if (::lstat(pub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw metin::Hata("bu yedekte site dosyaları yok");
    SahipVer(pub, k.uid, k.grup_gid);
    if (::chmod(pub.c_str(), 02750) != 0) throw metin::Hata(SistemHatasi("chmod", pub, errno));
    if (::rename(pub.c_str(), (dir + "/public").c_str()) != 0)
      throw metin::Hata(SistemHatasi("rename", pub, errno));
    mkdirOwned(dir + "/tmp", 0700, k.uid, k.gid);

    Asama("Veritabanları yükleniyor");
    std::vector<std::string> sql;
    std::error_code ec;
    for (fs::directory_iterator it(acilis + dokumler, ec), son; !ec && it != son; it.increment(ec)) {
      std::string ad = it->path().filename().string();
      if (ad.size() > 4 && metin::BitiyorMu(ad, ".sql")) sql.push_back(ad);
    }
    std::sort(sql.begin(), sql.end());
    std::map<std::string, std::string> adlar;
    for (const auto& dosya : sql) {
      std::string ek = dosya.substr(0, dosya.size() - 4);
      if (!ajanproto::DBEkRe(ek)) continue;
      std::string s = user + "_" + ek;
      std::string p = "zm" + std::to_string(id) + "_" + ek;
      try {
        loadTimeMachineDB(a, s, p, acilis + dokumler + "/" + dosya);
      } catch (const std::exception& e) {
        throw metin::Hata(s + " yüklenemedi: " + e.what());
      }
      adlar[s] = p;
      iptal.Denetle();
    }
    {
      metin::Fd kok(::open(y.kok.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (kok) dosya::SilAgac(kok.get(), ".acilis");
    }

    Asama("Ayarlar hazırlanıyor");
    onizlemeAdresi adres = previewAddress(panel);
    rewriteTimeMachineConfig(dir + "/public", adlar, adres.Adres);
    zamanSablonVerisi v;
    v.Domain = domain;
    v.User = user;
    v.Dir = dir;
    v.TLS = adres.TLS;
    v.Host = adres.Host;
    v.YedekID = tam.substr(0, 8);
    v.PanelURL = panel;
    v.PanelListen = panelListen();
    std::string fpm = renderZamanFPM(v);
    std::string nginx = renderZamanNginx(v);
    mkdirAll(y.calisma, 0755);
    std::string conf = y.calisma + "/php-fpm.conf";
    writeAtomic(conf, fpm, 0644);
    std::string program = "php-fpm" + php;
    try {
      a.run(program, {"-t", "--fpm-config", conf});
    } catch (const std::exception& e) {
      throw metin::Hata(std::string("PHP ayarı hatalı: ") + e.what());
    }

    FPMUstasi usta;
    std::string baslama;
    usta.s = metin::Baslat(metin::Komut{{program, "--nodaemonize", "--fpm-config", conf}}, baslama);
    if (usta.s.pid <= 0) throw metin::Hata(program + ": " + baslama);
    std::string soket = y.calisma + "/php.sock";
    for (int i = 0; i < 50 && !Var(soket); ++i) {
      iptal.Denetle();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    writeAtomic(y.nginx, nginx, 0644);
    metin::Komut test{{"nginx", "-t"}};
    auto t = a.calistir(test);
    if (!t.Basarili()) {
      ::unlink(y.nginx.c_str());
      throw metin::Hata("Nginx ayarı hatalı: " + metin::KomutHatasi(test, t));
    }
    a.run("systemctl", {"reload", "nginx"});

    d.Hazir = true;
    d.Adres = adres.Adres + "/";
    d.Asama.clear();
    d.Bitis = a.saat() + kZamanOmru;
    Yaz();
    metin::Gunluk("zaman makinesi hazır: " + domain + " (yedek " + tam.substr(0, 8) + ") → " + adres.Adres);

    auto bitis = std::chrono::steady_clock::now() + std::chrono::seconds(kZamanOmru);
    for (;;) {
      if (iptal.Geldi()) break;
      auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(bitis - std::chrono::steady_clock::now());
      if (kalan.count() <= 0) break;
      pollfd p[2] = {{iptal.fd(), POLLIN, 0}, {usta.s.pidfd.get(), POLLIN, 0}};
      int r = ::poll(p, 2, static_cast<int>(std::min<int64_t>(kalan.count(), 60000)));
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        auto s = metin::Bekle(usta.s);
        metin::Gunluk("zaman makinesi PHP'si durdu: " + s.DurumMetni());
        break;
      }
    }
    d.Aktif = false;
    d.Hazir = false;
    Yaz();
  }
};

}  // namespace

void loadTimeMachineDB(Ajan& a, const std::string& s, const std::string& p, const std::string& dokum) {
  a.runSQL("CREATE DATABASE `" + p + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;");
  // Only a plain file that restic wrote is loaded.
  metin::Fd fd(::open(dokum.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw metin::Hata(SistemHatasi("open", dokum, fd ? EINVAL : errno));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // The dump's text comes from the site's own data: the client runs it with
  // its own commands (shell escapes, file reads) switched off.
  metin::Komut k{{"mariadb", "--sandbox", p}};
  k.girdi_fd = fd.get();
  auto r = a.calistir(k);
  if (!r.Basarili())
    throw metin::Hata(r.DurumMetni() + ": " + std::string(metin::Kirp(r.cikti + r.hata_cikti)));

  static const std::regex ozet(R"(IDENTIFIED (?:BY PASSWORD|VIA \S+ USING) '([^']+)')");
  std::string ifadeler;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    std::string hash;
    try {
      std::string out = a.runSQL("SHOW CREATE USER '" + s + "'@'" + host + "';");
      std::smatch m;
      if (out.size() < 65536 && std::regex_search(out, m, ozet)) {
        std::string h = m[1];
        if (h.find('\'') == std::string::npos && h.find('\\') == std::string::npos) hash = h;
      }
    } catch (const std::exception&) {
    }
    if (!hash.empty())
      ifadeler += "CREATE USER IF NOT EXISTS '" + p + "'@'" + host + "' IDENTIFIED BY PASSWORD '" + hash + "';\n";
    else
      ifadeler += "CREATE USER IF NOT EXISTS '" + p + "'@'" + host + "' IDENTIFIED BY '" + newPassword() + "';\n";
    ifadeler += "GRANT ALL PRIVILEGES ON `" + p + "`.* TO '" + p + "'@'" + host + "';\n";
  }
  a.runSQL(ifadeler);
}

void runTimeMachine(Ajan& a, const std::string& yedek_id, int64_t site_id, const std::string& domain,
                    const std::string& php, const std::string& panel) {
  Iptal iptal;
  ajanproto::ZamanDurum d;
  d.Aktif = true;
  d.SiteID = site_id;
  d.Domain = domain;
  d.YedekID = yedek_id;
  std::optional<resticSnapshot> anlik;
  try {
    // The identifier goes into restic's arguments: only what the rule allows.
    if (ajanproto::YedekIDRe(yedek_id)) {
      auto l = listSnapshots(a, {yedek_id});
      int64_t z = 0;
      if (l.size() == 1) {
        anlik = l[0];
        if (rfc3339(l[0].Time, z)) d.YedekZaman = z;
      }
    }
  } catch (const std::exception&) {
  }
  ZamanIsi is{a, iptal, d, yedek_id, domain, php, panel, site_id, anlik};
  cleanTimeMachine(a);
  try {
    // The panel address and the PHP version reach a configuration file and
    // a program name: the job checks them again, whoever started it.
    if (!ajanproto::ValidPanelURL(panel)) throw metin::Hata("geçersiz panel adresi");
    if (!ajanproto::PHPRe(php)) throw metin::Hata("PHP " + php + " bu sunucuda kurulu değil");
    is.Hazirla();
  } catch (const std::exception& e) {
    d.Aktif = false;
    d.Hazir = false;
    d.Hata = e.what();
    is.Yaz();
    cleanTimeMachine(a);
    throw;
  }
  cleanTimeMachine(a);
}

void RunTimeMachine(const std::string& yedek_id, int64_t site_id, const std::string& domain, const std::string& php,
                    const std::string& panel_adresi) {
  Ajan a(80, 443);
  runTimeMachine(a, yedek_id, site_id, domain, php, panel_adresi);
}

}  // namespace ajan
