#include "ajan/site.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ajan/ajan.h"
#include "ajan/cron.h"
#include "ajan/dosya/sitefs.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/sertifika/sertifika.h"
#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"
#include "metin/zaman.h"

namespace ajan {

namespace {

std::string Neden(int e) { return std::strerror(e); }

struct Kullanici {
  uid_t uid;
  std::string ev;  // home folder
};

// nullopt when there is no such user.
std::optional<Kullanici> KullaniciBul(const std::string& ad) {
  passwd pw{};
  passwd* sonuc = nullptr;
  std::vector<char> tampon(16384);
  while (getpwnam_r(ad.c_str(), &pw, tampon.data(), tampon.size(), &sonuc) == ERANGE)
    tampon.resize(tampon.size() * 2);
  if (!sonuc) return std::nullopt;
  return Kullanici{pw.pw_uid, pw.pw_dir ? pw.pw_dir : ""};
}

bool KullaniciVar(const std::string& ad) { return KullaniciBul(ad).has_value(); }

bool Icinde(const std::vector<std::string>& l, const std::string& s) {
  for (const auto& x : l)
    if (x == s) return true;
  return false;
}

// A program whose failure only matters as a yes or no.
bool Dene(Ajan& a, const std::string& ad, const std::vector<std::string>& args) {
  try {
    a.run(ad, args);
    return true;
  } catch (const metin::Hata&) {
    return false;
  }
}

void Sessiz(Ajan& a, const std::string& ad, const std::vector<std::string>& args) { (void)Dene(a, ad, args); }

// Runs a program and wraps its failure into the caller's message.
void Calistir(Ajan& a, const std::string& onek, const std::string& ad, const std::vector<std::string>& args) {
  try {
    a.run(ad, args);
  } catch (const metin::Hata& e) {
    throw metin::Hata(onek + e.what());
  }
}

void Sil(const std::string& p) { ::unlink(p.c_str()); }

// The names of the domain's certificate: the server blocks serve these over HTTPS.
std::vector<std::string> sertifikaAdlari(const std::string& domain) {
  auto c = readCert(domain);
  return c && c->Adlar ? *c->Adlar : std::vector<std::string>{};
}

// The site's thumbnail goes with it; errors ignored.
void removeScreenshot(int64_t id) { Sil("/var/lib/norvik-ekran/site" + std::to_string(id) + ".jpg"); }

std::string RastgeleHex16() {
  unsigned char b[8];
  size_t n = 0;
  while (n < sizeof b) {
    ssize_t r = ::getrandom(b + n, sizeof b - n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw metin::Hata("rastgele ad üretilemedi");
    n += size_t(r);
  }
  static const char* h = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += h[c >> 4];
    s += h[c & 15];
  }
  return s;
}

int AltKlasorAc(int dirfd, const std::string& ad) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  return int(::syscall(SYS_openat2, dirfd, ad.c_str(), &how, sizeof how));
}

}  // namespace

// ---- names ----

std::string poolPath(const std::string& user) { return fpmConfPath(user); }
std::string phpServiceName(const std::string& user) { return "norvik-php-" + user + ".service"; }
std::string phpServicePath(const std::string& user) { return "/etc/systemd/system/" + phpServiceName(user); }
std::string siteSliceName(const std::string& user) { return "norvik-" + user + ".slice"; }
std::string siteSlicePath(const std::string& user) { return "/etc/systemd/system/" + siteSliceName(user); }
std::string nginxSitePath(const std::string& domain) { return "/etc/nginx/panel/sites/" + domain + ".conf"; }
std::string appServiceName(const std::string& user) { return "norvik-app-" + user + ".service"; }
std::string appServicePath(const std::string& user) { return "/etc/systemd/system/" + appServiceName(user); }
std::string appWrapperPath(const std::string& user) { return "/etc/norvik-app/" + user + ".sh"; }
std::string appEnvPath(const std::string& user) { return "/etc/norvik-app/" + user + ".env"; }

ajanproto::SiteAyar varsayilanAyar(const std::string& php) {
  ajanproto::SiteAyar a;
  a.PHP = php;
  a.Bellek = 256;
  a.Yukleme = 64;
  a.Sure = 120;
  a.InputVars = 3000;
  a.Kaynak = {1024, 100, 256, 10};
  return a;
}

siteVars makeSiteVars(const Ajan& a, int64_t id, const std::string& domain, const ajanproto::SiteAyar& ayar,
                      std::vector<std::string> sslAdlar) {
  siteVars v;
  v.Domain = domain;
  v.User = siteUser(id);
  v.Root = siteRoot(domain);
  v.PHP = ayar.PHP;
  v.HTTPPort = a.HTTPPort;
  v.HTTPSPort = a.HTTPSPort;
  v.AppPort = appPort(id);
  v.Ayar = ayar;
  v.SSLAdlar = std::move(sslAdlar);
  return v;
}

// ---- parent slice ----

int64_t memTotalMB(const std::string& meminfo) {
  FILE* f = std::fopen(meminfo.c_str(), "re");
  if (!f) return 0;
  char satir[256];
  int64_t kb = -1;
  while (std::fgets(satir, sizeof satir, f)) {
    long long v = 0;
    if (std::sscanf(satir, "MemTotal: %lld", &v) == 1) {
      kb = v;
      break;
    }
  }
  std::fclose(f);
  return kb < 0 ? 0 : kb / 1024;
}

std::string parentSliceConf(int64_t m) {
  int64_t l = std::max(m - 3072, m / 2);
  std::string s =
      "# Bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n"
      "# Bütün sitelerin slice'ları burada toplanır; MySQL, posta ve sistem için pay bırakılır.\n"
      "[Unit]\n"
      "Description=NORVIKANT siteleri\n"
      "\n"
      "[Slice]\n"
      "MemoryAccounting=yes\n"
      "CPUAccounting=yes\n"
      "TasksAccounting=yes\n";
  if (l > 0) {
    s += "MemoryHigh=" + std::to_string(l * 9 / 10) + "M\n";
    s += "MemoryMax=" + std::to_string(l) + "M\n";
  }
  return s;
}

std::string parentSliceConf() { return parentSliceConf(memTotalMB()); }

// ---- application files ----

std::string appWrapper(const siteVars& v) {
  std::string komut = v.Ayar.Uygulama ? v.Ayar.Uygulama->Komut : std::string();
  return "#!/bin/sh\n# " + v.Domain + ": NORVIKANT Panel üretir, elle düzenlemeyin.\n" + komut + "\n";
}

std::string appEnv(const siteVars& v) {
  std::string s = "# " + v.Domain + ": NORVIKANT Panel üretir (Uygulama sayfası), elle düzenlemeyin.\n";
  if (!v.Ayar.Uygulama) return s;
  // std::map keeps the names in ascending byte order.
  for (const auto& [ad, deger] : v.Ayar.Uygulama->Env) {
    s += ad + "=\"";
    for (char c : deger) {
      if (c == '\\' || c == '"') s += '\\';
      s += c;
    }
    s += "\"\n";
  }
  return s;
}

void appFiles(changeSet& set, const siteVars& v) {
  const std::string unit = appServicePath(v.User), sh = appWrapperPath(v.User), env = appEnvPath(v.User);
  if (v.Ayar.Uygulama) {
    mkdirAll("/etc/norvik-app", 0755);
    std::string metin = renderSite("app.service.tmpl", v);
    set.add(unit, std::move(metin), 0644);
    set.add(sh, appWrapper(v), 0755);
    set.add(env, appEnv(v), 0600);
    return;
  }
  // A deletion carries the mode too: a rollback puts the file back with it.
  if (Var(unit)) set.remove(unit).mode = 0644;
  if (Var(sh)) set.remove(sh).mode = 0755;
  if (Var(env)) set.remove(env).mode = 0600;
}

void removeAppUnits(Ajan& a, const std::string& user) {
  Sessiz(a, "systemctl", {"stop", "norvik-app-komut-" + user + ".service"});
  Sessiz(a, "systemctl", {"disable", "--now", appServiceName(user)});
  Sil(appServicePath(user));
  Sil(appWrapperPath(user));
  Sil(appEnvPath(user));
  Sil("/run/norvik-app/" + user + ".komut");
}

void fixAppModes(const std::string& user) {
  ::chmod(appWrapperPath(user).c_str(), 0755);
  ::chmod(appEnvPath(user).c_str(), 0600);
}

bool appConfigured(const std::string& user) { return Var(appServicePath(user)); }

// ---- change set of one site ----

changeSet siteChanges(const siteVars& v, int64_t memMB) {
  changeSet set;
  // Rendering everything before anything is written: a render error changes nothing.
  std::string pool = renderSite("php-fpm-pool.conf.tmpl", v);
  std::string servis = renderSite("php-fpm.service.tmpl", v);
  std::string dilim = renderSite("site.slice.tmpl", v);
  std::string nginx = renderSite("nginx-site.conf.tmpl", v);
  set.add(poolPath(v.User), std::move(pool));
  set.add(phpServicePath(v.User), std::move(servis));
  set.add(siteSlicePath(v.User), std::move(dilim));
  set.add(nginxSitePath(v.Domain), std::move(nginx));
  set.add(kParentSlicePath, parentSliceConf(memMB));
  return set;
}

// ---- logs ----

void prepareSiteLogs(const siteVars& v, const std::string& klasor) {
  // nginx's master opens a missing log as root with its own umask, readable
  // by everyone: a site would read another's reset links and tokens. The
  // files are made first, readable by root and adm only (the statistics read
  // them as root); rotation keeps the mode through logrotate's create line.
  const gid_t adm = grupID("adm").value_or(0);
  std::vector<std::string> adlar{v.Domain};
  for (const auto& s : v.Ayar.AltAlanlar) adlar.push_back(s + "." + v.Domain);
  for (const auto& ad : adlar) {
    for (const char* tur : {".access.log", ".error.log"}) {
      const std::string yol = klasor + "/" + ad + tur;
      metin::Fd f(::open(yol.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
      if (!f) throw metin::Hata("open " + yol + ": " + Neden(errno));
      struct stat st{};
      if (::fstat(f.get(), &st) != 0) throw metin::Hata("stat " + yol + ": " + Neden(errno));
      if (!S_ISREG(st.st_mode)) throw metin::Hata(yol + " düz bir dosya değil");
      // nginx writes through the descriptor its master opened, whoever owns
      // the file (a reopen after rotation gives it to the worker user again).
      if (::fchown(f.get(), 0, adm) != 0 || ::fchmod(f.get(), 0640) != 0)
        throw metin::Hata("chmod " + yol + ": " + Neden(errno));
    }
  }
}

// ---- settings ----

void ensureSubdomainDirs(int64_t id, const std::string& domain, const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  const std::string kok = siteRoot(domain);
  metin::Fd kokFd(::open(kok.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!kokFd) throw metin::Hata("site klasörü bulunamadı: " + kok);
  metin::Fd pub(AltKlasorAc(kokFd.get(), "public"));
  if (!pub) throw metin::Hata("site klasörü bulunamadı: " + kok + "/public");
  struct stat pst{};
  if (::fstat(pub.get(), &pst) != 0) throw metin::Hata("stat " + kok + "/public: " + Neden(errno));
  auto ids = lookupIDs(siteUser(id), siteUser(id));
  for (const auto& s : labels) {
    struct stat st{};
    if (::fstatat(pub.get(), s.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      throw metin::Hata("public/" + s + " bir klasör değil; alt alan adı için klasör gerekli");
    }
    if (errno != ENOENT) throw metin::Hata("stat public/" + s + ": " + Neden(errno));
    // As the file manager makes folders: the site user's, the group of
    // public, 0750 with public's set-group-id bit.
    mode_t mod = 0750 | (pst.st_mode & S_ISGID);
    if (::mkdirat(pub.get(), s.c_str(), 0700) != 0) throw metin::Hata("mkdir public/" + s + ": " + Neden(errno));
    metin::Fd alt(AltKlasorAc(pub.get(), s));
    if (!alt) throw metin::Hata("open public/" + s + ": " + Neden(errno));
    if (::fchown(alt.get(), ids.uid, pst.st_gid) != 0 || ::fchmod(alt.get(), mod) != 0)
      throw metin::Hata("chown public/" + s + ": " + Neden(errno));
    std::string sayfa = "<!doctype html><meta charset=\"utf-8\"><title>" + s + "." + domain + "</title><p>" + s +
                        "." + domain + " hazır. Dosyalarınızı public/" + s + " klasörüne yükleyin.</p>\n";
    // Written under a hidden staging name and moved into place, never over
    // an existing file.
    std::string gecici = ".nk-yukleme-" + RastgeleHex16();
    metin::Fd f(::openat(alt.get(), gecici.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!f) throw metin::Hata("open public/" + s + "/index.html: " + Neden(errno));
    bool tamam = ::fchown(f.get(), ids.uid, pst.st_gid) == 0 && ::fchmod(f.get(), 0640) == 0 &&
                 ::write(f.get(), sayfa.data(), sayfa.size()) == ssize_t(sayfa.size()) && f.Kapat() == 0 &&
                 ::renameat2(alt.get(), gecici.c_str(), alt.get(), "index.html", RENAME_NOREPLACE) == 0;
    if (!tamam) {
      int e = errno;
      ::unlinkat(alt.get(), gecici.c_str(), 0);
      throw metin::Hata("write public/" + s + "/index.html: " + Neden(e));
    }
  }
}

void configureSite(Ajan& a, int64_t id, const std::string& domain, const std::optional<ajanproto::SiteAyar>& ayar) {
  if (!ayar) throw metin::Hata("ayar gönderilmedi");
  verifySite(id, domain);
  if (auto m = ayar->Validate()) throw metin::Hata(*m);
  auto surumler = PHPVersions();
  if (!Icinde(surumler, ayar->PHP)) throw metin::Hata("PHP " + ayar->PHP + " bu sunucuda kurulu değil");
  for (const auto& s : ayar->AltAlanlar)
    if (!ajanproto::ValidDomain(s + "." + domain)) throw metin::Hata("geçersiz alan adı: " + s + "." + domain);
  ensureSubdomainDirs(id, domain, ayar->AltAlanlar);
  if (const auto& u = ayar->Uygulama) {
    if (!u->Python.empty()) {
      if (!Icinde(PythonVersions(), u->Python))
        throw metin::Hata("Python " + u->Python + " bu sunucuda kurulu değil (server/12-python.sh)");
    } else if (!Icinde(NodeVersions(), u->Node)) {
      throw metin::Hata("Node.js " + u->Node + " bu sunucuda kurulu değil (server/10-nodejs.sh)");
    }
  }
  applySite(a, surumler, makeSiteVars(a, id, domain, *ayar, sertifikaAdlari(domain)));
}

void applySite(Ajan& a, const std::vector<std::string>& phpVersions, const siteVars& v) {
  const std::string servis = phpServiceName(v.User);
  const std::string uygulama = appServiceName(v.User);

  changeSet set = siteChanges(v, memTotalMB());
  appFiles(set, v);
  const bool appDegisti = set.changedPath(appServicePath(v.User)) || set.changedPath(appWrapperPath(v.User)) ||
                          set.changedPath(appEnvPath(v.User));
  std::vector<std::string> eskiHavuzlar;
  for (const auto& s : phpVersions) {
    std::string p = "/etc/php/" + s + "/fpm/pool.d/" + v.User + ".conf";
    if (Var(p)) {
      set.remove(p);
      eskiHavuzlar.push_back(s);
    }
  }
  const bool calisiyordu = Dene(a, "systemctl", {"is-active", "--quiet", servis});
  if (calisiyordu && !set.anyChanged()) return;

  // An application that the record no longer has stops before its files go;
  // how it ran is noted so that a failed apply can bring it back.
  bool appDurduruldu = false, appEtkindi = false, appAktifti = false;
  if (!v.Ayar.Uygulama && Var(appServicePath(v.User))) {
    appEtkindi = Dene(a, "systemctl", {"is-enabled", "--quiet", uygulama});
    appAktifti = a.unitActive(uygulama);
    Sessiz(a, "systemctl", {"disable", "--now", uygulama});
    appDurduruldu = true;
  }
  auto appGeriGetir = [&] {
    if (!appDurduruldu) return;
    if (appEtkindi) Sessiz(a, "systemctl", {"enable", uygulama});
    if (appAktifti) {
      Sessiz(a, "systemctl", {"reset-failed", uygulama});
      Sessiz(a, "systemctl", {"start", uygulama});
    }
  };

  const bool unitDegisti = set.changedPath(phpServicePath(v.User));
  try {
    mkdirAll("/etc/norvik-php", 0755);
    set.apply();
    fixAppModes(v.User);
  } catch (const metin::Hata&) {
    // apply already put back what it had written.
    fixAppModes(v.User);
    if (appDurduruldu) {
      Sessiz(a, "systemctl", {"daemon-reload"});
      appGeriGetir();
    }
    throw;
  }

  auto geriAl = [&] {
    set.rollback();
    fixAppModes(v.User);
    Sessiz(a, "systemctl", {"daemon-reload"});
    if (calisiyordu) Sessiz(a, "systemctl", {"restart", servis});
    else Sessiz(a, "systemctl", {"disable", "--now", servis});
    appGeriGetir();
  };
  try {
    Calistir(a, "PHP ayarı hatalı: ", "php-fpm" + v.PHP, {"-t", "--fpm-config", poolPath(v.User)});
    prepareSiteLogs(v);
    Calistir(a, "Nginx ayarı hatalı: ", "nginx", {"-t"});
    a.run("systemctl", {"daemon-reload"});
    if (unitDegisti || !calisiyordu) {
      a.run("systemctl", {"enable", servis});
      Calistir(a, "PHP servisi başlatılamadı: ", "systemctl", {"restart", servis});
    } else {
      a.run("systemctl", {"reload", servis});
    }
  } catch (const metin::Hata&) {
    geriAl();
    throw;
  }

  if (v.Ayar.Uygulama && appDegisti) {
    Sessiz(a, "systemctl", {"enable", uygulama});
    Sessiz(a, "systemctl", {"reset-failed", uygulama});
    Sessiz(a, "systemctl", {"restart", uygulama});
  }
  // The new file passed nginx -t; a failed reload is reported as it is.
  a.run("systemctl", {"reload", "nginx"});
  if (!eskiHavuzlar.empty()) {
    a.uyu(std::chrono::seconds(3));
    for (const auto& s : eskiHavuzlar) Sessiz(a, "systemctl", {"reload", "php" + s + "-fpm"});
  }
}

void removeSiteUnits(Ajan& a, const std::string& user) {
  removeAppUnits(a, user);
  Sessiz(a, "systemctl", {"disable", "--now", phpServiceName(user)});
  Sil(phpServicePath(user));
  Sil(siteSlicePath(user));
  Sil(poolPath(user));
  Sessiz(a, "systemctl", {"daemon-reload"});
}

// ---- user ids ----

namespace {

// Ordinary users' uids as Debian's account tools hand them out.
constexpr uid_t kUIDEnAz = 1000, kUIDSinir = 60000;

uid_t EnYuksekUID(const std::string& passwd) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(passwd.c_str(), "re"), std::fclose);
  if (!f) throw metin::Hata("open " + passwd + ": " + Neden(errno));
  uid_t en = 0;
  struct passwd pw{};
  struct passwd* sonuc = nullptr;
  std::vector<char> tampon(16384);
  for (;;) {
    int e = ::fgetpwent_r(f.get(), &pw, tampon.data(), tampon.size(), &sonuc);
    if (e == ERANGE) {
      tampon.resize(tampon.size() * 2);
      continue;
    }
    if (e != 0 || !sonuc) break;
    if (pw.pw_uid >= kUIDEnAz && pw.pw_uid < kUIDSinir) en = std::max(en, pw.pw_uid);
  }
  return en;
}

// Children first, then the folder; `dev` keeps the walk on one file system.
int SahibininkileriSil(int dizin, const std::string& yol, uid_t uid, dev_t dev, int derinlik) {
  // A listing cut short by an error still has its names looked at.
  std::vector<std::string> adlar;
  dosya::KlasorAdlari(dizin, &adlar, SIZE_MAX);
  int kalan = 0;
  for (const auto& ad : adlar) {
    struct stat st{};
    if (::fstatat(dizin, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid == uid) {
      if (int h = dosya::SilAgac(dizin, ad.c_str())) {
        metin::Gunluk("silinen sitenin geçici dosyası kaldırılamadı: " + yol + "/" + ad + ": " + Neden(h));
        ++kalan;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != dev) continue;
    if (derinlik >= 64) {
      metin::Gunluk("geçici klasör çok derin, aranmadı: " + yol + "/" + ad);
      continue;
    }
    metin::Fd alt(::openat(dizin, ad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (alt) kalan += SahibininkileriSil(alt.get(), yol + "/" + ad, uid, dev, derinlik + 1);
  }
  return kalan;
}

}  // namespace

uid_t nextSiteUID(const std::string& durum, const std::string& passwd) {
  std::string eski;
  uid_t son = 0;
  if (DosyaOku(durum, eski)) son = uid_t(std::max<int64_t>(0, std::min<int64_t>(sayiOku(metin::Kirp(eski)), kUIDSinir)));
  uid_t uid = std::max({son, EnYuksekUID(passwd), kUIDEnAz - 1}) + 1;
  if (uid >= kUIDSinir) throw metin::Hata("yeni site kullanıcısı için boş kullanıcı numarası kalmadı");
  std::string klasor = durum.substr(0, durum.rfind('/'));
  if (!klasor.empty()) mkdirAll(klasor, 0700);
  writeAtomic(durum, std::to_string(uid) + "\n", 0600);
  return uid;
}

int removeOwnedTemp(uid_t uid, const std::vector<std::string>& klasorler) {
  // root's own files are never a site's leftovers.
  if (uid == 0) return 0;
  int kalan = 0;
  for (const auto& k : klasorler) {
    metin::Fd fd(::open(k.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0) continue;
    kalan += SahibininkileriSil(fd.get(), k, uid, st.st_dev, 0);
  }
  return kalan;
}

// ---- creation and deletion ----

void addSite(Ajan& a, int64_t id, const std::string& domain, const std::string& php) {
  if (id <= 0 || !ajanproto::ValidDomain(domain)) throw metin::Hata("geçersiz site bilgisi");
  auto surumler = PHPVersions();
  if (!ajanproto::PHPRe(php) || !Icinde(surumler, php))
    throw metin::Hata("PHP " + php + " bu sunucuda kurulu değil");
  const std::string kok = siteRoot(domain);
  if (Var(kok) || Var(nginxSitePath(domain))) throw metin::Hata("bu domain için sunucuda zaten dosyalar var");
  const std::string user = siteUser(id);
  if (KullaniciVar(user)) throw metin::Hata(user + " kullanıcısı zaten var");

  // Undo steps, run newest first when a later step fails.
  std::vector<std::function<void()>> geri;
  try {
    const std::string uid = std::to_string(nextSiteUID());
    a.run("useradd", {"--uid", uid, "--home-dir", kok, "--no-create-home", "--shell", "/usr/sbin/nologin",
                      "--user-group", user});
    geri.push_back([&] { Sessiz(a, "userdel", {user}); });
    auto ids = lookupIDs(user, "www-data");
    mkdirOwned(kok, 0755, 0, 0);
    geri.push_back([&] {
      std::error_code ec;
      std::filesystem::remove_all(kok, ec);
    });
    mkdirOwned(kok + "/public", 02750, ids.uid, ids.grup_gid);
    mkdirOwned(kok + "/logs", 0750, ids.uid, ids.gid);
    mkdirOwned(kok + "/tmp", 0700, ids.uid, ids.gid);

    siteVars v = makeSiteVars(a, id, domain, varsayilanAyar(php), {});
    writeAtomicOwned(kok + "/public/index.php", renderSite("index.php.tmpl", v), 0640, ids.uid, ids.grup_gid);
    geri.push_back([&] {
      removeSiteUnits(a, user);
      Sil(nginxSitePath(domain));
      Sessiz(a, "systemctl", {"reload", "nginx"});
    });
    applySite(a, surumler, v);
  } catch (...) {
    for (auto it = geri.rbegin(); it != geri.rend(); ++it) (*it)();
    throw;
  }
  refreshSendMap(a);
}

namespace {

// Whether a site that fails verifySite is one whose creation never finished
// (the agent stopped mid-way, or undid it after the panel stopped waiting):
// true when the parts that exist are provably this site's. The user siteN is
// made first, with the site's folder as its home, so it is the proof; without
// it, a folder or web server file of the domain belongs to no site of ours and
// stays untouched.
bool YarimSite(int64_t id, const std::string& domain) {
  if (id <= 0 || !ajanproto::ValidDomain(domain)) return false;
  const auto k = KullaniciBul(siteUser(id));
  if (k) return k->ev == siteRoot(domain);
  return !Var(siteRoot(domain)) && !Var(nginxSitePath(domain));
}

}  // namespace

void deleteSite(Ajan& a, int64_t id, const std::string& domain) {
  // A site the agent never finished can always be deleted: whatever part of
  // it exists goes, so its domain is free again.
  bool yarim = false;
  try {
    verifySite(id, domain);
  } catch (const metin::Hata&) {
    if (!YarimSite(id, domain)) throw;
    yarim = true;
  }
  const std::string kok = siteRoot(domain);
  const std::string user = siteUser(id);
  // Databases are made only for a finished site (their commands check it).
  if (!yarim) a.backupAndDropSiteDatabases(id, kok + "/_veritabani_yedekleri");

  if (Var(nginxSitePath(domain))) {
    if (::unlink(nginxSitePath(domain).c_str()) != 0 && errno != ENOENT)
      throw metin::Hata("remove " + nginxSitePath(domain) + ": " + Neden(errno));
    Calistir(a, "Nginx ayarı hatalı: ", "nginx", {"-t"});
    a.run("systemctl", {"reload", "nginx"});
  }
  removeSiteUnits(a, user);
  removeScreenshot(id);
  for (const auto& s : PHPVersions()) {
    std::string p = "/etc/php/" + s + "/fpm/pool.d/" + user + ".conf";
    if (!Var(p)) continue;
    if (::unlink(p.c_str()) != 0) throw metin::Hata("remove " + p + ": " + Neden(errno));
    a.run("systemctl", {"reload", "php" + s + "-fpm"});
  }
  Sil(cronPath(id));
  deleteCert(a, domain);
  trashMailDomain(a, domain);
  const bool kullanici = KullaniciVar(user);
  if (kullanici) {
    Sessiz(a, "pkill", {"-KILL", "-u", user});
    a.uyu(std::chrono::milliseconds(500));
    // What the user left in the shared temporary folders goes with it (a
    // setuid copy of a shell there would otherwise outlive the account).
    // Nothing of the user runs any more to make new files.
    if (auto k = KullaniciBul(user)) removeOwnedTemp(k->uid);
  }

  // The folder moves before the user goes, and comes back when the user
  // cannot be removed: whatever fails, a repeated deletion still finds the
  // site as verifySite expects it and can finish the job.
  std::string hedef;
  if (Var(kok)) {
    mkdirAll(kSilinenKoku, 0700);
    hedef = std::string(kSilinenKoku) + "/" + domain + "-" + metin::Damga(a.saat());
    if (::renameat2(AT_FDCWD, kok.c_str(), AT_FDCWD, hedef.c_str(), RENAME_NOREPLACE) != 0)
      throw metin::Hata("rename " + kok + " " + hedef + ": " + Neden(errno));
  }
  if (kullanici) {
    try {
      try {
        a.run("userdel", {user});
      } catch (const metin::Hata&) {
        // A process that escaped the first kill keeps the user busy.
        Sessiz(a, "pkill", {"-KILL", "-u", user});
        a.uyu(std::chrono::milliseconds(500));
        a.run("userdel", {user});
      }
    } catch (const metin::Hata&) {
      if (!hedef.empty() && ::renameat2(AT_FDCWD, hedef.c_str(), AT_FDCWD, kok.c_str(), RENAME_NOREPLACE) != 0)
        metin::Gunluk("site klasörü geri taşınamadı: " + hedef + ": " + Neden(errno));
      throw;
    }
  }
  refreshSendMap(a);
}

}  // namespace ajan
