/*
 * Computes a site's traffic figures for 1 to 14 local days from nginx access logs. siteStats works
 * out the day boundaries, siteLogs chooses the files, openLog turns a file into a byte stream, and
 * Hesap cuts that stream into lines, parses them and counts; sonuc builds the answer from the
 * counters. Parsed fields are views into Hesap's read buffer, so a name survives its line because
 * a table copies it. The three name tables draw on one memory allowance and the files on one line
 * budget. A spent budget ends the reading, and the figures gathered so far are returned without an
 * error.
 */
#include "ajan/icgoru/istatistik.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "metin/fd.h"
#include "metin/hata.h"

namespace ajan {

namespace {

// ASCII letters only and independent of the locale, so the bytes of UTF-8 text pass through
// unchanged.
char kucukHarf(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool bosluk(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The size test comes first, since the subtraction would wrap for a text shorter than the suffix.
bool sonuIle(std::string_view s, std::string_view son) {
  return s.size() >= son.size() && s.compare(s.size() - son.size(), son.size(), son) == 0;
}

// A decimal integer with an optional sign; anything else (and an overflow) is 0.
int64_t tamsayi(std::string_view s) {
  size_t i = 0;
  bool eksi = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    eksi = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return 0;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    // A character below '0' wraps to a huge unsigned number, so the single test against 9 rejects
    // both sides of the digit range.
    unsigned d = unsigned(s[i]) - '0';
    if (d > 9) return 0;
    // Tested before multiplying, so v never passes INT64_MAX. With v = 922337203685477580, a 7
    // still fits, while an 8 makes the right side ...579 and is refused.
    if (v > (uint64_t(INT64_MAX) - d) / 10) {
      // INT64_MIN itself is the one value beyond INT64_MAX that still fits.
      if (eksi && i + 1 == s.size() && v == uint64_t(INT64_MAX) / 10 && d == 8) return INT64_MIN;
      return 0;
    }
    v = v * 10 + d;
  }
  return eksi ? -int64_t(v) : int64_t(v);
}

// The first two fields split at white space.
int ikiAlan(std::string_view s, std::string_view& a, std::string_view& b) {
  // An output without a field is left untouched, so callers must look at the returned count (0 to
  // 2) before using a and b.
  size_t i = 0, n = s.size();
  std::string_view* hedef[2] = {&a, &b};
  int k = 0;
  while (k < 2) {
    while (i < n && bosluk(s[i])) ++i;
    if (i == n) break;
    size_t bas = i;
    while (i < n && !bosluk(s[i])) ++i;
    *hedef[k++] = s.substr(bas, i - bas);
  }
  return k;
}

// Years are counted from March, which puts the leap day last, and split into 400-year eras of
// 146097 days. For 2025-10-10: era 5, yoe 25, doy 214 + 9 = 223, doe 9125 + 6 - 0 + 223 = 9354, so
// 730485 + 9354 - 719468 = 20371. The date must already be valid; tarihOku checks it.
int64_t sivilGun(int64_t y, unsigned m, unsigned d) {
  // Days since 1970-01-01 of a proleptic Gregorian date.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

unsigned ayinGunleri(int64_t y, unsigned m) {
  static constexpr unsigned g[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return g[m - 1];
}

// Needs two readable bytes at p; v is written only when both are digits.
bool rakam2(const char* p, unsigned& v) {
  unsigned a = unsigned(p[0]) - '0', b = unsigned(p[1]) - '0';
  if (a > 9 || b > 9) return false;
  v = a * 10 + b;
  return true;
}

// "dd/Mon/yyyy" to days since the epoch. The last answer is kept: a log's
// lines share their date for hours on end.
bool tarihOku(const char* p, int64_t& gun) {
  // Kept per thread, so no lock is needed. Only dates that passed the checks below are stored,
  // which is why a hit can skip them. The caller must guarantee 11 readable bytes at p.
  thread_local char son[11] = {};
  thread_local int64_t sonGun = 0;
  thread_local bool var = false;
  if (var && std::memcmp(p, son, 11) == 0) {
    gun = sonGun;
    return true;
  }
  unsigned d, m = 0;
  if (!rakam2(p, d) || p[2] != '/' || p[6] != '/') return false;
  static constexpr const char* aylar[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < 12; ++i)
    if (std::memcmp(p + 3, aylar[i], 3) == 0) {
      m = i + 1;
      break;
    }
  if (m == 0) return false;
  unsigned y1, y2;
  if (!rakam2(p + 7, y1) || !rakam2(p + 9, y2)) return false;
  int64_t y = y1 * 100 + y2;
  if (d < 1 || d > ayinGunleri(y, m)) return false;
  gun = sivilGun(y, m, d);
  std::memcpy(son, p, 11);
  sonGun = gun;
  var = true;
  return true;
}

// "10/Oct/2025:13:55:36 +0300", the whole text; the hour may have one digit.
bool zamanOku(std::string_view s, int64_t& t, int32_t& off) {
  // The length check covers the fixed offsets used below: 26 characters with a two-digit hour, 25
  // with one digit. Nothing after it tests the bounds again.
  if (s.size() < 25 || s.size() > 26) return false;
  const char* p = s.data();
  int64_t gun;
  if (p[11] != ':' || !tarihOku(p, gun)) return false;
  size_t i = 12;
  unsigned h, dk, sn, oh, od;
  if (s.size() == 26) {
    if (!rakam2(p + i, h)) return false;
    i += 2;
  } else {
    h = unsigned(p[i]) - '0';
    if (h > 9) return false;
    i += 1;
  }
  if (p[i] != ':' || !rakam2(p + i + 1, dk) || p[i + 3] != ':' || !rakam2(p + i + 4, sn) || p[i + 6] != ' ')
    return false;
  i += 7;
  char isaret = p[i];
  if ((isaret != '+' && isaret != '-') || !rakam2(p + i + 1, oh) || !rakam2(p + i + 3, od)) return false;
  if (h > 23 || dk > 59 || sn > 59 || oh > 24 || od > 59) return false;
  off = int32_t(oh * 3600 + od * 60) * (isaret == '-' ? -1 : 1);
  // The local time minus its zone offset gives UTC. The example above is day 20371, so 1760054400
  // + 50136 - 10800 = 1760093736.
  t = gun * 86400 + h * 3600 + dk * 60 + sn - off;
  return true;
}

// Returns nullptr when c is absent; p must not lie beyond son, or the length would wrap.
const char* bul(const char* p, const char* son, char c) {
  return static_cast<const char*>(std::memchr(p, c, size_t(son - p)));
}

// Suffixes of static files; every one has exactly one dot, at its start, so
// a path ends with one of them exactly when the text from its last dot is one.
bool statikUzanti(std::string_view u) {
  static constexpr std::string_view uz[] = {".css", ".js",   ".png", ".jpg",  ".jpeg", ".gif",
                                            ".svg", ".ico",  ".webp", ".avif", ".woff", ".woff2",
                                            ".ttf", ".map",  ".mp4", ".webm", ".pdf",  ".zip"};
  // The longest suffix, ".woff2", has six characters. This test also protects the six-byte buffer
  // below, so a longer suffix in the list needs both numbers raised.
  if (u.size() > 6) return false;
  char k[6];
  for (size_t i = 0; i < u.size(); ++i) k[i] = kucukHarf(u[i]);
  std::string_view kv(k, u.size());
  for (auto x : uz)
    if (x == kv) return true;
  return false;
}

// Only s is lowered, so onek has to be given in lower case.
bool kucukOnek(std::string_view s, std::string_view onek) {
  if (s.size() < onek.size()) return false;
  for (size_t i = 0; i < onek.size(); ++i)
    if (kucukHarf(s[i]) != onek[i]) return false;
  return true;
}

// An agent that is missing or "-" counts as a bot. The words are matched anywhere in the lowered
// text, so they must be lower case themselves. The caller lends kucuk so that its storage is
// reused between lines.
bool botTara(std::string_view agent, std::string& kucuk) {
  if (agent.empty() || agent == "-") return true;
  kucuk.resize(agent.size());
  for (size_t i = 0; i < agent.size(); ++i) kucuk[i] = kucukHarf(agent[i]);
  static constexpr std::string_view kelimeler[] = {"bot",    "crawl",   "spider",   "slurp",   "curl",
                                                  "wget",   "python",  "go-http",  "headless", "monitor"};
  for (auto k : kelimeler)
    if (kucuk.find(k) != std::string::npos) return true;
  return false;
}

void refHostYaz(std::string_view r, std::string& out) {
  out.clear();
  if (r.empty() || r == "-") return;
  size_t s = r.find("://");
  if (s == std::string_view::npos) return;
  r.remove_prefix(s + 3);
  r = r.substr(0, r.find('/'));
  r = r.substr(0, r.find(':'));
  out.resize(r.size());
  for (size_t i = 0; i < r.size(); ++i) out[i] = kucukHarf(r[i]);
  if (out.compare(0, 4, "www.") == 0) out.erase(0, 4);
}

// Copied with memcpy because the text has no particular alignment.
uint64_t oku8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A fast hash of short texts; the seed differs per call, so that crafted
// names cannot be prepared to collide.
uint64_t ozet(std::string_view s, uint64_t tohum) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  uint64_t h = tohum ^ (s.size() * k);
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) h = (h ^ oku8(p)) * k, h ^= h >> 29;
  // The last one to seven bytes are padded with zeros. The length mixed into h at the start keeps
  // texts apart that differ only in trailing zero bytes.
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
  }
  // The table takes its index from the low bits, so the high bits are folded down before and after
  // the last multiplication.
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

// Counts by name in one flat table with the names in a shared arena: no
// allocation per name and few cache misses per look-up.
template <class V>
class SayacTablo {
 public:
  struct Girdi {
    uint64_t h = 0;
    const char* ad = nullptr;
    uint32_t uzunluk = 0;
    V deger{};
    std::string_view anahtar() const { return {ad, uzunluk}; }
  };
  explicit SayacTablo(uint64_t tohum) : tohum_(tohum), yuvalar_(1024) {}

  // The value's slot; nullptr when the name would pass the memory bound.
  V* bul(std::string_view k, size_t& bellek, size_t sinir) {
    uint64_t h = ozet(k, tohum_);
    size_t maske = yuvalar_.size() - 1;
    // Linear probing with wrap-around; the mask works because the slot count is a power of two.
    // The search ends because the table is kept at most half full, so a free slot exists.
    for (size_t i = h & maske;; i = (i + 1) & maske) {
      Girdi& g = yuvalar_[i];
      if (!g.ad) {
        if (k.size() > UINT32_MAX) return nullptr;
        // Two slots are charged for a name because the table is at most half full. With 32-byte
        // slots, a 10-byte name costs 74 bytes. The charge is made once, when the name enters.
        size_t maliyet = k.size() + sizeof(Girdi) * 2;
        if (bellek + maliyet > sinir) return nullptr;
        bellek += maliyet;
        g.h = h;
        g.ad = sakla(k);
        g.uzunluk = uint32_t(k.size());
        ++dolu_;
        // With 1024 slots the 513th name triggers growth. Growing moves the entries, so the name
        // is looked up again for its new address; it is found there and not charged twice. For the
        // same reason a returned pointer holds only until the next call of bul.
        if (dolu_ * 2 > yuvalar_.size()) {
          buyut();
          return bul(k, bellek, sinir);
        }
        return &g.deger;
      }
      if (g.h == h && g.uzunluk == k.size() && std::memcmp(g.ad, k.data(), k.size()) == 0) return &g.deger;
    }
  }
  template <class F>
  void her(F f) const {
    for (auto& g : yuvalar_)
      if (g.ad) f(g.anahtar(), g.deger);
  }
  size_t size() const { return dolu_; }

 private:
  const char* sakla(std::string_view k) {
    constexpr size_t kBlok = 1 << 20;
    // Names above 256 KiB get a block of their own, so that changing to a fresh shared block
    // leaves less than that unused in the old one.
    if (k.size() > kBlok / 4) {
      bloklar_.emplace_back(new char[k.size() + 1]);
      std::memcpy(bloklar_.back().get(), k.data(), k.size());
      return bloklar_.back().get();
    }
    // The vector may move its unique_ptrs when it grows, but the character blocks stay where they
    // are, so stored name pointers remain valid.
    if (blokKalan_ < k.size()) {
      buyukBloklar_.emplace_back(new char[kBlok]);
      blokUcu_ = buyukBloklar_.back().get();
      blokKalan_ = kBlok;
    }
    char* p = blokUcu_;
    std::memcpy(p, k.data(), k.size());
    blokUcu_ += k.size();
    blokKalan_ -= k.size();
    return p;
  }
  void buyut() {
    // After the swap eski holds the old entries and yuvalar_ the empty table of double size. The
    // stored hashes are reused and the names stay in the arena; as the keys are distinct, finding
    // a free slot needs no comparison.
    std::vector<Girdi> eski(yuvalar_.size() * 2);
    eski.swap(yuvalar_);
    size_t maske = yuvalar_.size() - 1;
    for (auto& g : eski) {
      if (!g.ad) continue;
      size_t i = g.h & maske;
      while (yuvalar_[i].ad) i = (i + 1) & maske;
      yuvalar_[i] = g;
    }
  }
  uint64_t tohum_;
  std::vector<Girdi> yuvalar_;
  size_t dolu_ = 0;
  std::vector<std::unique_ptr<char[]>> bloklar_, buyukBloklar_;
  char* blokUcu_ = nullptr;
  size_t blokKalan_ = 0;
};

// Verdicts of recently seen user agents: a log repeats a few agents over and
// over, and the lower-casing scan costs far more than a comparison.
class BotOnbellek {
 public:
  bool bot(std::string_view a) {
    uint64_t h = a.size() * 0x9E3779B97F4A7C15ull;
    if (a.size() >= 8) h ^= oku8(a.data()) ^ (oku8(a.data() + a.size() - 8) * 31) ^ oku8(a.data() + a.size() / 2) * 7;
    h *= 0xD6E8FEB86659FD93ull;
    Yuva& y = yuvalar_[(h >> 40) & (kBoyut - 1)];
    // Different agents can share a slot, so the full text decides. A collision costs a new scan
    // and replaces the stored agent, but cannot give a wrong verdict.
    if (y.var && y.ad == a) return y.bot;
    bool b = botTara(a, kucuk_);
    // Limits the cached text to 512 bytes in each of 1024 slots; longer agents are scanned again
    // whenever they appear.
    if (a.size() <= 512) {
      y.ad.assign(a);
      y.bot = b;
      y.var = true;
    }
    return b;
  }

 private:
  static constexpr size_t kBoyut = 1024;
  struct Yuva {
    std::string ad;
    bool bot = false, var = false;
  };
  std::vector<Yuva> yuvalar_ = std::vector<Yuva>(kBoyut);
  std::string kucuk_;
};

// The n largest counts, ties in byte order of the names.
template <class M>
std::vector<ajanproto::Sayac> enCok(const M& counts, size_t n) {
  using Girdi = std::pair<std::string_view, int64_t>;
  // The views point at the names inside counts; they are copied into strings only for the entries
  // that remain.
  std::vector<Girdi> v;
  v.reserve(counts.size());
  counts.her([&](std::string_view ad, int64_t sayi) { v.push_back({ad, sayi}); });
  // Names are distinct, so this order has no ties left and the result does not depend on the order
  // in which her visits the entries. With b:5, a:5, c:9 and n = 2 the answer is c, a.
  auto once = [](const Girdi& a, const Girdi& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
  if (v.size() > n) {
    std::partial_sort(v.begin(), v.begin() + ptrdiff_t(n), v.end(), once);
    v.resize(n);
  } else {
    std::sort(v.begin(), v.end(), once);
  }
  std::vector<ajanproto::Sayac> out;
  for (auto& [ad, sayi] : v) out.push_back({std::string(ad), sayi});
  return out;
}


// Counters of one siteStats call, filled by dosya file after file and read by sonuc at the end. It
// keeps a reference to yer, which must outlive it.
class Hesap {
 public:
  Hesap(const std::string& domain, std::vector<int64_t> baslangic, const istatistikYer& yer)
      : domain_(domain), noktaDomain_("." + domain), bas_(std::move(baslangic)), yer_(yer) {
    // The boundaries outnumber the days by one, so bas_ must not be empty. The member is read here
    // because the parameter has been moved from.
    size_t g = bas_.size() - 1;
    istek_.assign(g, 0);
    bayt_.assign(g, 0);
    hata_.assign(g, 0);
  }

  // Reads one stream to its end, a line that is too long or the end of the
  // budget. False when the budget is spent.
  bool dosya(logStream& s);

  ajanproto::Istatistik sonuc(const std::vector<std::string>& anahtarlar) const;

 private:
  void satir(std::string_view line);
  // Day i runs from bas_[i] up to but not including bas_[i + 1]; -1 means outside the period. The
  // last day is tried first, as neighbouring lines tend to share it. With boundaries 100, 200,
  // 300, t = 200 gives upper_bound index 2, so day 1.
  int gunBul(int64_t t) {
    if (t >= bas_[sonGun_] && t < bas_[sonGun_ + 1]) return sonGun_;
    if (t < bas_.front() || t >= bas_.back()) return -1;
    int i = int(std::upper_bound(bas_.begin(), bas_.end(), t) - bas_.begin()) - 1;
    sonGun_ = i;
    return i;
  }
  template <class V>
  V* yuva(SayacTablo<V>& m, std::string_view k) {
    return m.bul(k, bellek_, yer_.anahtarBellegi);
  }

  std::string domain_, noktaDomain_;
  std::vector<int64_t> bas_;  // local midnights: the period's days and the day after
  const istatistikYer& yer_;
  int sonGun_ = 0;
  std::vector<int64_t> istek_, bayt_, hata_;
  // Index 0 holds the 2xx answers, index 3 the 5xx.
  std::array<int64_t, 4> durum_{};
  int64_t botSayisi_ = 0;
  // Must stay declared before the tables: members are initialized in order of declaration, and the
  // tables take their seeds from this one.
  uint64_t tohum_ = uint64_t(reinterpret_cast<uintptr_t>(this)) ^ uint64_t(::time(nullptr)) * 0x9E3779B97F4A7C15ull;
  // Sixteen bits are enough because siteStats admits at most 14 days.
  SayacTablo<uint16_t> ipler_{tohum_};  // address -> bit mask of the days it visited
  SayacTablo<int64_t> sayfalar_{tohum_ + 1}, kaynaklar_{tohum_ + 2};
  BotOnbellek botlar_;
  // The running total for all three tables, so many distinct addresses leave less room for pages
  // and referring hosts.
  size_t bellek_ = 0;
  std::string host_;
  std::unique_ptr<char[]> tampon_;

 public:
  int64_t okunan = 0;
};

// Requests, bytes, server errors and status classes include bots. Visitors, pages and referring
// hosts come after the bot check and leave them out. A line that does not parse or lies outside
// the period changes no counter here, though dosya has already charged it to the budget.
void Hesap::satir(std::string_view line) {
  logLine l;
  if (!parseLogLine(line, l)) return;
  int g = gunBul(l.zaman);
  if (g < 0) return;
  istek_[g] += 1;
  bayt_[g] += l.size;
  if (l.status >= 500) hata_[g] += 1;
  // The division picks the class: 404 / 100 - 2 = 2, the 4xx counter. The range test keeps the
  // index within 0 to 3.
  if (l.status >= 200 && l.status <= 599) durum_[l.status / 100 - 2] += 1;
  if (botlar_.bot(l.agent)) {
    ++botSayisi_;
    return;
  }
  // A null slot means the memory allowance is spent; the line then still counts in the totals
  // above.
  if (auto* m = yuva(ipler_, l.ip)) *m |= uint16_t(1u << g);
  if (l.status < 400 && !l.path.empty() && !isStatic(l.path))
    if (auto* n = yuva(sayfalar_, l.path)) ++*n;
  refHostYaz(l.referer, host_);
  // Visits coming from the site itself or its subdomains are not referrals. The leading dot
  // matters: for "ornek.test" it excludes "blog.ornek.test" but not "benimornek.test".
  if (!host_.empty() && host_ != domain_ && !sonuIle(host_, noktaDomain_))
    if (auto* n = yuva(kaynaklar_, host_)) ++*n;
}

// The unread text is buf[bas, son). Complete lines are taken from its front, the unfinished rest
// is moved to the start, and the next read is appended. True lets the caller go on with the next
// file, also after an overlong line; false ends the whole computation.
bool Hesap::dosya(logStream& s) {
  // Room for the longest line allowed plus one read.
  constexpr size_t kParca = 256 << 10;
  const size_t kap = kIstatistikSatirSiniri + kParca;
  // Allocated at the first file and reused for the following ones.
  if (!tampon_) tampon_.reset(new char[kap]);
  char* buf = tampon_.get();
  size_t bas = 0, son = 0;
  auto isle = [&](const char* p, size_t n) {
    if (n > 0 && p[n - 1] == '\r') --n;
    satir(std::string_view(p, n));
  };
  for (;;) {
    const char* bitis = buf + son;
    for (;;) {
      const char* nl = bul(buf + bas, bitis, '\n');
      if (!nl) break;
      size_t n = size_t(nl - (buf + bas));
      // n leaves out the line feed while the limit includes it, hence >=: 1048575 characters plus
      // the line feed is the longest line accepted.
      if (n >= kIstatistikSatirSiniri) return true;
      if (okunan >= yer_.satirButcesi) return false;
      ++okunan;
      isle(buf + bas, n);
      bas += n + 1;
    }
    size_t kalan = son - bas;
    // Passing this test means fewer than 1 MiB are carried over, so the read below has more than
    // kParca bytes of room. A request for zero bytes, which would look like the end of the file,
    // cannot occur.
    if (kalan >= kIstatistikSatirSiniri) return true;
    if (bas > 0) {
      std::memmove(buf, buf + bas, kalan);
      bas = 0;
      son = kalan;
    }
    ssize_t n = s.oku(buf + son, kap - son);
    if (n <= 0) {
      // The text after the last line feed is a line of its own, also when
      // the read failed there.
      if (son > bas) {
        if (okunan >= yer_.satirButcesi) return false;
        ++okunan;
        isle(buf + bas, son - bas);
      }
      return true;
    }
    son += size_t(n);
  }
}

// The keys must match the days given to the constructor, in number and order, since both are
// indexed by g.
ajanproto::Istatistik Hesap::sonuc(const std::vector<std::string>& anahtarlar) const {
  ajanproto::Istatistik r;
  r.Gunler.emplace();
  std::vector<int64_t> ziyaretci(anahtarlar.size(), 0);
  // An address counts once for each day whose bit is set, so one seen on three days adds one
  // visitor to each of them.
  ipler_.her([&](std::string_view, uint16_t maske) {
    for (size_t g = 0; g < anahtarlar.size(); ++g)
      if (maske & (1u << g)) ++ziyaretci[g];
  });
  for (size_t g = 0; g < anahtarlar.size(); ++g)
    r.Gunler->push_back({anahtarlar[g], istek_[g], ziyaretci[g], bayt_[g], hata_[g]});
  r.Sayfalar = enCok(sayfalar_, 15);
  r.Kaynaklar = enCok(kaynaklar_, 10);
  r.Durumlar.emplace();
  // Classes without an answer get no entry in the map.
  for (int i = 0; i < 4; ++i)
    if (durum_[i] > 0) (*r.Durumlar)[std::to_string(i + 2) + "xx"] = durum_[i];
  r.Botlar = botSayisi_;
  return r;
}

class DuzAkis : public logStream {
 public:
  explicit DuzAkis(metin::Fd fd) : fd_(std::move(fd)) {}
  ssize_t oku(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }

 private:
  metin::Fd fd_;
};

// gzip files as a stream, one member after another to the end of the file
// (rotation tools and appending writers leave several members).
class GzAkis : public logStream {
 public:
  explicit GzAkis(metin::Fd fd) : fd_(std::move(fd)) {
    std::memset(&z_, 0, sizeof z_);
    // Adding 16 to the window bits makes zlib expect a gzip wrapper. hazir_ records whether there
    // is a state for the destructor to release.
    hazir_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzAkis() override {
    if (hazir_) inflateEnd(&z_);
  }
  // Reads the first bytes and checks the gzip header's magic and method.
  bool baslikDogru() {
    // oku does not test hazir_ itself, so this has to succeed first. The bytes are only looked at,
    // not consumed; inflate reads the header again from the same buffer.
    if (!hazir_ || !doldur()) return false;
    return z_.avail_in >= 3 && z_.next_in[0] == 0x1f && z_.next_in[1] == 0x8b && z_.next_in[2] == 8;
  }
  // A damaged or cut-off member ends the stream; what came before it stays.
  ssize_t oku(char* buf, size_t n) override {
    if (bitti_) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is a uInt, so a larger request is capped at 1 GiB. The loop runs until the output
    // is full or the stream has ended, which makes a return of 0 mean the end.
    z_.avail_out = uInt(std::min<size_t>(n, 1u << 30));
    const uInt istenen = z_.avail_out;
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        // At the end of the file doldur succeeds with no bytes and sets son_; the next round then
        // ends here. A read error ends the stream the same way, so oku does not return -1.
        if (son_ || !doldur()) {
          bitti_ = true;
          break;
        }
        continue;
      }
      int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_OK) continue;
      if (r == Z_STREAM_END) {
        // Another member may follow; anything else after it is damage.
        if (z_.avail_in == 0 && (son_ || !doldur() || z_.avail_in == 0)) {
          bitti_ = true;
          break;
        }
        // Resets the decoder for the next header but keeps the input and output positions, so the
        // output continues without a gap.
        inflateReset(&z_);
        continue;
      }
      bitti_ = true;
      break;
    }
    return ssize_t(istenen - z_.avail_out);
  }

 private:
  // Overwrites girdi_, so it may be called only when avail_in is 0. False means a read error; the
  // end of the file is true with son_ set.
  bool doldur() {
    for (;;) {
      ssize_t r = ::read(fd_.get(), girdi_, sizeof girdi_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) son_ = true;
      z_.next_in = reinterpret_cast<Bytef*>(girdi_);
      z_.avail_in = uInt(r);
      return true;
    }
  }
  metin::Fd fd_;
  z_stream z_;
  bool hazir_ = false, son_ = false, bitti_ = false;
  unsigned char girdi_[256 << 10];
};

std::string gunAnahtari(const struct tm& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return b;
}

// Gives a std::map the her and size that enCok expects of a SayacTablo, so topN ranks by the same
// rules. It holds a reference and must not outlive the map.
struct HaritaGorunum {
  const std::map<std::string, int64_t>& m;
  template <class F>
  void her(F f) const {
    for (auto& [k, v] : m) f(std::string_view(k), v);
  }
  size_t size() const { return m.size(); }
};

}  // namespace

// Cuts the line at fixed marks: the first space ends the address, brackets enclose the time, and
// the quotes enclose request, referrer and agent. On false, o may be partly filled and must not be
// used.
bool parseLogLine(std::string_view line, logLine& o) {
  const char* p = line.data();
  const char* e = p + line.size();
  const char* sp = bul(p, e, ' ');
  if (!sp) return false;
  o.ip = std::string_view(p, size_t(sp - p));
  const char* lb = bul(sp + 1, e, '[');
  const char* rb = bul(sp + 1, e, ']');
  if (!lb || !rb || rb < lb) return false;
  if (!zamanOku(std::string_view(lb + 1, size_t(rb - lb - 1)), o.zaman, o.offset)) return false;
  const char* q[6];
  const char* k = rb + 1;
  int n = 0;
  for (; n < 6; ++n) {
    const char* x = bul(k, e, '"');
    if (!x) break;
    q[n] = x;
    k = x + 1;
  }
  if (n < 5) return false;
  // With the closing quote of the agent missing, as in a cut-off line, the agent runs to the end
  // of the line.
  if (n == 5) q[5] = e;
  std::string_view istek(q[0] + 1, size_t(q[1] - q[0] - 1));
  std::string_view durum(q[1] + 1, size_t(q[2] - q[1] - 1));
  o.referer = std::string_view(q[2] + 1, size_t(q[3] - q[2] - 1));
  o.agent = std::string_view(q[4] + 1, size_t(q[5] - q[4] - 1));
  std::string_view a, b;
  o.path = {};
  // A request without two fields, such as "-", leaves the path empty; the line is still valid and
  // counts as a request but not as a page.
  if (ikiAlan(istek, a, b) == 2) o.path = b.substr(0, b.find('?'));
  // Status and size stand between the request's closing quote and the referrer's opening one. A
  // field that is not a number, such as "-", becomes 0.
  if (ikiAlan(durum, a, b) < 2) return false;
  o.status = tamsayi(a);
  o.size = tamsayi(b);
  return true;
}

bool isBot(std::string_view agent) {
  std::string k;
  return botTara(agent, k);
}

// Besides file suffixes, WordPress's own folders and entry points count as static, which keeps
// them out of the page ranking. Both comparisons ignore case, and the path must come without its
// query.
bool isStatic(std::string_view path) {
  size_t nokta = path.rfind('.');
  if (nokta != std::string_view::npos && statikUzanti(path.substr(nokta))) return true;
  if (path.size() < 9 || path[0] != '/') return false;
  static constexpr std::string_view onekler[] = {"/wp-content/", "/wp-includes/", "/wp-admin",  "/wp-json",
                                                 "/wp-cron.php", "/wp-login.php", "/xmlrpc.php"};
  for (auto o : onekler)
    if (kucukOnek(path, o)) return true;
  return false;
}

std::string refHost(std::string_view referer) {
  std::string h;
  refHostYaz(referer, h);
  return h;
}

std::vector<ajanproto::Sayac> topN(const std::map<std::string, int64_t>& counts, size_t n) {
  return enCok(HaritaGorunum{counts}, n);
}

// An unreadable log folder gives an empty list, as does an empty domain, which would otherwise
// match the logs of other sites.
std::vector<std::string> siteLogs(const std::string& domain, const istatistikYer& yer) {
  std::vector<std::string> kendi, alt;
  if (domain.empty()) return {};
  const std::string sonek = ".access.log";
  const std::string kendiOnek = domain + sonek;
  const std::string altIz = "." + domain + sonek;
  DIR* d = ::opendir(yer.logDir.c_str());
  if (!d) return {};
  while (dirent* e = ::readdir(d)) {
    std::string ad = e->d_name;
    if (ad == "." || ad == "..") continue;
    // Matching the start of the name also takes rotated files, such as those ending in ".1" or
    // ".2.gz". Subdomain logs are recognised by the dot before the domain.
    if (ad.compare(0, kendiOnek.size(), kendiOnek) == 0) kendi.push_back(ad);
    else if (ad.find(altIz) != std::string::npos) alt.push_back(ad);
  }
  ::closedir(d);
  // readdir returns names in no defined order; sorting makes the reading order repeatable.
  std::sort(kendi.begin(), kendi.end());
  std::sort(alt.begin(), alt.end());

  // Other sites whose domain lies below this one own the logs of their own
  // names and of everything below those.
  std::vector<std::string> altSiteler;
  if (!alt.empty()) {
    if (DIR* s = ::opendir(yer.sitesRoot.c_str())) {
      const std::string noktaDomain = "." + domain;
      while (dirent* e = ::readdir(s)) {
        std::string ad = e->d_name;
        if (ad != domain && sonuIle(ad, noktaDomain)) altSiteler.push_back(ad);
      }
      ::closedir(s);
    }
  }
  // The site's own logs go first, so when the line budget runs out it is the subdomains that lose
  // out.
  std::vector<std::string> out;
  for (auto& ad : kendi) out.push_back(yer.logDir + "/" + ad);
  for (auto& ad : alt) {
    // Recovers the host name: in "blog.ornek.test.access.log.1" the mark is found at 4, and 4 + 1
    // + 10 = 15 characters give "blog.ornek.test".
    std::string sunucu = ad.substr(0, ad.find(altIz) + 1 + domain.size());
    bool baskasi = std::any_of(altSiteler.begin(), altSiteler.end(), [&](const std::string& s) {
      return sunucu == s || sonuIle(sunucu, "." + s);
    });
    if (!baskasi) out.push_back(yer.logDir + "/" + ad);
  }
  return out;
}

std::unique_ptr<logStream> openLog(const std::string& path) {
  // Non-blocking so that a FIFO in the log folder cannot hold the call.
  metin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return nullptr;
  struct stat st;
  // The type is checked on the open descriptor, so the file tested is the one that is read, even
  // if the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (sonuIle(path, ".gz")) {
    auto g = std::make_unique<GzAkis>(std::move(fd));
    if (!g->baslikDogru()) return nullptr;
    return g;
  }
  return std::make_unique<DuzAkis>(std::move(fd));
}

ajanproto::Istatistik siteStats(const std::string& domain, int64_t days, time_t now, const istatistikYer& yer) {
  if (days < 1 || days > 14) throw metin::Hata("gün sayısı 1-14 arasında olmalı");
  struct tm bugun;
  localtime_r(&now, &bugun);
  std::vector<int64_t> bas;
  std::vector<std::string> anahtarlar;
  for (int64_t i = 0; i <= days; ++i) {
    struct tm t{};
    t.tm_year = bugun.tm_year;
    t.tm_mon = bugun.tm_mon;
    // Day numbers below 1 are intended; mktime carries them into the previous month. On 3 March
    // with 7 days the first value is -3, which is 25 February in a common year. The extra round at
    // i == days gives tomorrow's midnight as the closing boundary.
    t.tm_mday = bugun.tm_mday - int(days - 1) + int(i);
    // Lets mktime find out whether summer time applies on that date, so days of 23 or 25 hours get
    // correct boundaries.
    t.tm_isdst = -1;
    bas.push_back(int64_t(mktime(&t)));
    // Must follow mktime, which has by then turned t into a real calendar date.
    if (i < days) anahtarlar.push_back(gunAnahtari(t));
  }
  // bas is copied, not moved, because the loop below still needs its first entry.
  Hesap h(domain, bas, yer);
  for (const auto& yol : siteLogs(domain, yer)) {
    struct stat st;
    if (::stat(yol.c_str(), &st) != 0) continue;
    // A log last written before the first midnight holds no line of the period, so old rotated
    // files are skipped without being opened or decompressed.
    if (st.st_mtim.tv_sec < bas.front()) continue;
    auto akis = openLog(yol);
    if (!akis) continue;
    if (!h.dosya(*akis)) break;
  }
  return h.sonuc(anahtarlar);
}

}  // namespace ajan
