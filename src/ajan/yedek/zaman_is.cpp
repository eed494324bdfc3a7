// The preview job (ajan zaman-ac ...): restores a snapshot's site files and
// dumps into a temporary copy, loads the dumps into preview databases, runs a
// PHP-FPM master of its own for the copy and an nginx block in front of it,
// serves it for two hours at most and removes everything when it ends. The
// live site is never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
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

// The inodes of the TCP sockets listening on the port, IPv4 and IPv6.
std::vector<uint64_t> DinleyenSoketler(int port) {
  std::vector<uint64_t> out;
  char son[8];
  std::snprintf(son, sizeof son, ":%04X", port);
  for (const char* yol : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string icerik;
    if (!DosyaOku(yol, icerik)) continue;
    for (const auto& satir : metin::Bol(icerik, '\n')) {
      auto alan = metin::Kelimeler(satir);
      // sl local_address rem_address st ... inode (the tenth field); 0A is LISTEN.
      if (alan.size() < 10 || alan[3] != "0A" || !metin::BitiyorMu(alan[1], son)) continue;
      uint64_t inode = 0;
      auto [p, ec] = std::from_chars(alan[9].data(), alan[9].data() + alan[9].size(), inode);
      if (ec == std::errc() && p == alan[9].data() + alan[9].size()) out.push_back(inode);
    }
  }
  return out;
}

// True when nginx's master (root, from its pid file) holds every one of the
// sockets. A site's user can only hold sockets of its own.
bool NginxTutuyor(const std::vector<uint64_t>& soketler) {
  std::string pid_metni;
  if (!DosyaOku("/run/nginx.pid", pid_metni)) return false;
  std::string pid(metin::Kirp(pid_metni));
  if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::string kok = "/proc/" + pid;
  struct stat st{};
  if (::stat(kok.c_str(), &st) != 0 || st.st_uid != 0) return false;
  std::vector<uint64_t> kalan = soketler;
  std::error_code ec;
  for (fs::directory_iterator f(kok + "/fd", ec), son; !ec && f != son; f.increment(ec)) {
    char hedef[64];
    ssize_t n = ::readlink(f->path().c_str(), hedef, sizeof hedef - 1);
    if (n <= 8) continue;
    std::string_view h(hedef, static_cast<size_t>(n));
    if (!metin::BasliyorMu(h, "socket:[")) continue;
    uint64_t inode = 0;
    std::from_chars(h.data() + 8, h.data() + h.size(), inode);
    kalan.erase(std::remove(kalan.begin(), kalan.end(), inode), kalan.end());
  }
  return kalan.empty();
}

// An HTTP answer from the listener on the loopback address of the port
// (nginx answers a plain request on a TLS port too, with 400).
bool HTTPCevapVar(int port) {
  for (const char* adres : {"127.0.0.1", "::1"}) {
    bool v6 = std::strchr(adres, ':') != nullptr;
    metin::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    timeval t{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    int r;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, adres, &a.sin6_addr);
      r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, adres, &a.sin_addr);
      r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (r != 0) continue;
    const char istek[] = "HEAD /_zaman_hazir HTTP/1.0\r\n\r\n";
    if (::send(fd.get(), istek, sizeof istek - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof istek - 1)) continue;
    char buf[16];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_WAITALL);
    if (n >= 9 && std::string_view(buf, 7) == "HTTP/1.") return true;
  }
  return false;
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
  // Its restored size, read beside that listing.
  std::future<int64_t> boyut;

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
    checkRestoreSpace(y.kok, boyut.valid() ? boyut.get() : restoreSize(a, tam));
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
      int h = kok ? dosya::SilAgac(kok.get(), ".acilis") : errno;
      if (h != 0 && h != ENOENT) {
        metin::Gunluk("zaman makinesi: " + SistemHatasi("remove", acilis, h));
        throw metin::Hata(kTemizlenemedi);
      }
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
    // Short steps: the administrator waits for every one of them.
    for (int i = 0; i < 250 && !Var(soket); ++i) {
      iptal.Denetle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    writeAtomic(y.nginx, nginx, 0644);
    metin::Komut test{{"nginx", "-t"}};
    auto t = a.calistir(test);
    if (!t.Basarili()) {
      writeAtomic(y.nginx, zamanKapaliNginx(), 0644);
      throw metin::Hata("Nginx ayarı hatalı: " + metin::KomutHatasi(test, t));
    }
    a.run("systemctl", {"reload", "nginx"});
    // The administrator's browser goes to the port with the panel's cookie:
    // ready only once nginx itself holds every listener there and answers.
    // A reload opens its listeners after systemctl returns, and a port that
    // someone else took first stays theirs (nginx only logs it).
    bool tutuldu = false;
    for (auto son = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
      auto soketler = DinleyenSoketler(kZamanPort);
      tutuldu = !soketler.empty() && NginxTutuyor(soketler) && HTTPCevapVar(kZamanPort);
      if (tutuldu || std::chrono::steady_clock::now() >= son) break;
      iptal.Denetle();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!tutuldu)
      throw metin::Hata("önizleme portu " + std::to_string(kZamanPort) +
                        " nginx'te açılamadı (portu başka bir süreç tutuyor olabilir)");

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
  std::future<int64_t> boyut;
  std::future<std::vector<resticSnapshot>> liste;
  // The identifier goes into restic's arguments: only what the rule allows.
  // The listing and the size run while the previous preview is cleaned up
  // (restic is slow to start); the size is used only for the snapshot the
  // site check accepts.
  if (ajanproto::YedekIDRe(yedek_id)) {
    boyut = std::async(std::launch::async, [&a, yedek_id] { return restoreSize(a, yedek_id); });
    liste = std::async(std::launch::async, [&a, yedek_id] { return listSnapshots(a, {yedek_id}); });
  }
  ZamanIsi is{a, iptal, d, yedek_id, domain, php, panel, site_id, std::nullopt, std::move(boyut)};
  auto listeyiAl = [&] {
    if (!liste.valid()) return;
    try {
      auto l = liste.get();
      int64_t z = 0;
      if (l.size() == 1) {
        is.anlik = l[0];
        if (rfc3339(l[0].Time, z)) d.YedekZaman = z;
      }
    } catch (const std::exception&) {
    }
  };
  // A clean-up that fails is logged with its reason and reported: a copy
  // left behind makes every later preview of that site fail.
  auto temizle = [&] {
    std::string h = cleanTimeMachine(a);
    if (!h.empty()) metin::Gunluk("zaman makinesi temizlenemedi: " + h);
    return h.empty();
  };
  try {
    bool temiz = temizle();
    listeyiAl();
    if (!temiz) throw metin::Hata(kTemizlenemedi);
    // The panel address and the PHP version reach a configuration file and
    // a program name: the job checks them again, whoever started it.
    if (!ajanproto::ValidPanelURL(panel)) throw metin::Hata("geçersiz panel adresi");
    if (!ajanproto::PHPRe(php)) throw metin::Hata("PHP " + php + " bu sunucuda kurulu değil");
    is.Hazirla();
  } catch (const std::exception& e) {
    listeyiAl();
    d.Aktif = false;
    d.Hazir = false;
    d.Hata = e.what();
    if (!temizle() && d.Hata != kTemizlenemedi) d.Hata += "; " + std::string(kTemizlenemedi);
    is.Yaz();
    throw metin::Hata(d.Hata);
  }
  if (!temizle()) {
    d.Hata = kTemizlenemedi;
    is.Yaz();
    throw metin::Hata(d.Hata);
  }
}

void RunTimeMachine(const std::string& yedek_id, int64_t site_id, const std::string& domain, const std::string& php,
                    const std::string& panel_adresi) {
  Ajan a(80, 443);
  runTimeMachine(a, yedek_id, site_id, domain, php, panel_adresi);
}

}  // namespace ajan
