/*
 * Keeps the hourly sending limits in a text map that is also their only storage: sendMapText
 * writes both limits with entries for the site folders, and currentSendLimits reads the limits
 * back from that file. writeSendLimits replaces the map first, then installs the embedded rule,
 * tests it and reloads Rspamd, but only when the rule on disk differs. sendStatus and openSending
 * work on Redis keys of the form nk:say:<sender>:<hour> and nk:dur:<sender> through redisCLI,
 * which reads address and password from Rspamd's settings on each call. saatDamgasi supplies the
 * hour part, so counters are looked up by UTC hour.
 */
#include "ajan/posta/gonderim.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "ajan/ajan.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajanproto/kurallar.h"
#include "metin/gomulu.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"

// Declared at global scope on purpose: inside ajan::posta the same line would name a different
// symbol.
extern const metin::Gomulu ajan_gonderim_kurali[];

namespace ajan::posta {

namespace {

// currentSendLimits needs no special case for this line: the text after its first space is no
// number, so it is skipped.
constexpr const char* kHaritaBasligi = "# NORVIKANT Panel ajanı tarafından üretilir, elle düzenlemeyin.";

// An empty file counts as read, because only the state of f is checked. On false, icerik keeps its
// old value.
bool DosyaOku(const std::string& yol, std::string& icerik) {
  std::ifstream f(yol, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return false;
  icerik = s.str();
  return true;
}

// Does not follow links, so a dangling link counts as present.
bool Var(const std::string& yol) {
  struct stat st{};
  return ::lstat(yol.c_str(), &st) == 0;
}

// The whole text must be a number: "12a", " 5" and "+5" fail, "-5" passes. After a failure v may
// still hold the leading digits, so callers must not use it then.
bool TamSayi(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// site<N> with N a decimal number without leading zeros; 0 otherwise.
int64_t SiteNo(std::string_view ad) {
  if (!metin::BasliyorMu(ad, "site")) return 0;
  auto d = ad.substr(4);
  // Eighteen digits fit in int64_t, which is why the result of TamSayi below needs no check.
  if (d.empty() || d[0] == '0' || d.size() > 18) return 0;
  for (char c : d)
    if (c < '0' || c > '9') return 0;
  int64_t n = 0;
  TamSayi(d, n);
  return n;
}

// An unknown user gives an empty name, which SiteNo turns into 0, so sendMapText leaves that site
// out.
std::string KullaniciAdi(uid_t uid) {
  std::vector<char> tampon(16384);
  passwd pw{}, *sonuc = nullptr;
  if (::getpwuid_r(uid, &pw, tampon.data(), tampon.size(), &sonuc) != 0 || !sonuc) return "";
  return pw.pw_name;
}

}  // namespace

std::string_view gonderimKurali() {
  const metin::Gomulu* g = metin::GomuluBul(ajan_gonderim_kurali, "rspamd.lua");
  return g ? std::string_view(g->veri, g->boyut) : std::string_view();
}

std::string gonderimSayacBetigi() {
  std::string_view k = gonderimKurali();
  // Lua drops the line feed right after an opening long bracket, so it is cut here too and the
  // result equals the string Lua sees.
  constexpr std::string_view bas = "[=[\n", son = "]=]";
  size_t b = k.find(bas);
  if (b == std::string_view::npos) return "";
  b += bas.size();
  size_t e = k.find(son, b);
  if (e == std::string_view::npos) return "";
  return std::string(k.substr(b, e - b));
}

// Fields are zero-padded to a fixed width (hour 9 becomes 09), so comparing two stamps as text
// compares their times.
std::string saatDamgasi(int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d%H", &tm);
  return b;
}

std::string sendMapText(const ajanproto::GonderimSinir& s, const std::string& siteler) {
  std::string metin = std::string(kHaritaBasligi) + "\nsinir:site " + std::to_string(s.Site) + "\nsinir:kutu " +
                      std::to_string(s.Kutu) + "\n";
  std::vector<std::string> girdiler;
  // A folder that cannot be opened leaves a map with just the limits.
  if (DIR* d = ::opendir(siteler.c_str())) {
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      std::string ad = e->d_name;
      if (ad == "." || ad == ".." || !ajanproto::ValidDomain(ad)) continue;
      struct stat st{};
      if (::fstatat(dfd, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (::fstatat(dfd, (ad + "/public").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      // st now describes public, so its owner decides the site number. Owner site7 with uid 1005
      // and folder example.com gives "alan:example.com 7", "uid:1005 7" and "site:7 7".
      int64_t n = SiteNo(KullaniciAdi(st.st_uid));
      if (n == 0) continue;
      std::string no = std::to_string(n);
      girdiler.push_back("alan:" + ad + " " + no);
      girdiler.push_back("uid:" + std::to_string(st.st_uid) + " " + no);
      girdiler.push_back("site:" + no + " " + no);
    }
    ::closedir(d);
  }
  // readdir has no fixed order; sorting gives the same text for the same sites.
  std::sort(girdiler.begin(), girdiler.end());
  metin += metin::Birlestir(girdiler, "\n") + "\n";
  return metin;
}

void writeSendMap(const ajanproto::GonderimSinir& s) {
  writeAtomic(kGonderimHaritasi, sendMapText(s, kSitelerKoku), 0644);
}

// Each limit falls back to its default on its own when its line is missing or holds no number.
ajanproto::GonderimSinir currentSendLimits(const std::string& harita) {
  ajanproto::GonderimSinir s{kVarsayilanSiteSiniri, kVarsayilanKutuSiniri};
  std::string icerik;
  if (!DosyaOku(harita, icerik)) return s;
  for (const auto& satir : metin::Bol(icerik, '\n')) {
    size_t bosluk = satir.find(' ');
    if (bosluk == std::string::npos) continue;
    std::string_view anahtar = std::string_view(satir).substr(0, bosluk);
    int64_t v = 0;
    if (!TamSayi(metin::Kirp(std::string_view(satir).substr(bosluk + 1)), v)) continue;
    if (anahtar == "sinir:site") s.Site = v;
    if (anahtar == "sinir:kutu") s.Kutu = v;
  }
  return s;
}

void writeSendLimits(Ajan& a, const std::optional<ajanproto::GonderimSinir>& s) {
  if (!s) throw metin::Hata("gönderim sınırı gönderilmedi");
  if (auto h = s->Validate()) throw metin::Hata(*h);
  struct stat st{};
  if (::lstat(kRspamdYerel, &st) != 0 || !S_ISDIR(st.st_mode))
    throw metin::Hata("e-posta sunucusu kurulu değil (server/08-eposta.sh)");
  writeSendMap(*s);

  // The old rule is kept in memory because configtest reads the installed files: the new rule has
  // to be in place before it can be tested.
  std::string eski;
  bool eski_var = DosyaOku(kGonderimKurali, eski);
  std::string_view kural = gonderimKurali();
  if (eski_var && eski == kural) return;
  writeAtomic(kGonderimKurali, kural, 0644);
  try {
    a.run("rspamadm", {"configtest"});
  } catch (const std::exception& e) {
    // A rule Rspamd refuses must not stay behind for its next reload.
    try {
      if (eski_var)
        writeAtomic(kGonderimKurali, eski, 0644);
      else
        ::unlink(kGonderimKurali);
    } catch (const std::exception& g) {
      // Only logged, so the caller still gets the configtest error as the cause.
      metin::Gunluk(std::string("eski Rspamd kuralı geri yazılamadı: ") + g.what());
    }
    throw metin::Hata(std::string("Rspamd ayarı hatalı: ") + e.what());
  }
  a.run("systemctl", {"reload", "rspamd"});
}

// Accepts just a quoted numeric address with a port; a host name gives false. The outputs change
// only on success.
bool redisAdresi(std::string_view conf, std::string& adres, std::string& port) {
  static const std::regex desen(R"re(servers\s*=\s*"([0-9.]+):([0-9]+)")re");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(conf.begin(), conf.end(), m, desen)) return false;
  adres = m[1].str();
  port = m[2].str();
  return true;
}

bool redisParolasi(std::string_view conf, std::string& parola) {
  // `\b` keeps other settings ending in "password" (sentinel_password) out.
  static const std::regex desen(R"re(\bpassword\s*=\s*"([^"\\]*)")re");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(conf.begin(), conf.end(), m, desen)) return false;
  parola = m[1].str();
  return !parola.empty();
}

std::string redisCLI(const Ajan& a, const std::vector<std::string>& args) {
  std::string conf;
  if (!DosyaOku(kRspamdRedis, conf)) throw metin::Hata("Rspamd Redis ayarı yok");
  std::string adres, port, parola;
  if (!redisAdresi(conf, adres, port)) throw metin::Hata("Rspamd Redis adresi okunamadı");
  // redis-cli exits 0 on an error reply (NOAUTH, READONLY, NOREPLICAS,
  // MISCONF) unless told otherwise: with -e such a reply is a failure.
  metin::Komut k{{"redis-cli", "-h", adres, "-p", port, "--raw", "-e"}};
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  // The password goes in the environment, which only root can read; every
  // user of the server can read a command line.
  k.ortam = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  if (redisParolasi(conf, parola)) k.ortam->push_back("REDISCLI_AUTH=" + parola);
  k.ciktiyi_ayir = true;
  auto s = a.calistir(k);
  if (!s.Basarili()) throw metin::Hata("redis-cli: " + metin::KomutHatasi(k, s));
  // Trailing empty lines go as well, so an MGET whose last keys have expired yields fewer lines
  // than keys; gonderimTopla allows for that.
  std::string c = std::move(s.cikti);
  while (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

void gonderimTopla(ajanproto::GonderimDurum& d, const std::vector<std::string>& anahtarlar,
                   const std::vector<std::string>& degerler, int64_t now) {
  if (!d.Saat) d.Saat.emplace();
  if (!d.Gun) d.Gun.emplace();
  if (!d.Durdurulan) d.Durdurulan.emplace();
  // The older stamp is an exclusive bound: at 15 UTC yesterday's hour 15 is left out, and hours 16
  // to 15 make 24 with the running one.
  const std::string simdi = saatDamgasi(now), once = saatDamgasi(now - 24 * 3600);
  size_t n = std::min(anahtarlar.size(), degerler.size());
  for (size_t i = 0; i < n; ++i) {
    std::string_view k = anahtarlar[i];
    int64_t v = 0;
    // A key that expired between scan and MGET has an empty value and counts as 0.
    if (!TamSayi(degerler[i], v)) v = 0;
    if (metin::BasliyorMu(k, "nk:dur:")) {
      (*d.Durdurulan)[std::string(k.substr(7))] = v;
    } else if (metin::BasliyorMu(k, "nk:say:")) {
      std::string_view kalan = k.substr(7);
      // The last colon is the separator because a sender may contain colons itself: "a:b:<hour>"
      // splits into "a:b" and the hour.
      size_t c = kalan.rfind(':');
      if (c == std::string_view::npos) continue;
      std::string kimlik(kalan.substr(0, c));
      std::string_view damga = kalan.substr(c + 1);
      if (metin::BitiyorMu(kimlik, ":-")) continue;
      if (damga > once) (*d.Gun)[kimlik] += v;
      if (damga == simdi) (*d.Saat)[kimlik] += v;
    }
  }
}

ajanproto::GonderimDurum sendStatus(const Ajan& a, int64_t now) {
  ajanproto::GonderimDurum d;
  d.Saat.emplace();
  d.Gun.emplace();
  d.Durdurulan.emplace();
  d.Sinir = currentSendLimits();
  if (!Var(kGonderimKurali)) return d;
  std::vector<std::string> anahtarlar;
  try {
    std::string c = redisCLI(a, {"--scan", "--pattern", "nk:*"});
    std::istringstream ss(c);
    for (std::string k; ss >> k;) anahtarlar.push_back(k);
  } catch (const std::exception&) {
    return d;
  }
  // Set once Redis has answered the scan, so a failing MGET still reports an installed rule, with
  // empty tables.
  d.Kurulu = true;
  if (anahtarlar.empty()) return d;
  std::vector<std::string> args = {"MGET"};
  args.insert(args.end(), anahtarlar.begin(), anahtarlar.end());
  std::string c;
  try {
    c = redisCLI(a, args);
  } catch (const std::exception&) {
    return d;
  }
  // MGET answers in the order of its keys, which is what lets values be matched to keys by index.
  gonderimTopla(d, anahtarlar, metin::Bol(c, '\n'), now);
  return d;
}

// Clears the stop flag and the running hour's counter in one command. Counters of earlier hours
// stay, so the daily sum still includes them.
void openSending(const Ajan& a, const std::string& kimlik, int64_t now) {
  if (!ajanproto::ValidGonderimKimlik(kimlik)) throw metin::Hata("geçersiz gönderen");
  // DEL answers the number of keys it removed; anything else is no reopening.
  std::string c = redisCLI(a, {"DEL", "nk:dur:" + kimlik, "nk:say:" + kimlik + ":" + saatDamgasi(now)});
  int64_t n = 0;
  // An answer of 0 is accepted: the sender had neither key.
  if (!TamSayi(c, n)) throw metin::Hata("redis-cli: beklenmeyen yanıt: " + std::string(metin::Kirp(c).substr(0, 200)));
}

}  // namespace ajan::posta

namespace ajan {

// Rebuilds the site entries while carrying over the limits in the map. Without a map nothing is
// created, and a failure is logged rather than passed to the caller.
void refreshSendMap(Ajan&) {
  if (!Var(posta::kGonderimHaritasi)) return;
  try {
    posta::writeSendMap(posta::currentSendLimits());
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("gönderim haritası yazılamadı: ") + e.what());
  }
}

}  // namespace ajan
