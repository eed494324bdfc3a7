#include "ajan/icgoru/wordpress.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "ajan/dosya/sitefs.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

bool surumHarfi(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}
bool bosluk(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }
bool satirBasi(char c) { return c == ' ' || c == '\t' || c == '/' || c == '*' || c == '#' || c == '@'; }

bool kucukBuyukEsit(std::string_view s, std::string_view k) {
  if (s.size() < k.size()) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (a != k[i]) return false;
  }
  return true;
}

// For each line: the text after the leading run of blanks, "/", "*", "#"
// and "@" and after the label (compared without regard to case), up to the
// line feed; the first line for which `f` gives a value answers.
template <class F>
auto satirlarda(std::string_view bas, std::string_view etiket, F f) -> decltype(f(std::string_view{})) {
  size_t i = 0;
  while (i <= bas.size()) {
    size_t son = bas.find('\n', i);
    if (son == std::string_view::npos) son = bas.size();
    std::string_view satir = bas.substr(i, son - i);
    size_t k = 0;
    while (k < satir.size() && satirBasi(satir[k])) ++k;
    if (kucukBuyukEsit(satir.substr(k), etiket))
      if (auto v = f(satir.substr(k + etiket.size()))) return v;
    i = son + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> wpSurumBul(std::string_view bas) {
  constexpr std::string_view ad = "$wp_version";
  for (size_t p = bas.find(ad); p != std::string_view::npos; p = bas.find(ad, p + 1)) {
    size_t i = p + ad.size();
    while (i < bas.size() && bosluk(bas[i])) ++i;
    if (i >= bas.size() || bas[i] != '=') continue;
    ++i;
    while (i < bas.size() && bosluk(bas[i])) ++i;
    if (i >= bas.size() || (bas[i] != '\'' && bas[i] != '"')) continue;
    size_t b = ++i;
    while (i < bas.size() && surumHarfi(bas[i])) ++i;
    if (i == b || i >= bas.size() || (bas[i] != '\'' && bas[i] != '"')) continue;
    return std::string(bas.substr(b, i - b));
  }
  return std::nullopt;
}

std::optional<std::string> eklentiAdiBul(std::string_view bas) {
  return satirlarda(bas, "plugin name:", [](std::string_view r) -> std::optional<std::string> {
    // Blanks after the colon, then at least one character, less the blanks,
    // tabs and asterisks at the end; the name is then trimmed.
    if (r.empty()) return std::nullopt;
    size_t i = 0;
    while (i + 1 < r.size() && (r[i] == ' ' || r[i] == '\t')) ++i;
    r.remove_prefix(i);
    while (r.size() > 1 && (r.back() == ' ' || r.back() == '\t' || r.back() == '*')) r.remove_suffix(1);
    return std::string(metin::Kirp(r));
  });
}

std::string eklentiSurumuBul(std::string_view bas) {
  auto v = satirlarda(bas, "version:", [](std::string_view r) -> std::optional<std::string> {
    size_t i = 0;
    while (i < r.size() && (r[i] == ' ' || r[i] == '\t')) ++i;
    size_t b = i;
    while (i < r.size() && surumHarfi(r[i])) ++i;
    if (i == b) return std::nullopt;
    return std::string(r.substr(b, i - b));
  });
  return v.value_or("");
}

std::optional<ajanproto::WPBilgi> wpInfoFrom(const wpKaynak& k) {
  auto surum = wpSurumBul(k.bas("public/wp-includes/version.php"));
  if (!surum) return std::nullopt;
  ajanproto::WPBilgi wp;
  wp.Surum = *surum;
  const std::string kok = "public/wp-content/plugins";
  auto dene = [&](const std::string& dosya) {
    std::string bas = k.bas(kok + "/" + dosya);
    auto ad = eklentiAdiBul(bas);
    if (!ad) return false;
    wp.Eklentiler.push_back({dosya, *ad, eklentiSurumuBul(bas)});
    return true;
  };
  auto phpMi = [](const std::string& n) {
    size_t nokta = n.rfind('.');
    return nokta != std::string::npos && n.compare(nokta, std::string::npos, ".php") == 0;
  };
  for (const auto& n : k.adlar(kok, kWPEklentiKlasoruAdi)) {
    if (wp.Eklentiler.size() >= kWPEnCokEklenti) break;
    if (n.empty() || n[0] == '.') continue;
    if (phpMi(n)) {
      dene(n);
      continue;
    }
    if (dene(n + "/" + n + ".php")) continue;
    for (const auto& f : k.adlar(kok + "/" + n, kWPKlasorGirdisi))
      if (phpMi(f) && f != n + ".php" && dene(n + "/" + f)) break;
  }
  return wp;
}

namespace {

std::string basOku(const dosya::SiteFS& fs, const std::string& yol) {
  dosya::Girdi g;
  try {
    g = fs.openOwnedFile(yol);
  } catch (const metin::Hata&) {
    return {};
  }
  std::string s(kWPBasBoyu, '\0');
  size_t n = 0;
  while (n < s.size()) {
    ssize_t r = ::read(g.fd.get(), s.data() + n, s.size() - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {};
    if (r == 0) break;
    n += size_t(r);
  }
  s.resize(n);
  return s;
}

std::vector<std::string> adlariOku(const dosya::SiteFS& fs, const std::string& yol, size_t enCok) {
  // O_DIRECTORY is checked before anything is opened, so a FIFO in the
  // folder's place fails at once instead of blocking.
  int fd = fs.Coz(yol, O_RDONLY | O_DIRECTORY | O_NONBLOCK, true);
  if (fd < 0) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd), ::closedir);
  if (!d) {
    ::close(fd);
    return {};
  }
  // The smallest `enCok` names: a max-heap of that size, so the memory is
  // bounded whatever the folder holds and the answer is the sorted listing's
  // head.
  std::vector<std::string> adlar;
  for (;;) {
    dirent* e = ::readdir(d.get());
    if (!e) break;  // the end, or a read error: the names so far stand
    std::string_view ad = e->d_name;
    if (ad == "." || ad == ".." || enCok == 0) continue;
    if (adlar.size() < enCok) {
      adlar.emplace_back(ad);
      std::push_heap(adlar.begin(), adlar.end());
    } else if (ad < std::string_view(adlar.front())) {
      std::pop_heap(adlar.begin(), adlar.end());
      adlar.back() = ad;
      std::push_heap(adlar.begin(), adlar.end());
    }
  }
  std::sort_heap(adlar.begin(), adlar.end());
  return adlar;
}

}  // namespace

wpKaynak wpKaynakSite(const dosya::SiteFS& fs) {
  wpKaynak k;
  k.bas = [&fs](const std::string& yol) { return basOku(fs, yol); };
  k.adlar = [&fs](const std::string& yol, size_t enCok) { return adlariOku(fs, yol, enCok); };
  return k;
}

std::optional<ajanproto::WPBilgi> wpInfo(int64_t id, const std::string& domain) {
  dosya::SiteFS fs = dosya::SiteFS::Ac(id, domain);
  return wpInfoFrom(wpKaynakSite(fs));
}

}  // namespace ajan
