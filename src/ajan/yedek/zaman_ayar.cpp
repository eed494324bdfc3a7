// The preview copy's configuration: database names rewritten to the preview
// databases, the preview's address and the two rendered configuration files.
//
// The copy belongs to the site user, who can reach it (SFTP, the live site's
// PHP) while root rewrites it. So the walk never follows a link, opens each
// candidate without blocking and writes only through the descriptor it has
// just checked to be a plain file: a link or FIFO swapped in meanwhile is
// passed over, never written through and never waited on.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ajan/dosya/sitefs.h"
#include "ajan/ortak.h"
#include "ajan/site_sablon.h"
#include "ajan/yedek/restic.h"
#include "ajan/yedek/zaman.h"
#include "metin/fd.h"
#include "metin/hata.h"

namespace ajan {

namespace {

constexpr std::array<std::string_view, 16> kAyarDosyalari = {
    "wp-config.php", ".env",         "config.php",     "configuration.php", "settings.php",   "settings.local.php",
    "env.php",       "database.php", "config.inc.php", "parameters.yml",    "parameters.php", "local.xml",
    "db.php",        "connect.php",  "baglanti.php",   "ayar.php"};

constexpr size_t kEnBuyukAyar = 1048576;
// A folder whose path below the copy has this many slashes is not entered.
constexpr long kEnDerinEgik = 4;

bool kelimeKarakteri(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool girilmez(std::string_view ad) { return ad == "node_modules" || ad == "uploads" || ad == "cache"; }

std::string sistemMetni(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct Yuruyus {
  const dosya::SiteFS& fs;
  const std::map<std::string, std::string>& adlar;
  const std::string& adres;

  void Dosya(int dizin, const std::string& ad, const std::string& yol) {
    int r = fs.Coz(ad, O_RDWR | O_NONBLOCK, false, dizin, RESOLVE_NO_SYMLINKS);
    if (r < 0) return;
    metin::Fd fd(r);
    struct stat st{};
    // Root writes only into a plain file that has no other name, so a hard
    // link planted in the copy cannot carry the write elsewhere.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) > kEnBuyukAyar) return;
    std::string icerik;
    char tampon[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (n == 0) break;
      icerik.append(tampon, static_cast<size_t>(n));
      if (icerik.size() > kEnBuyukAyar) return;  // it grew while being read
    }
    std::string yeni = icerik;
    for (const auto& [eski, onizleme] : adlar) yeni = kelimeDegistir(yeni, eski, onizleme);
    if (yol == "wp-config.php")
      yeni = "<?php define('WP_HOME', '" + adres + "'); define('WP_SITEURL', '" + adres +
             "'); /* zaman makinesi önizlemesi */ ?>" + yeni;
    if (yeni == icerik) return;
    // Written over from the start and cut to the new length afterwards: a
    // truncation to zero first would make ext4 flush every such file at close.
    size_t yazilan = 0;
    while (yazilan < yeni.size()) {
      ssize_t n = ::pwrite(fd.get(), yeni.data() + yazilan, yeni.size() - yazilan, static_cast<off_t>(yazilan));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw metin::Hata("write " + yol + ": " + sistemMetni(n < 0 ? errno : EIO));
      yazilan += static_cast<size_t>(n);
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(yeni.size())) != 0)
      throw metin::Hata("write " + yol + ": " + sistemMetni(errno));
  }

  void Klasor(int dizin, const std::string& yol) {
    int kopya = ::fcntl(dizin, F_DUPFD_CLOEXEC, 0);
    if (kopya < 0) return;
    DIR* d = ::fdopendir(kopya);
    if (!d) {
      ::close(kopya);
      return;
    }
    struct Girdi {
      std::string ad;
      unsigned char tur;
    };
    std::vector<Girdi> girdiler;
    while (dirent* e = ::readdir(d)) {
      std::string_view ad = e->d_name;
      if (ad == "." || ad == "..") continue;
      girdiler.push_back({std::string(ad), e->d_type});
    }
    ::closedir(d);
    for (auto& g : girdiler) {
      std::string alt = yol.empty() ? g.ad : yol + "/" + g.ad;
      unsigned char tur = g.tur;
      if (tur == DT_UNKNOWN) {
        struct stat st{};
        if (::fstatat(dizin, g.ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        tur = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (tur == DT_DIR) {
        if (girilmez(g.ad) || std::count(alt.begin(), alt.end(), '/') >= kEnDerinEgik) continue;
        int r = fs.Coz(g.ad, O_RDONLY | O_DIRECTORY | O_NONBLOCK, false, dizin, RESOLVE_NO_SYMLINKS);
        if (r < 0) continue;
        metin::Fd alt_fd(r);
        Klasor(alt_fd.get(), alt);
      } else if (tur == DT_REG && zamanAyarDosyasi(g.ad)) {
        Dosya(dizin, g.ad, alt);
      }
    }
  }
};

SablonVeri zamanVeri(const zamanSablonVerisi& v) {
  SablonVeri d;
  d.set("Domain", v.Domain);
  d.set("User", v.User);
  d.set("Dir", v.Dir);
  d.set("Port", std::to_string(kZamanPort));
  d.set("TLS", v.TLS ? SablonVeri(SablonVeri::type::bool_true) : SablonVeri(SablonVeri::type::bool_false));
  d.set("Host", v.Host);
  d.set("YedekID", v.YedekID);
  d.set("PanelURL", v.PanelURL);
  d.set("PanelListen", v.PanelListen);
  return d;
}

}  // namespace

ZamanYollari& zamanYollari() {
  static ZamanYollari y;
  return y;
}

std::string zamanJSONYolu() { return yedekYollari().durum + "/zaman.json"; }

bool zamanAyarDosyasi(std::string_view ad) {
  return std::find(kAyarDosyalari.begin(), kAyarDosyalari.end(), ad) != kAyarDosyalari.end();
}

bool onizlemeAdi(std::string_view ad) {
  if (ad.substr(0, 2) != "zm") return false;
  size_t i = 2;
  while (i < ad.size() && ad[i] >= '0' && ad[i] <= '9') ++i;
  if (i == 2 || i >= ad.size() || ad[i] != '_' || i + 1 == ad.size()) return false;
  for (++i; i < ad.size(); ++i) {
    char c = ad[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// One pass that changes every whole-word appearance gives what two passes of
// "(^|\W)name($|\W)" give: the second pass of that pattern only catches the
// names whose leading separator the first pass had consumed.
std::string kelimeDegistir(std::string_view metin, std::string_view eski, std::string_view yeni) {
  if (eski.empty()) return std::string(metin);
  std::string out;
  size_t bas = 0, i = 0;
  while ((i = metin.find(eski, i)) != std::string_view::npos) {
    size_t son = i + eski.size();
    bool sol = i == 0 || !kelimeKarakteri(metin[i - 1]);
    bool sag = son == metin.size() || !kelimeKarakteri(metin[son]);
    if (sol && sag) {
      out.append(metin.substr(bas, i - bas));
      out.append(yeni);
      bas = i = son;
    } else {
      ++i;
    }
  }
  out.append(metin.substr(bas));
  return out;
}

void rewriteTimeMachineConfig(const std::string& klasor, const std::map<std::string, std::string>& adlar,
                              const std::string& adres) {
  dosya::SiteFS fs = dosya::SiteFS::KokAc(klasor);
  int r = fs.Coz(".", O_RDONLY | O_DIRECTORY | O_NONBLOCK, false, -1, RESOLVE_NO_SYMLINKS);
  if (r < 0) throw metin::Hata(klasor + ": " + sistemMetni(-r));
  metin::Fd kok(r);
  Yuruyus y{fs, adlar, adres};
  y.Klasor(kok.get(), "");
}

onizlemeAdresi previewAddress(const std::string& panel) {
  onizlemeAdresi a;
  std::string_view p = panel;
  bool https = p.substr(0, 8) == "https://";
  std::string_view host;
  if (https) host = p.substr(8);
  else if (p.substr(0, 7) == "http://") host = p.substr(7);
  host = host.substr(0, host.find(':'));
  if (https && !host.empty()) {
    bool temiz = std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (temiz && Var(zamanYollari().sertifikalar + "/" + std::string(host) + "/fullchain.pem")) {
      a.TLS = true;
      a.Host = host;
    }
  }
  std::string ad = host.empty() ? std::string("127.0.0.1") : std::string(host);
  a.Adres = std::string(a.TLS ? "https" : "http") + "://" + ad + ":" + std::to_string(kZamanPort);
  return a;
}

std::string renderZamanFPM(const zamanSablonVerisi& v) { return renderData("zaman-fpm.conf.tmpl", zamanVeri(v)); }
std::string renderZamanNginx(const zamanSablonVerisi& v) {
  return renderData("zaman-nginx.conf.tmpl", zamanVeri(v));
}

}  // namespace ajan
