/*
 * Checks and normalises the protocol's text values: domains, mail addresses, paths, cron fields,
 * identifiers and passwords. Small ASCII predicates feed the pattern functions in desen, which
 * test the shape of a string view by hand; the functions after that namespace build on them and
 * add length limits or exclusions. The functions keep no state between calls. Mind the two
 * meanings of nullopt: from CleanPath it is a refusal, from CronAlanHatasi it means the field is
 * accepted. NormalizeDomain only rewrites its input, so its result still has to pass ValidDomain.
 */
#include "ajanproto/kurallar.h"

#include <arpa/inet.h>

#include "metin/metin.h"

namespace ajanproto {

namespace {

bool Rakam(char c) { return c >= '0' && c <= '9'; }
bool Kucuk(char c) { return c >= 'a' && c <= 'z'; }
bool Buyuk(char c) { return c >= 'A' && c <= 'Z'; }
bool KucukRakam(char c) { return Kucuk(c) || Rakam(c); }
bool Hex(char c) { return Rakam(c) || (c >= 'a' && c <= 'f'); }

// True for an empty string, so callers that need content must check the length themselves.
template <class F>
bool Hepsi(std::string_view s, F f) {
  for (char c : s)
    if (!f(c)) return false;
  return true;
}

bool Boyda(std::string_view s, size_t en_az, size_t en_cok) {
  return s.size() >= en_az && s.size() <= en_cok;
}

}  // namespace

namespace desen {

// The length test comes first, which makes the indexing safe; "5.0" to "9.9" pass, "8.10" does
// not.
bool PHP(std::string_view s) {
  return s.size() == 3 && s[0] >= '5' && s[0] <= '9' && s[1] == '.' && Rakam(s[2]);
}
bool Node(std::string_view s) {
  return s.size() == 2 && s[0] >= '1' && s[0] <= '9' && Rakam(s[1]);
}
bool Python(std::string_view s) {
  return Boyda(s, 3, 4) && s[0] == '3' && s[1] == '.' && Hepsi(s.substr(2), Rakam);
}
bool DBEk(std::string_view s) {
  return Boyda(s, 1, 16) && Kucuk(s[0]) &&
         Hepsi(s, [](char c) { return KucukRakam(c) || c == '_'; });
}
bool YedekID(std::string_view s) { return Boyda(s, 8, 64) && Hepsi(s, Hex); }
bool Mod(std::string_view s) {
  return s.size() == 3 && Hepsi(s, [](char c) { return c >= '0' && c <= '7'; });
}
bool CronAlan(std::string_view s) {
  return !s.empty() && Hepsi(s, [](char c) {
    return Rakam(c) || Kucuk(c) || Buyuk(c) || c == '*' || c == '/' || c == ',' || c == '-';
  });
}
// Boyda must stay first: front() and back() are undefined on an empty view. A hyphen may stand
// only inside the label.
bool Etiket(std::string_view s) {
  return Boyda(s, 1, 63) && KucukRakam(s.front()) && KucukRakam(s.back()) &&
         Hepsi(s, [](char c) { return KucukRakam(c) || c == '-'; });
}
bool EnvAd(std::string_view s) {
  auto harf = [](char c) { return Kucuk(c) || Buyuk(c) || c == '_'; };
  return Boyda(s, 1, 128) && harf(s[0]) &&
         Hepsi(s, [&](char c) { return harf(c) || Rakam(c); });
}
// Accepts "public" alone or followed by one to four "/segment" parts. A trailing or doubled slash
// yields an empty segment and is refused, and "publicx" fails because the rest must start with a
// slash.
bool AppKlasor(std::string_view s) {
  if (!s.starts_with("public")) return false;
  s.remove_prefix(6);
  int parca = 0;
  while (!s.empty()) {
    if (s[0] != '/') return false;
    s.remove_prefix(1);
    size_t n = s.find('/');
    std::string_view p = s.substr(0, n);
    if (p.empty() || !Hepsi(p, [](char c) {
          return Kucuk(c) || Buyuk(c) || Rakam(c) || c == '.' || c == '_' || c == '-';
        }))
      return false;
    if (++parca > 4) return false;
    s.remove_prefix(p.size());
  }
  return true;
}
namespace {
// The host of a panel address, or nullopt when the address has another form.
std::optional<std::string_view> PanelHost(std::string_view s) {
  if (s.starts_with("http://")) s.remove_prefix(7);
  else if (s.starts_with("https://")) s.remove_prefix(8);
  else return std::nullopt;
  // Without a colon n is npos and substr takes the whole rest. A path or trailing slash therefore
  // ends up in the host or the port, where its slash is refused.
  size_t n = s.find(':');
  std::string_view host = s.substr(0, n);
  if (host.empty() || !Hepsi(host, [](char c) { return KucukRakam(c) || c == '.' || c == '-'; }))
    return std::nullopt;
  if (n != std::string_view::npos) {
    std::string_view port = s.substr(n + 1);
    if (!Boyda(port, 1, 5) || !Hepsi(port, Rakam)) return std::nullopt;
  }
  return host;
}
}  // namespace
bool PanelURL(std::string_view s) { return PanelHost(s).has_value(); }
bool KutuKimlik(std::string_view s) {
  if (!s.starts_with("kutu:")) return false;
  s.remove_prefix(5);
  // Splits at the first @; a second one lands in the domain part, whose character set refuses it.
  size_t at = s.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view yerel = s.substr(0, at), alan = s.substr(at + 1);
  return Boyda(yerel, 1, 64) &&
         Hepsi(yerel, [](char c) { return KucukRakam(c) || c == '.' || c == '_' || c == '-'; }) &&
         Boyda(alan, 1, 253) &&
         Hepsi(alan, [](char c) { return KucukRakam(c) || c == '.' || c == '-'; });
}
bool SiteKimlik(std::string_view s) {
  if (!s.starts_with("site:")) return false;
  s.remove_prefix(5);
  // No leading zero, so a number has one spelling. Ten digits reach 9999999999, which does not fit
  // in 32 bits.
  return Boyda(s, 1, 10) && s[0] != '0' && Hepsi(s, Rakam);
}
bool YerelParca(std::string_view s) {
  return Boyda(s, 1, 64) && Hepsi(s, [](char c) {
           return KucukRakam(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
         });
}
bool PostaAd(std::string_view s) {
  return Boyda(s, 1, 64) && KucukRakam(s.front()) && KucukRakam(s.back()) &&
         Hepsi(s, [](char c) { return KucukRakam(c) || c == '.' || c == '_' || c == '-'; });
}
// The last label must be letters only, which keeps out IPv4 addresses; each label before it goes
// through Etiket. For "a.example.com" the ending is "com", then "a" and "example" are checked. An
// empty label, as in "a..com", fails on Etiket's minimum length.
bool Domain(std::string_view s) {
  size_t son = s.rfind('.');
  if (son == std::string_view::npos) return false;
  std::string_view ust = s.substr(son + 1);
  if (!Boyda(ust, 2, 63) || !Hepsi(ust, Kucuk)) return false;
  std::string_view kalan = s.substr(0, son);
  while (true) {
    size_t n = kalan.find('.');
    if (!Etiket(kalan.substr(0, n))) return false;
    if (n == std::string_view::npos) return true;
    kalan.remove_prefix(n + 1);
  }
}

}  // namespace desen

bool ValidDomain(std::string_view s) { return s.size() < 254 && desen::Domain(s); }

std::string NormalizeDomain(std::string_view s) {
  std::string d = metin::Kucuk(metin::Kirp(s));
  std::string_view v = d;
  if (v.starts_with("http://")) v.remove_prefix(7);
  if (v.starts_with("https://")) v.remove_prefix(8);
  v = v.substr(0, v.find_first_of("/?#"));
  if (v.ends_with('.')) v.remove_suffix(1);
  if (v.starts_with("www.")) v.remove_prefix(4);
  // v points into the local d, so the result must be a copy.
  return std::string(v);
}

// "www" is excluded because SiteAdlari already adds that name for the domain itself.
bool ValidAltAlan(std::string_view s) { return desen::Etiket(s) && s != "www"; }

// The limit counts bytes, not characters. Comparing sizes after Kirp refuses names that trimming
// would change, instead of altering them silently.
bool ValidName(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.size() <= 255 && metin::GecerliUTF8(s) &&
         s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos &&
         metin::Kirp(s).size() == s.size();
}

std::optional<std::string> CleanPath(std::string_view s) {
  if (s.find('\0') != std::string_view::npos || !metin::GecerliUTF8(s)) return std::nullopt;
  // Lexical clean-up under a virtual root: "." goes, ".." drops the previous
  // element and never climbs above the root.
  std::vector<std::string_view> ogeler;
  size_t i = 0;
  // The bound is inclusive so that the part after the last slash is handled; i then becomes size +
  // 1 and the loop ends.
  while (i <= s.size()) {
    size_t n = s.find('/', i);
    if (n == std::string_view::npos) n = s.size();
    std::string_view o = s.substr(i, n - i);
    if (o.empty() || o == ".") {
    } else if (o == "..") {
      if (!ogeler.empty()) ogeler.pop_back();
    } else {
      ogeler.push_back(o);
    }
    i = n + 1;
  }
  if (ogeler.empty()) return std::nullopt;
  bool kok = false;
  // The root folder is tested after the clean-up, so "x/../y" is judged by "y", not by "x". The
  // joined result has no leading slash and no ".." element.
  for (auto k : KokKlasorler) kok = kok || ogeler[0] == k;
  if (!kok) return std::nullopt;
  std::string out;
  for (size_t k = 0; k < ogeler.size(); ++k) {
    if (k) out += '/';
    out += ogeler[k];
  }
  return out;
}

namespace {

struct CronAlanTanim {
  const char* ad;
  int en_az, en_cok;
  const char* const* adlar;  // names for en_az, en_az + 1, ...; or none
};

constexpr const char* kAyAdlari[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec", nullptr};
// Seven names for the eight values 0-7: "sun" gives 0, and 7 can only be written as a number.
constexpr const char* kGunAdlari[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", nullptr};
constexpr CronAlanTanim kCronAlanlari[] = {
    {"dakika", 0, 59, nullptr}, {"saat", 0, 23, nullptr},       {"ayın günü", 1, 31, nullptr},
    {"ay", 1, 12, kAyAdlari},   {"haftanın günü", 0, 7, kGunAdlari},
};

// A number (at most three digits) or, where the field has names, a name.
std::optional<int> CronDeger(std::string_view s, const CronAlanTanim& t) {
  // Three digits at most, so n cannot overflow; the caller checks the range.
  if (!s.empty() && s.size() <= 3 && Hepsi(s, Rakam)) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
  }
  if (t.adlar && s.size() == 3)
    for (int i = 0; t.adlar[i]; ++i)
      if (metin::Kucuk(s) == t.adlar[i]) return t.en_az + i;
  return std::nullopt;
}

}  // namespace

// Position 0 to 4 selects the row of kCronAlanlari, so the order of that table is part of the
// contract.
std::optional<std::string> CronAlanHatasi(std::string_view alan, int sira) {
  if (sira < 0 || sira > 4) return "zaman 5 alandan oluşmalı";
  const CronAlanTanim& t = kCronAlanlari[sira];
  auto red = [&](const std::string& neden) {
    return "geçersiz zaman alanı: " + metin::Q(alan) + " (" + neden + ")";
  };
  std::string aralik = std::string(t.ad) + " " + std::to_string(t.en_az) + "-" + std::to_string(t.en_cok);
  // The index of the last name is 12 - 1 = 11 ("dec") for months. For weekdays 7 - 0 = 7 would hit
  // the closing nullptr, so one is taken off to reach 6 ("sat").
  if (t.adlar) aralik += std::string(" ya da ") + t.adlar[0] + "-" + t.adlar[t.en_cok - t.en_az - (sira == 4)];
  aralik += " olmalı";
  if (!desen::CronAlan(alan)) return red(aralik);
  size_t i = 0;
  // With the inclusive bound a trailing comma, as in "1,", gives one more, empty item, which is
  // refused.
  while (i <= alan.size()) {
    size_t son = alan.find(',', i);
    if (son == std::string_view::npos) son = alan.size();
    std::string_view oge = alan.substr(i, son - i);
    i = son + 1;
    if (oge.empty()) return red("liste öğesi boş olamaz");
    size_t bolu = oge.find('/');
    std::string_view kapsam = oge.substr(0, bolu);
    // Records whether a step may follow: true for * and for a range, so "0-30/5" passes and "5/10"
    // is refused.
    bool aralikli = kapsam == "*";
    if (!aralikli) {
      size_t tire = kapsam.find('-');
      auto bas = CronDeger(kapsam.substr(0, tire), t);
      if (!bas || *bas < t.en_az || *bas > t.en_cok) return red(aralik);
      if (tire != std::string_view::npos) {
        auto bitis = CronDeger(kapsam.substr(tire + 1), t);
        if (!bitis || *bitis < t.en_az || *bitis > t.en_cok) return red(aralik);
        // Names compare by number, so "fri-sun" is 5-0 and refused, while "5-7" passes.
        if (*bas > *bitis) return red("aralığın başı sonundan büyük olamaz");
        aralikli = true;
      }
    }
    if (bolu != std::string_view::npos) {
      if (!aralikli) return red("adım yalnız * ya da bir aralıktan sonra gelir, ör. */5 ya da 0-30/5");
      std::string_view adim = oge.substr(bolu + 1);
      bool sayi = !adim.empty() && adim.size() <= 3 && Hepsi(adim, Rakam);
      int n = 0;
      // n stays 0 unless the step is one to three digits, so the loop neither overflows nor reads
      // other characters as digits.
      for (char c : adim) n = sayi ? n * 10 + (c - '0') : n;
      if (!sayi || n < 1 || n > t.en_cok) return red("adım 1 ile " + std::to_string(t.en_cok) + " arasında olmalı");
    }
  }
  return std::nullopt;
}

bool ValidPanelURL(std::string_view s) {
  auto host = desen::PanelHost(s);
  if (!host) return false;
  return *host == "localhost" || *host == "127.0.0.1" || ValidDomain(*host);
}

std::vector<std::string> FullDomains(std::string_view domain, const std::vector<std::string>& etiketler) {
  std::vector<std::string> out;
  out.reserve(etiketler.size());
  for (const auto& e : etiketler) out.push_back(e + "." + std::string(domain));
  return out;
}

std::vector<std::string> SiteAdlari(std::string_view domain, const std::vector<std::string>& etiketler) {
  std::vector<std::string> out{std::string(domain), "www." + std::string(domain)};
  for (auto& a : FullDomains(domain, etiketler)) out.push_back(std::move(a));
  return out;
}

bool ValidPostaAd(std::string_view s) {
  return desen::PostaAd(s) && s.find("..") == std::string_view::npos;
}

// YerelParca allows dots anywhere, so leading, trailing and doubled ones are refused here.
// Upper-case letters fail on both sides of the @.
bool ValidAdres(std::string_view s) {
  size_t at = s.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view yerel = s.substr(0, at), alan = s.substr(at + 1);
  return desen::YerelParca(yerel) && !yerel.starts_with('.') && !yerel.ends_with('.') &&
         yerel.find("..") == std::string_view::npos && ValidDomain(alan);
}

bool Yazilabilir(std::string_view s) {
  if (!metin::GecerliUTF8(s)) return false;
  // The byte must be unsigned: where char is signed, the bytes of non-ASCII letters would be
  // negative and fall below 32.
  for (unsigned char c : s)
    if (c < 32 || c == 127) return false;
  return true;
}

// The limits count UTF-8 bytes, so a password with non-ASCII letters reaches them with fewer
// characters.
bool ValidParola(std::string_view s) { return Boyda(s, 10, 128) && Yazilabilir(s); }

bool ValidGonderimKimlik(std::string_view s) {
  return desen::SiteKimlik(s) || desen::KutuKimlik(s);
}

// Like Yazilabilir, but tab, line feed and carriage return are let through for multi-line text.
bool MetinUygun(std::string_view s) {
  if (!metin::GecerliUTF8(s)) return false;
  for (unsigned char c : s) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 32 || c == 127) return false;
  }
  return true;
}

bool IPAdresi(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  std::string t(s);
  // Sixteen bytes hold an IPv6 address, the larger of the two results; the parsed value itself is
  // discarded.
  unsigned char buf[16];
  return inet_pton(AF_INET, t.c_str(), buf) == 1 || inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

}  // namespace ajanproto
