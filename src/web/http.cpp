/*
 * Holds the HTTP pieces between the connection and the page handlers: reading cookies, queries and
 * forms out of a request, building headers and redirects for an answer, and checking names, values
 * and body framing. Form data is parsed on first use: FormAl reads the query and then the body,
 * from memory or from a spooled file, and hands it to SorguAyristir or CokParcaliAyristir. The
 * result and its error are kept in the request, so later calls return the same form. The escaping,
 * date and comparison helpers hold no state.
 */
#include "web/http.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace web {

namespace {

// Independent of the locale: 'I' becomes 'i' even under Turkish rules, and bytes above 127 stay as
// they are.
char AsciiKucuk(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EsitHarfDuyarsiz(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiKucuk(a[i]) != AsciiKucuk(b[i])) return false;
  return true;
}

std::string_view KirpBosluk(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int OnaltiDeger(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unnamed temporary file for spooled form parts.
metin::Fd GeciciDosya() {
  // O_TMPFILE creates a file that never has a name. Where the file system lacks it, a named file
  // is made and unlinked at once; either way the space is freed when the descriptor closes. If
  // both fail the Fd is invalid, which the caller must check.
  const char* tmp = std::getenv("TMPDIR");
  std::string dizin = (tmp && *tmp) ? tmp : "/tmp";
  int fd = ::open(dizin.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string sablon = dizin + "/norvik-form-XXXXXX";
    fd = ::mkostemp(sablon.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(sablon.c_str());
  }
  return metin::Fd(fd);
}

bool HepsiniYaz(int fd, std::string_view veri) {
  // write may take fewer bytes than asked or be interrupted by a signal, so the rest is sent again
  // until nothing remains.
  while (!veri.empty()) {
    ssize_t n = ::write(fd, veri.data(), veri.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    veri.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

// An ordering, not an equality test: names that differ only in ASCII case compare as equivalent,
// so "content-type" finds "Content-Type".
bool BuyukKucukEsit::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return AsciiKucuk(x) < AsciiKucuk(y);
  });
}

// The body wins over the query: posting ad=x to an address ending in ?ad=y gives x. A missing
// field and an empty one both give an empty string.
std::string Form::Deger(const std::string& ad) const {
  if (auto it = govde.find(ad); it != govde.end() && !it->second.empty()) return it->second.front();
  if (auto it = sorgu.find(ad); it != sorgu.end() && !it->second.empty()) return it->second.front();
  return {};
}

std::string Istek::Baslik(std::string_view ad) const {
  auto it = basliklar.find(std::string(ad));
  return it == basliklar.end() ? std::string() : it->second;
}

bool Istek::BaslikVar(std::string_view ad) const { return basliklar.count(std::string(ad)) > 0; }

namespace {
// Walks the cookies of that name in order; f gets each value and returns
// false to stop.
template <class F>
void CerezleriGez(const Basliklar& basliklar, std::string_view ad, F f) {
  // Cookies may be spread over several Cookie headers, so each is walked. The values are views
  // into the headers, so a caller that keeps one must copy it.
  auto [bas, son] = basliklar.equal_range("Cookie");
  for (auto it = bas; it != son; ++it) {
    std::string_view s = it->second;
    while (!s.empty()) {
      size_t nokta = s.find(';');
      std::string_view parca = KirpBosluk(s.substr(0, nokta));
      s = nokta == std::string_view::npos ? std::string_view() : s.substr(nokta + 1);
      size_t esit = parca.find('=');
      if (esit == std::string_view::npos) continue;
      if (KirpBosluk(parca.substr(0, esit)) != ad) continue;
      std::string_view deger = KirpBosluk(parca.substr(esit + 1));
      // One pair of surrounding quotes is dropped: a="x" yields x. The length test keeps a lone
      // quote from counting as both ends.
      if (deger.size() >= 2 && deger.front() == '"' && deger.back() == '"')
        deger = deger.substr(1, deger.size() - 2);
      if (!f(deger)) return;
    }
  }
}
}  // namespace

// A name sent twice counts as absent, because nothing in the header tells which of the two the
// panel set. The walk stops at the second match.
std::optional<std::string> Istek::Cerez(std::string_view ad) const {
  std::optional<std::string_view> bulunan;
  bool cift = false;
  CerezleriGez(basliklar, ad, [&](std::string_view d) {
    if (bulunan) {
      cift = true;
      return false;
    }
    bulunan = d;
    return true;
  });
  if (!bulunan || cift) return std::nullopt;
  return std::string(*bulunan);
}

size_t Istek::CerezSayisi(std::string_view ad) const {
  size_t n = 0;
  CerezleriGez(basliklar, ad, [&](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

std::string Istek::YolDegeri(const std::string& ad) const {
  auto it = yol_degerleri.find(ad);
  return it == yol_degerleri.end() ? std::string() : it->second;
}

// Parses the query afresh on each call and looks at nothing else, so a body field of the same name
// cannot answer for it.
std::string Istek::SorguDegeri(const std::string& ad) const {
  std::map<std::string, std::vector<std::string>> m;
  SorguAyristir(sorgu, m);
  auto it = m.find(ad);
  return (it == m.end() || it->second.empty()) ? std::string() : it->second.front();
}

const Form& Istek::FormAl() {
  if (form_) return *form_;
  // The form exists from here on, even if parsing fails below: a second call returns what was read
  // so far and does not try again. The reason is left in form_hatasi_.
  form_.emplace();
  SorguAyristir(sorgu, form_->sorgu);
  if (yontem != "POST" && yontem != "PUT" && yontem != "PATCH") return *form_;
  std::string tur = Baslik("Content-Type");
  // With no ';' find gives npos and substr takes the whole text. The view points into tur, which
  // must stay alive beside it.
  std::string_view asil = std::string_view(tur).substr(0, tur.find(';'));
  asil = KirpBosluk(asil);
  // A body spooled to a file is read through a read-only memory map.
  std::string_view veri = govde;
  void* harita = nullptr;
  size_t harita_boy = 0;
  // mmap rejects a length of zero, so an empty spooled body is left as the in-memory view.
  if (govde_fd && govde_boyut > 0) {
    harita_boy = size_t(govde_boyut);
    harita = ::mmap(nullptr, harita_boy, PROT_READ, MAP_PRIVATE, govde_fd.get(), 0);
    if (harita == MAP_FAILED) {
      form_hatasi_ = "form okunamadı";
      return *form_;
    }
    veri = std::string_view(static_cast<const char*>(harita), harita_boy);
  }
  if (EsitHarfDuyarsiz(asil, "application/x-www-form-urlencoded")) {
    if (!SorguAyristir(veri, form_->govde)) form_hatasi_ = "formda çok fazla alan var";
  } else if (EsitHarfDuyarsiz(asil, "multipart/form-data")) {
    std::string sinir = BaslikParametresi(tur, "boundary");
    if (sinir.empty())
      form_hatasi_ = "çok parçalı formun sınırı yok";
    else
      form_hatasi_ = CokParcaliAyristir(veri, sinir, *form_);
  }
  // Unmapped only after parsing; the form keeps copies of names and values, not views into the
  // map.
  if (harita) ::munmap(harita, harita_boy);
  return *form_;
}

std::string Istek::FormDegeri(const std::string& ad) { return FormAl().Deger(ad); }

// "[v6]:8080" gives "v6" and "v4:8080" gives "v4". A text with several colons and no brackets is a
// bare IPv6 address, whose last group must not be cut off as a port, so it is returned whole.
std::string Istek::IstemciIP() const {
  // [v6]:port, v4:port, or a bare address.
  if (!uzak.empty() && uzak.front() == '[') {
    size_t k = uzak.find(']');
    if (k != std::string::npos && k + 1 < uzak.size() && uzak[k + 1] == ':') return uzak.substr(1, k - 1);
    return uzak;
  }
  size_t c = uzak.rfind(':');
  if (c == std::string::npos || uzak.find(':') != c) return uzak;
  return uzak.substr(0, c);
}

// The old entries go first, since emplace does not replace an existing one. Ekle leaves them, for
// headers that may occur more than once.
void Yanit::Koy(std::string_view ad, std::string_view deger) {
  basliklar.erase(std::string(ad));
  basliklar.emplace(std::string(ad), std::string(deger));
}
void Yanit::Ekle(std::string_view ad, std::string_view deger) {
  basliklar.emplace(std::string(ad), std::string(deger));
}
void Yanit::Sil(std::string_view ad) { basliklar.erase(std::string(ad)); }
std::string Yanit::Baslik(std::string_view ad) const {
  auto it = basliklar.find(std::string(ad));
  return it == basliklar.end() ? std::string() : it->second;
}

void Yanit::Metin(int kod, std::string_view metin) {
  Koy("Content-Type", "text/plain; charset=utf-8");
  Koy("X-Content-Type-Options", "nosniff");
  Durum(kod);
  govde.assign(metin);
  govde.push_back('\n');
}

// The address is used as given, so escaping it is up to the caller, as TemizYonlendirme does.
void Yanit::Yonlendir(std::string_view adres, int kod) {
  Koy("Location", adres);
  Durum(kod);
}

std::string SorguKacis(std::string_view s) {
  std::string out;
  SorguKacisEkle(out, s);
  return out;
}

// Appends to out, for building a query piece by piece. Everything but letters, digits and -_.~ is
// escaped byte by byte: "a b&ç" adds "a+b%26%C3%A7". The loop variable is unsigned so that c >> 4
// stays between 0 and 15 for bytes above 127.
void SorguKacisEkle(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  out.reserve(out.size() + s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

bool YuzdeCoz(std::string_view s, std::string& out, bool arti_bosluk) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two more characters must follow: "%41" has them and gives 4 * 16 + 1 = 65, 'A', while "%4"
      // is refused. After a refusal out holds only the part decoded so far.
      if (i + 2 >= s.size()) return false;
      int a = OnaltiDeger(s[i + 1]), b = OnaltiDeger(s[i + 2]);
      if (a < 0 || b < 0) return false;
      out.push_back(char(a * 16 + b));
      i += 2;
    } else if (c == '+' && arti_bosluk) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Returns false only when there are too many fields; those read before that stay in out. "a=1&&b"
// gives two fields, b with an empty value. Repeated names collect in order, and a name present in
// out has at least one value.
bool SorguAyristir(std::string_view s, std::map<std::string, std::vector<std::string>>& out, int alan_siniri) {
  int alanlar = 0;
  while (!s.empty()) {
    size_t amp = s.find('&');
    std::string_view parca = s.substr(0, amp);
    s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
    if (parca.empty()) continue;
    // Each field costs far more memory than its bytes ("a&" becomes a
    // vector entry and a string): the count, not the size, is what grows.
    if (++alanlar > alan_siniri) return false;
    size_t esit = parca.find('=');
    std::string anahtar, deger;
    // Like the usual form parsers: a pair with a bad escape is skipped.
    if (!YuzdeCoz(parca.substr(0, esit), anahtar, true)) continue;
    if (esit != std::string_view::npos && !YuzdeCoz(parca.substr(esit + 1), deger, true)) continue;
    out[anahtar].push_back(std::move(deger));
  }
  return true;
}

std::string YolKacis(std::string_view yol) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(yol.size());
  for (unsigned char c : yol) {
    bool duz = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
    // strchr also finds the terminator of its list, so a zero byte would pass as plain without the
    // second test. '?', '#' and '%' are not in the list, so a path cannot open a query or be
    // decoded twice.
    if (duz && c != 0) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Expects a leading '/', as scanning starts at index 1. "/a/./b/../c/" becomes "/a/c/": empty and
// "." segments vanish, ".." removes the one before it and does nothing at the root. A trailing
// slash is kept.
std::string TemizYol(const std::string& yol) {
  std::vector<std::string_view> yigin;
  std::string_view y = yol;
  size_t bas = 1;
  while (bas <= y.size()) {
    size_t e = y.find('/', bas);
    if (e == std::string_view::npos) e = y.size();
    std::string_view p = y.substr(bas, e - bas);
    if (p == "..") {
      if (!yigin.empty()) yigin.pop_back();
    } else if (!p.empty() && p != ".") {
      yigin.push_back(p);
    }
    bas = e + 1;
  }
  std::string out;
  out.reserve(yol.size() + 1);
  for (auto p : yigin) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty()) return "/";
  if (yol.size() > 1 && yol.back() == '/') out += "/";
  return out;
}

// Nothing when the path is already clean, otherwise the address to send the client to. As empty
// segments are gone, the result cannot begin with "//", which a browser would read as another
// host.
std::optional<std::string> TemizYonlendirme(const Istek& r) {
  std::string temiz = TemizYol(r.yol);
  if (temiz == r.yol) return std::nullopt;
  std::string konum = YolKacis(temiz);
  if (!r.sorgu.empty()) {
    static const char* hex = "0123456789ABCDEF";
    konum.push_back('?');
    for (unsigned char c : r.sorgu) {
      // The query is still in its escaped form, so '%' passes unchanged; only bytes that do not
      // belong in a Location value are escaped.
      if (c > 0x20 && c < 0x7f && c != '\\' && c != '#') {
        konum.push_back(char(c));
      } else {
        konum.push_back('%');
        konum.push_back(hex[c >> 4]);
        konum.push_back(hex[c & 15]);
      }
    }
  }
  return konum;
}

// A line break inside a value would end the header and let the rest be read as a new one.
bool BaslikDegeriGecerli(std::string_view deger) {
  // Every answer's every header passes here: a plain loop, not find_first_of's
  // search of the three bytes for each byte of the value.
  for (char c : deger)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool BaslikAdiGecerli(std::string_view ad) {
  // Worked out at compile time: one flag for each byte value, so a name costs one lookup per
  // character. Space and ':' are not tokens, hence never part of a name.
  static constexpr auto kToken = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
    return t;
  }();
  if (ad.empty()) return false;
  for (unsigned char c : ad)
    if (!kToken[c]) return false;
  return true;
}

// Gives 0 or the status to refuse with. "chunked" gives 0 and "gzip, chunked" 501; "chunked, gzip"
// and "chunked, chunked" give 400, because the end of the body is known only if chunked comes once
// and last.
int AktarimKodlamasiDenetle(const std::vector<std::string_view>& degerler) {
  std::vector<std::string_view> kodlar;
  for (std::string_view d : degerler) {
    while (!d.empty()) {
      size_t v = d.find(',');
      std::string_view k = KirpBosluk(d.substr(0, v));
      d = v == std::string_view::npos ? std::string_view() : d.substr(v + 1);
      // Parameters of a coding (";q=...") name the same coding.
      k = KirpBosluk(k.substr(0, k.find(';')));
      if (!k.empty()) kodlar.push_back(k);
    }
  }
  if (kodlar.empty()) return 400;
  int chunked = 0;
  for (auto k : kodlar) chunked += EsitHarfDuyarsiz(k, "chunked");
  if (chunked != 1 || !EsitHarfDuyarsiz(kodlar.back(), "chunked")) return 400;
  // Only chunked is decoded; any coding under it would reach the handlers raw.
  return kodlar.size() == 1 ? 0 : 501;
}

// surum is 11 for HTTP/1.1. From that version exactly one Host header is required; before it, none
// is allowed too, but two never are. A result of 0 means the framing can be relied on to find the
// end of the body.
int CerceveDenetle(unsigned surum, const std::vector<std::string_view>& aktarim, size_t uzunluk_sayisi,
                   size_t host_sayisi) {
  if (!aktarim.empty()) {
    int kod = AktarimKodlamasiDenetle(aktarim);
    if (kod) return kod;
    // Both framings at once: two readers of the same bytes could disagree
    // on where the body ends.
    if (surum < 11 || uzunluk_sayisi > 0) return 400;
  }
  if (host_sayisi > 1 || (host_sayisi == 0 && surum >= 11)) return 400;
  return 0;
}

// Starts behind the first ';', so the main value is never taken for a parameter. From form-data;
// name="a;b" the name is a;b: inside quotes a ';' does not separate, and a backslash takes the
// next character literally.
std::string BaslikParametresi(std::string_view deger, std::string_view ad) {
  size_t i = deger.find(';');
  while (i != std::string_view::npos) {
    std::string_view kalan = deger.substr(i + 1);
    size_t esit = kalan.find('=');
    if (esit == std::string_view::npos) break;
    std::string_view anahtar = KirpBosluk(kalan.substr(0, esit));
    std::string_view v = kalan.substr(esit + 1);
    v = KirpBosluk(v);
    std::string sonuc;
    size_t son;
    if (!v.empty() && v.front() == '"') {
      size_t j = 1;
      for (; j < v.size() && v[j] != '"'; ++j) {
        if (v[j] == '\\' && j + 1 < v.size()) ++j;
        sonuc.push_back(v[j]);
      }
      // Just past the closing quote, or beyond the end of v if that quote is missing; the range
      // test below covers this case.
      son = j + 1;
    } else {
      son = v.find(';');
      sonuc = std::string(KirpBosluk(v.substr(0, son)));
    }
    if (EsitHarfDuyarsiz(anahtar, ad)) return sonuc;
    size_t sonraki = son == std::string_view::npos || son >= v.size() ? std::string_view::npos : v.find(';', son);
    if (sonraki == std::string_view::npos) break;
    // v was trimmed, so its indexes are not those of deger; the pointers give the position of the
    // ';' in the full text.
    i = size_t(v.data() + sonraki - deger.data());
  }
  return {};
}

// An empty result means success, anything else is the error text. Parts read before an error
// remain in the form, so the caller must look at the result.
std::string CokParcaliAyristir(std::string_view govde, std::string_view sinir, Form& form,
                               int64_t bellek_siniri, int parca_siniri) {
  const std::string ayrac = "--" + std::string(sinir);
  // The first delimiter may open the body, but later ones count only after a line break, which
  // belongs to the delimiter and not to the data before it.
  const std::string ara = "\r\n" + ayrac;
  size_t i = govde.find(ayrac);
  if (i == std::string_view::npos) return "çok parçalı form bozuk";
  i += ayrac.size();
  int64_t bellekte = 0;
  int parcalar = 0;
  for (;;) {
    if (govde.substr(i, 2) == "--") return {};  // closing delimiter
    // Skip transport padding and the line break after the delimiter.
    while (i < govde.size() && (govde[i] == ' ' || govde[i] == '\t')) ++i;
    if (govde.substr(i, 2) != "\r\n") return "çok parçalı form bozuk";
    i += 2;
    // Counted before the part is looked at, so nameless parts that are skipped below use up the
    // limit as well.
    if (++parcalar > parca_siniri) return "formda çok fazla parça var";
    size_t baslik_son = govde.find("\r\n\r\n", i);
    if (baslik_son == std::string_view::npos) return "çok parçalı form bozuk";
    std::string_view baslik = govde.substr(i, baslik_son - i);
    size_t veri_bas = baslik_son + 4;
    size_t veri_son = govde.find(ara, veri_bas);
    if (veri_son == std::string_view::npos) return "çok parçalı form bozuk";
    std::string_view veri = govde.substr(veri_bas, veri_son - veri_bas);
    i = veri_son + ara.size();

    std::string yerlesim, tur;
    while (!baslik.empty()) {
      size_t sat = baslik.find("\r\n");
      std::string_view satir = baslik.substr(0, sat);
      baslik = sat == std::string_view::npos ? std::string_view() : baslik.substr(sat + 2);
      size_t iki = satir.find(':');
      if (iki == std::string_view::npos) continue;
      std::string_view ad = KirpBosluk(satir.substr(0, iki));
      std::string_view deger = KirpBosluk(satir.substr(iki + 1));
      if (EsitHarfDuyarsiz(ad, "Content-Disposition")) yerlesim = deger;
      else if (EsitHarfDuyarsiz(ad, "Content-Type")) tur = deger;
    }
    std::string alan = BaslikParametresi(yerlesim, "name");
    if (alan.empty()) continue;
    bool dosya_mi = yerlesim.find("filename") != std::string::npos;
    if (!dosya_mi) {
      bellekte += int64_t(veri.size());
      // Plain fields stay in memory and cannot move to disk, so going over the limit ends the
      // parsing.
      if (bellekte > bellek_siniri) return "form çok büyük";
      form.govde[alan].emplace_back(veri);
      continue;
    }
    auto d = std::make_shared<FormDosyasi>();
    d->alan = alan;
    d->ad = BaslikParametresi(yerlesim, "filename");
    d->tur = tur;
    d->boyut = int64_t(veri.size());
    // With a limit of 10 and a 4-byte field, a 5-byte file stays in memory (9), a 3-byte one would
    // make 12 and goes to disk, and a 1-byte one after it still fits (10). Spooled files do not
    // add to the sum.
    if (bellekte + d->boyut <= bellek_siniri) {
      bellekte += d->boyut;
      d->veri.assign(veri);
    } else {
      d->fd = GeciciDosya();
      // Rewound after writing, so that a reader starts at the first byte.
      if (!d->fd || !HepsiniYaz(d->fd.get(), veri) || ::lseek(d->fd.get(), 0, SEEK_SET) != 0)
        return "yüklenen dosya geçici olarak yazılamadı";
    }
    form.dosyalar.push_back(std::move(d));
  }
}

// The names come from fixed tables because HTTP dates are English whatever the locale. 0 gives
// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HTTPTarihi(int64_t unix) {
  time_t t = time_t(unix);
  struct tm tm;
  gmtime_r(&t, &tm);
  static const char* gunler[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* aylar[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", gunler[tm.tm_wday], tm.tm_mday,
                aylar[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int64_t HTTPTarihiCoz(std::string_view s) {
  struct tm tm {};
  std::string k(s);
  const char* son = strptime(k.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after the pattern is refused too, not just a mismatch; both give -1. timegm
  // then reads the fields as UTC, where mktime would apply the local zone.
  if (!son || *son) return -1;
  return int64_t(timegm(&tm));
}

// Differences are gathered over the full length, so the time taken does not show where the first
// wrong byte is. Only a differing length returns early. logout compares the form token with it.
bool SabitZamanEsit(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char fark = 0;
  for (size_t i = 0; i < a.size(); ++i) fark |= static_cast<unsigned char>(a[i] ^ b[i]);
  return fark == 0;
}

const char* DurumMetni(int kod) {
  switch (kod) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace web
