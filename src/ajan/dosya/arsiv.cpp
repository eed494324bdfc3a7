#include "ajan/dosya/arsiv.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan::dosya {

namespace {

using metin::Hata;

constexpr size_t kYolSiniri = 4096;         // a destination longer than PATH_MAX is skipped
constexpr size_t kBilinenBayt = 32u << 20;  // bytes of folder names remembered
constexpr size_t kTampon = 65536;           // bytes moved per read and write
constexpr uint64_t kBosYerAraligi = 1u << 20;  // bytes written between two free-space checks
constexpr size_t kAdBaytSiniri = 64u << 20;    // bytes of stored names the zip writer holds until its end

const char* kBosYerYok = "diskte yeterli boş yer kalmadı, işlem durduruldu";
std::string BoyutAsildi() { return fmt::format("arşivin açılmış boyutu {} GB sınırını aşıyor", 20); }
std::string SikistirmaSiniri() {
  return fmt::format("sıkıştırılacak dosyaların toplam boyutu {} GB sınırını aşıyor", 20);
}
std::string OgeSiniri() { return fmt::format("arşivde {} öğeden fazla var", kArsivOgeSiniri); }
std::string SikistirmaOgeSiniri() { return fmt::format("sıkıştırılacak {} öğeden fazla var", kArsivOgeSiniri); }

// Free space as the file system reports it while bytes are being written:
// the sizes an archive declares are its author's word, so the floor is
// watched from what was really written, not only before each file.
class BosYerBekcisi {
 public:
  explicit BosYerBekcisi(const SiteFS& fs) : fs_(fs) {}
  void Denetle() {
    birikim_ = 0;
    if (fs_.diskFree() < kEnAzBosYer) throw Hata(kBosYerYok);
  }
  void Yazildi(size_t n) {
    birikim_ += n;
    if (birikim_ >= kBosYerAraligi) Denetle();
  }

 private:
  const SiteFS& fs_;
  uint64_t birikim_ = 0;
};

struct ArsivSil {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Okuyucu = std::unique_ptr<archive, ArsivSil>;

struct YazarSil {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string ArsivHatasi(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "bilinmeyen hata";
}

// One folder below the archive's folder, found (or made) to be a real folder
// of the site user: a lookup descriptor for the *at calls and its status.
struct Klasor {
  metin::Fd fd;
  struct stat st{};
};

class Cikarici {
 public:
  Cikarici(const SiteFS& fs, Klasor baz, std::string bazYol)
      : fs_(fs), baz_(std::move(baz)), bazYol_(std::move(bazYol)), bekci_(fs), tampon_(kTampon) {}

  int64_t gorulen = 0, dosya = 0, klasor = 0, atlanan = 0;
  int64_t yazilan = 0;

  std::string Ozet() const {
    std::string s = fmt::format("{} dosya ve {} yeni klasör çıkarıldı", dosya, klasor);
    if (atlanan) s += fmt::format("; {} öğe atlandı (bağlantı, özel dosya veya değiştirilemeyen dosya)", atlanan);
    return s;
  }

  void count() {
    if (++gorulen > kArsivOgeSiniri) throw Hata(OgeSiniri());
  }

  void dir(std::string_view ad) {
    auto h = HedefAd(ad);
    if (!h) return;
    if (!ensureDir(*h)) ++atlanan;
  }

  // `oku` fills a buffer and returns the byte count, 0 at the end, -1 on error.
  void file(std::string_view ad, const std::function<ssize_t(char*, size_t)>& oku, mode_t perm,
            std::optional<timespec> zaman, const std::function<std::string()>& okuHatasi) {
    auto h = HedefAd(ad);
    if (!h) {
      ++atlanan;
      return;
    }
    auto [dizinAd, son] = Bol(*h);
    auto d = ensureDirOnbellekli(dizinAd);
    if (!d) {
      ++atlanan;
      return;
    }
    std::string tam = Tam(*h);
    int hata = 0;
    if (auto var = SiteFS::GirdiAt(d->fd.get(), son, &hata)) {
      if (!S_ISREG(var->st.st_mode) || !fs_.owned(var->st)) {
        ++atlanan;
        return;
      }
    } else if (hata != ENOENT) {
      notFound(hata, tam);
    }
    bekci_.Denetle();
    Hazirlik hz = fs_.HazirlikAc(d->fd.get(), Tam(dizinAd));
    HazirlikSilici sil{d->fd.get(), hz.ad};
    int64_t kalan = kArsivBoyutSiniri + 1 - yazilan;
    char* buf = tampon_.data();
    while (kalan > 0) {
      ssize_t n = oku(buf, static_cast<size_t>(std::min<int64_t>(kalan, static_cast<int64_t>(tampon_.size()))));
      if (n < 0) throw Hata(okuHatasi());
      if (n == 0) break;
      if (!metin::HepsiniYaz(hz.fd.get(), {buf, static_cast<size_t>(n)})) notFound(errno, tam);
      yazilan += n;
      kalan -= n;
      bekci_.Yazildi(static_cast<size_t>(n));
    }
    if (yazilan > kArsivBoyutSiniri) throw Hata(BoyutAsildi());
    // Owner, mode and time through the staging file's own descriptor.
    fs_.chownNew(hz.fd.get(), &d->st, tam);
    if (::fchmod(hz.fd.get(), ((perm & 0775) | 0640) & 0777) != 0) notFound(errno, tam);
    if (zaman) {
      timespec t[2] = {*zaman, *zaman};
      (void)::futimens(hz.fd.get(), t);
    }
    if (hz.fd.Kapat() != 0) notFound(errno, tam);
    if (::renameat(d->fd.get(), hz.ad.c_str(), d->fd.get(), son.c_str()) != 0) notFound(errno, tam);
    sil.aktif = false;
    ++dosya;
  }

 private:
  std::string Tam(const std::string& rel) const { return rel.empty() ? bazYol_ : bazYol_ + "/" + rel; }

  // The folder `rel` below the base, each missing step made; nullopt is the
  // skip sentinel (a step is a link, not a folder, or not the site user's).
  // Every step is looked up from its parent's descriptor without following
  // links, so no swap of a name for a link can lead the writes elsewhere.
  // The folder of the previous entry, held open: archives list a folder's
  // files together, and a held descriptor cannot be swapped under us.
  std::string sonRel_;
  std::optional<Klasor> son_;

  std::optional<Klasor> ensureDirOnbellekli(const std::string& rel) {
    if (son_ && rel == sonRel_) {
      Klasor k{metin::Fd(::dup(son_->fd.get())), son_->st};
      if (k.fd) return k;
    }
    auto k = ensureDir(rel);
    son_.reset();
    if (k) {
      Klasor kopya{metin::Fd(::dup(k->fd.get())), k->st};
      if (kopya.fd) {
        son_ = std::move(kopya);
        sonRel_ = rel;
      }
    }
    return k;
  }

  std::optional<Klasor> ensureDir(const std::string& rel) {
    Klasor k;
    k.fd = metin::Fd(::dup(baz_.fd.get()));
    if (!k.fd) notFound(errno, bazYol_);
    k.st = baz_.st;
    if (rel.empty()) return k;
    // A known folder: one lookup by the kernel, links refused on the way.
    if (auto it = bilinen_.find(rel); it != bilinen_.end()) {
      int r = fs_.Coz(rel, O_PATH | O_DIRECTORY, false, baz_.fd.get(), RESOLVE_NO_SYMLINKS);
      if (r < 0) return std::nullopt;
      Klasor b{metin::Fd(r), {}};
      if (::fstat(b.fd.get(), &b.st) != 0 || b.st.st_ino != it->second.first || b.st.st_dev != it->second.second ||
          !fs_.owned(b.st))
        return std::nullopt;
      return b;
    }
    size_t i = 0;
    while (i <= rel.size()) {
      size_t j = rel.find('/', i);
      if (j == std::string::npos) j = rel.size();
      std::string ad = rel.substr(0, j);
      std::string son = rel.substr(i, j - i);
      int hata = 0;
      auto g = SiteFS::GirdiAt(k.fd.get(), son, &hata);
      if (!g && hata == ENOENT) {
        fs_.mkdir(k.fd.get(), son, k.st, 0750, Tam(ad));
        ++klasor;
        g = SiteFS::GirdiAt(k.fd.get(), son, &hata);
      }
      if (!g) notFound(hata, Tam(ad));
      if (!S_ISDIR(g->st.st_mode) || !fs_.owned(g->st)) return std::nullopt;
      if (bilinenBayt_ + ad.size() <= kBilinenBayt && !bilinen_.count(ad)) {
        bilinenBayt_ += ad.size();
        bilinen_.emplace(ad, std::make_pair(g->st.st_ino, g->st.st_dev));
      }
      k.fd = std::move(g->fd);
      k.st = g->st;
      i = j + 1;
    }
    return k;
  }

  const SiteFS& fs_;
  Klasor baz_;
  std::string bazYol_;
  std::unordered_map<std::string, std::pair<ino_t, dev_t>> bilinen_;
  size_t bilinenBayt_ = 0;
  BosYerBekcisi bekci_;
  std::vector<char> tampon_;
};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Reads a file forward from an offset through one heap buffer.
class IleriOkuyucu {
 public:
  IleriOkuyucu(int fd, uint64_t konum) : fd_(fd), konum_(konum), tampon_(kTampon) {}

  // The next n bytes (n at most the buffer), or null at the end or on error.
  const unsigned char* Bak(size_t n) {
    if (bas_ + n > son_) {
      std::memmove(tampon_.data(), tampon_.data() + bas_, son_ - bas_);
      son_ -= bas_;
      bas_ = 0;
      while (son_ < n) {
        ssize_t r = ::pread(fd_, tampon_.data() + son_, tampon_.size() - son_, static_cast<off_t>(konum_));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        son_ += static_cast<size_t>(r);
        konum_ += static_cast<uint64_t>(r);
      }
    }
    return tampon_.data() + bas_;
  }
  bool Gec(uint64_t n) {
    uint64_t eldeki = son_ - bas_;
    if (n <= eldeki) {
      bas_ += n;
      return true;
    }
    konum_ += n - eldeki;
    bas_ = son_ = 0;
    return true;
  }

 private:
  int fd_;
  uint64_t konum_;
  std::vector<unsigned char> tampon_;
  size_t bas_ = 0, son_ = 0;
};

struct ZipDizini {
  int64_t sayi = 0, toplam = 0;
};

// Where the reader will start the central directory: the offset from the
// last end record in the file's final 16 KiB, or from its zip64 form, under
// the same sanity rules the reader applies. None when the reader would not
// take the file for a zip at all (it then fails on its own).
std::optional<uint64_t> ZipDizinKonumu(int fd, uint64_t boyut) {
  size_t kuyruk = static_cast<size_t>(std::min<uint64_t>(16384, boyut));
  if (kuyruk < 22) return std::nullopt;
  std::vector<unsigned char> t(kuyruk);
  uint64_t bas = boyut - kuyruk;
  if (::pread(fd, t.data(), kuyruk, static_cast<off_t>(bas)) != static_cast<ssize_t>(kuyruk)) return std::nullopt;
  for (size_t i = kuyruk - 22; i > 0; --i) {
    const unsigned char* p = t.data() + i;
    if (std::memcmp(p, "PK\x05\x06", 4) != 0) continue;
    std::optional<uint64_t> konum;
    // The 32-bit sum wraps in the reader too.
    uint32_t dizinSonu = Le32(p + 16) + Le32(p + 12);
    if (Le16(p + 4) == 0 && Le16(p + 6) == 0 && Le16(p + 10) == Le16(p + 8) && dizinSonu <= bas + i)
      konum = Le32(p + 16);
    if (i >= 20 && std::memcmp(p - 20, "PK\x06\x07", 4) == 0 && Le32(p - 16) == 0 && Le32(p - 4) == 1) {
      unsigned char e[56];
      uint64_t yer = Le64(p - 12);
      if (yer < boyut && ::pread(fd, e, sizeof e, static_cast<off_t>(yer)) == static_cast<ssize_t>(sizeof e)) {
        uint64_t uzunluk = Le64(e + 4) + 12;
        if (uzunluk >= 56 && uzunluk <= 16384 && yer + uzunluk <= boyut && Le32(e + 16) == 0 && Le32(e + 20) == 0 &&
            Le64(e + 24) == Le64(e + 32))
          konum = Le64(e + 48);
      }
    }
    return konum;
  }
  return std::nullopt;
}

// The central directory walked the way the reader walks it, one record at a
// time: the reader keeps every record in memory before the first entry, so
// a directory of millions of records (all naming one entry, which it then
// shows once) is refused here from the records themselves, never from the
// count the end record claims.
ZipDizini ZipDiziniSay(int fd) {
  ZipDizini z;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return z;
  auto konum = ZipDizinKonumu(fd, static_cast<uint64_t>(st.st_size));
  if (!konum || *konum >= static_cast<uint64_t>(st.st_size)) return z;
  IleriOkuyucu o(fd, *konum);
  // The reader looks forward from the recorded offset for the first record
  // (archives with data put in front have offsets too small).
  for (;;) {
    const unsigned char* p = o.Bak(4);
    if (!p) return z;
    if (p[0] == 'P' && p[1] == 'K' &&
        ((p[2] == 1 && p[3] == 2) || (p[2] == 5 && p[3] == 6) || (p[2] == 6 && p[3] == 6)))
      break;
    o.Gec(1);
  }
  for (;;) {
    const unsigned char* p = o.Bak(46);
    if (!p || std::memcmp(p, "PK\x01\x02", 4) != 0) return z;
    if (++z.sayi > kArsivOgeSiniri) throw Hata(OgeSiniri());
    uint64_t boyut = Le32(p + 24);
    size_t ad = Le16(p + 28), ek = Le16(p + 30), yorum = Le16(p + 32);
    o.Gec(46 + ad);
    if (boyut == 0xFFFFFFFF) {
      // The zip64 field carries the real size; it starts with it.
      const unsigned char* e = o.Bak(ek);
      if (!e) return z;
      for (size_t i = 0; i + 4 <= ek;) {
        size_t n = Le16(e + i + 2);
        if (Le16(e + i) == 1 && n >= 8 && i + 4 + 8 <= ek) {
          boyut = Le64(e + i + 4);
          break;
        }
        i += 4 + n;
      }
    }
    o.Gec(ek + yorum);
    if (boyut > static_cast<uint64_t>(kArsivBoyutSiniri)) throw Hata(BoyutAsildi());
    z.toplam += static_cast<int64_t>(boyut);
    if (z.toplam > kArsivBoyutSiniri) throw Hata(BoyutAsildi());
  }
}

Okuyucu YeniOkuyucu(bool zip, bool gz) {
  Okuyucu a(archive_read_new());
  if (!a) throw Hata("bellek yetersiz");
  if (zip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    if (gz) archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  return a;
}

bool Okundu(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

std::optional<timespec> Zaman(archive_entry* e) {
  if (!archive_entry_mtime_is_set(e)) return std::nullopt;
  return timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
}

std::string EntryAdi(archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  return p ? p : "";
}

void DosyaGec(Cikarici& c, archive* a, archive_entry* e, const std::string& ad, mode_t perm) {
  c.file(
      ad, [&](char* b, size_t n) -> ssize_t { return archive_read_data(a, b, n); }, perm, Zaman(e),
      [&] {
        std::string h = ArsivHatasi(a);
        // The reader names a method it cannot unpack (Deflate64 and the like) this way.
        if (h.find("Unsupported ZIP compression method") != std::string::npos)
          return ad +
                 ": desteklenmeyen sıkıştırma yöntemi (Deflate64 vb.); arşivi 7-Zip'te \"Deflate\" yöntemiyle veya "
                 "Windows'un \"Sıkıştırılmış klasöre gönder\" seçeneğiyle yeniden oluşturun";
        return h;
      });
}

void Zip(Cikarici& c, int fd, const SiteFS& fs) {
  // Count and declared sizes from the central directory, before the reader
  // loads it and before anything is written.
  ZipDizini z = ZipDiziniSay(fd);
  if (fs.diskFree() < static_cast<uint64_t>(z.toplam) + kEnAzBosYer) throw Hata(kBosYerYok);
  if (::lseek(fd, 0, SEEK_SET) != 0) throw Hata("zip dosyası okunamadı (bozuk olabilir)");
  Okuyucu a = YeniOkuyucu(true, false);
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) throw Hata("zip dosyası okunamadı (bozuk olabilir)");
  archive_entry* e;
  for (;;) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (!Okundu(r)) throw Hata("zip dosyası okunamadı (bozuk olabilir)");
    c.count();
    std::string ad = EntryAdi(e);
    mode_t tur = archive_entry_filetype(e);
    if ((!ad.empty() && ad.back() == '/') || tur == AE_IFDIR) {
      c.dir(ad);
      continue;
    }
    if (tur != AE_IFREG || archive_entry_hardlink(e) || archive_entry_symlink(e)) {
      ++c.atlanan;
      continue;
    }
    mode_t perm = archive_entry_perm(e) & 0777;
    if (perm == 0) perm = 0644;
    DosyaGec(c, a.get(), e, ad, perm);
  }
}

void Tar(Cikarici& c, int fd, bool gz) {
  Okuyucu a = YeniOkuyucu(false, gz);
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) throw Hata("tar arşivi okunamadı (bozuk olabilir)");
  // The reader falls back to the bytes as they are when no gzip header is
  // there; a name that promises gzip is held to it.
  if (gz && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    throw Hata("gzip başlığı okunamadı: dosya .tar.gz/.tgz adını taşıyor ama gzip ile sıkıştırılmamış");
  archive_entry* e;
  for (;;) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (!Okundu(r)) throw Hata("tar arşivi okunamadı (bozuk olabilir)");
    c.count();
    std::string ad = EntryAdi(e);
    mode_t tur = archive_entry_filetype(e);
    if (archive_entry_hardlink(e) || archive_entry_symlink(e) || archive_entry_sparse_count(e) > 0) {
      ++c.atlanan;
    } else if (tur == AE_IFDIR) {
      c.dir(ad);
    } else if (tur == AE_IFREG) {
      DosyaGec(c, a.get(), e, ad, archive_entry_perm(e) & 0777);
    } else {
      ++c.atlanan;
    }
  }
}

}  // namespace

std::optional<std::string> HedefAd(std::string_view ad) {
  std::string s;
  s.reserve(ad.size() + 1);
  s += '/';
  bool bozuk = false;
  size_t i = 0;
  while (i < ad.size()) {
    size_t bas = i;
    char32_t c = metin::UTF8Cozum(ad, i);
    bool gecersiz = c == 0xFFFD && !(i - bas == 3 && ad.substr(bas, 3) == "\xEF\xBF\xBD");
    if (gecersiz) {
      if (!bozuk) s += '_';
      bozuk = true;
      continue;
    }
    bozuk = false;
    if (c == '\\') {
      s += '/';
    } else {
      s.append(ad.substr(bas, i - bas));
    }
  }
  std::vector<std::string_view> ogeler;
  std::string_view v = s;
  size_t k = 0;
  while (k <= v.size()) {
    size_t n = v.find('/', k);
    if (n == std::string_view::npos) n = v.size();
    std::string_view o = v.substr(k, n - k);
    if (o.empty() || o == ".") {
    } else if (o == "..") {
      if (!ogeler.empty()) ogeler.pop_back();
    } else {
      if (HazirlikOnekli(o)) return std::nullopt;
      ogeler.push_back(o);
    }
    k = n + 1;
  }
  if (ogeler.empty()) return std::nullopt;
  std::string out;
  for (size_t j = 0; j < ogeler.size(); ++j) {
    if (j) out += '/';
    out += ogeler[j];
  }
  if (out.size() > kYolSiniri) return std::nullopt;
  return out;
}

std::string extract(const SiteFS& fs, const std::string& yol) {
  std::string temiz = cleanPath(yol, true);
  Girdi arsiv = fs.openOwnedFile(temiz);
  auto [dizin, ad] = Bol(temiz);
  Girdi baz = fs.ownedDir(dizin);
  std::string kucuk = metin::Kucuk(temiz);
  bool zip = metin::BitiyorMu(kucuk, ".zip");
  bool gz = metin::BitiyorMu(kucuk, ".tar.gz") || metin::BitiyorMu(kucuk, ".tgz");
  bool tar = metin::BitiyorMu(kucuk, ".tar");
  if (!zip && !gz && !tar) throw Hata("desteklenmeyen arşiv türü (.zip, .tar.gz, .tgz veya .tar olmalı)");
  Cikarici c(fs, Klasor{std::move(baz.fd), baz.st}, dizin);
  try {
    if (zip) {
      Zip(c, arsiv.fd.get(), fs);
    } else {
      Tar(c, arsiv.fd.get(), gz);
    }
  } catch (const Hata& e) {
    throw Hata("arşiv açılırken hata (" + c.Ozet() + "): " + e.what());
  }
  return c.Ozet() + ".";
}

namespace {

// Zeros for the holes of sparse files: they are stored, never read.
const std::array<char, kTampon> kSifirlar{};

// The archive's bytes into the staging file, free space watched as they go.
// Callbacks of the archive writer: nothing may be thrown through it.
struct ZipCikti {
  int fd;
  BosYerBekcisi* bekci;
  std::string yol;
};

la_ssize_t ZipYaz(archive* a, void* v, const void* buf, size_t n) {
  auto* c = static_cast<ZipCikti*>(v);
  if (!metin::HepsiniYaz(c->fd, {static_cast<const char*>(buf), n})) {
    archive_set_error(a, errno, "%s", notFoundMetni(errno, c->yol).c_str());
    return -1;
  }
  try {
    c->bekci->Yazildi(n);
  } catch (const Hata& e) {
    archive_set_error(a, ENOSPC, "%s", e.what());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

class Sikistirici {
 public:
  Sikistirici(const SiteFS& fs, archive* a, BosYerBekcisi& bekci)
      : fs_(fs), a_(a), bekci_(bekci), tampon_(kTampon) {}
  int64_t dosya = 0, atlanan = 0;

  // The entry `ad` of the folder `dizin`, stored as `ad`, then, for a folder,
  // everything below it in lexical order, depth first. Without recursion:
  // only the folder being read is held open, its parent is reached again
  // through ".." and checked to be the one the walk came from, so a tree of
  // any depth costs one descriptor and the names along the way.
  void Yuru(int dizin, const std::string& ad, const std::string& tam) {
    std::string rel = ad, yer = tam;
    std::vector<Kat> yol;
    metin::Fd cur = Adim(dizin, ad, rel, yer, yol);
    while (!yol.empty()) {
      Kat& k = yol.back();
      if (k.sira == k.adlar.size()) {
        yol.pop_back();
        if (yol.empty()) break;
        metin::Fd ust;
        yer.resize(yol.back().tam);
        if (int h = UstKlasorAc(cur.get(), yol.back().st, &ust)) notFound(h, yer);
        cur = std::move(ust);
        continue;
      }
      std::string n = std::move(k.adlar[k.sira++]);
      rel.resize(k.rel);
      rel += '/';
      rel += n;
      yer.resize(k.tam);
      yer += '/';
      yer += n;
      if (metin::Fd alt = Adim(cur.get(), n, rel, yer, yol)) cur = std::move(alt);
    }
  }

 private:
  // A folder on the way down: its identity, its names still to store, and
  // the lengths of its stored and shown paths.
  struct Kat {
    struct stat st;
    std::vector<std::string> adlar;
    size_t sira = 0, rel = 0, tam = 0;
  };

  // Stores the entry `ad` of `dizin` as `rel`. A folder is also opened and
  // its listing put on `yol`; its descriptor is returned, to be read next.
  metin::Fd Adim(int dizin, const std::string& ad, const std::string& rel, const std::string& yer,
                 std::vector<Kat>& yol) {
    auto g = Gir(dizin, ad, yer);
    if (!g) return {};
    if (!S_ISDIR(g->st.st_mode)) {
      Dosya(*g, rel, yer);
      return {};
    }
    Baslik(rel + "/", g->st, AE_IFDIR, 0);
    metin::Fd alt = KlasorAc(*g, yer);
    yol.push_back(Listele(alt.get(), g->st, rel.size(), yer));
    return alt;
  }

  // The writer keeps a record of every stored entry until the end, so the
  // archive holds no more entries than an extraction accepts; a folder with
  // more names than may still be stored is not even listed whole.
  Kat Listele(int fd, const struct stat& st, size_t rel, const std::string& yer) {
    Kat k{st, {}, 0, rel, yer.size()};
    size_t kalan = static_cast<size_t>(kArsivOgeSiniri - oge_);
    if (int h = KlasorAdlari(fd, &k.adlar, kalan + 1)) notFound(h, yer);
    if (k.adlar.size() > kalan) throw Hata(SikistirmaOgeSiniri());
    std::sort(k.adlar.begin(), k.adlar.end());
    return k;
  }

  // The entry to store, or none when it is skipped.
  std::optional<Girdi> Gir(int dizin, const std::string& ad, const std::string& tam) {
    if (HazirlikOnekli(ad)) {
      ++atlanan;
      return std::nullopt;
    }
    int hata = 0;
    auto g = SiteFS::GirdiAt(dizin, ad, &hata);
    if (!g) notFound(hata, tam);
    if (S_ISLNK(g->st.st_mode) || !fs_.owned(g->st) || !(S_ISDIR(g->st.st_mode) || S_ISREG(g->st.st_mode))) {
      ++atlanan;
      return std::nullopt;
    }
    return g;
  }

  // The checked folder itself, opened for reading (never its name again).
  static metin::Fd KlasorAc(const Girdi& g, const std::string& tam) {
    int r = fdYenidenAc(g.fd.get(), O_RDONLY | O_DIRECTORY);
    if (r < 0) notFound(-r, tam);
    return metin::Fd(r);
  }

  void Dosya(const Girdi& g, const std::string& rel, const std::string& tam) {
    bekci_.Denetle();
    int64_t boyut = g.st.st_size;
    if (boyut > kArsivBoyutSiniri - toplam_) throw Hata(SikistirmaSiniri());
    int r = fdYenidenAc(g.fd.get(), O_RDONLY);
    if (r < 0) notFound(-r, tam);
    metin::Fd f(r);
    Baslik(rel, g.st, AE_IFREG, boyut);
    Veri(f.get(), boyut, tam);
    // The entry carries the size the file had when it was begun; a file
    // that grew or shrank meanwhile would be stored cut or padded.
    struct stat son{};
    if (::fstat(f.get(), &son) != 0) notFound(errno, tam);
    if (son.st_size != boyut) Degisti(tam, boyut, son.st_size);
    if (archive_write_finish_entry(a_) != ARCHIVE_OK) throw Hata(ArsivHatasi(a_));
    toplam_ += boyut;
    ++dosya;
  }

  [[noreturn]] static void Degisti(const std::string& tam, int64_t once, int64_t sonra) {
    throw Hata(fmt::format(
        "{}: dosya sıkıştırılırken değişti (boyutu {} bayttan {} bayta); arşiv oluşturulmadı, dosya "
        "değişmezken yeniden deneyin",
        tam, once, sonra));
  }

  // The file's first `boyut` bytes, its holes stored as zeros without being
  // read: a sparse file costs the reads of its data only.
  void Veri(int fd, int64_t boyut, const std::string& tam) {
    bool delikli = true;
    int64_t yer = 0;
    while (yer < boyut) {
      int64_t veri = yer;
      if (delikli) {
        off_t d = ::lseek(fd, yer, SEEK_DATA);
        if (d >= 0) {
          veri = std::min<int64_t>(d, boyut);
        } else if (errno == ENXIO) {
          veri = boyut;  // a hole to the end (or the file shrank: the size check says so)
        } else {
          delikli = false;  // no hole support here: read everything
        }
      }
      Sifirla(veri - yer);
      yer = veri;
      if (yer >= boyut) break;
      int64_t son = boyut;
      if (delikli) {
        off_t h = ::lseek(fd, yer, SEEK_HOLE);
        if (h > yer) son = std::min<int64_t>(h, boyut);
      }
      while (yer < son) {
        size_t iste = static_cast<size_t>(std::min<int64_t>(son - yer, static_cast<int64_t>(tampon_.size())));
        ssize_t n = ::pread(fd, tampon_.data(), iste, yer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) notFound(errno, tam);
        if (n == 0) {
          struct stat st{};
          Degisti(tam, boyut, ::fstat(fd, &st) == 0 ? st.st_size : yer);
        }
        Yaz(tampon_.data(), static_cast<size_t>(n));
        yer += n;
      }
    }
  }

  void Sifirla(int64_t n) {
    while (n > 0) {
      size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(kSifirlar.size())));
      Yaz(kSifirlar.data(), k);
      n -= static_cast<int64_t>(k);
    }
  }

  void Yaz(const char* p, size_t n) {
    if (archive_write_data(a_, p, n) < 0) throw Hata(ArsivHatasi(a_));
  }

  void Baslik(const std::string& rel, const struct stat& st, mode_t tur, int64_t boyut) {
    if (++oge_ > kArsivOgeSiniri) throw Hata(SikistirmaOgeSiniri());
    // The format has 16 bits for a name's length and the writer cuts it
    // without a word; a name longer than any path an extraction accepts
    // would make an archive nobody can unpack anyway.
    if (rel.size() > kYolSiniri)
      throw Hata(fmt::format("{}: yol arşive konamayacak kadar uzun ({} bayttan uzun)",
                             metin::KodNoktaKes(rel, 64), kYolSiniri));
    adBayt_ += rel.size();
    if (adBayt_ > kAdBaytSiniri)
      throw Hata(fmt::format("arşive konacak yolların toplam uzunluğu {} MB sınırını aşıyor", kAdBaytSiniri >> 20));
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), rel.c_str());
    archive_entry_set_filetype(e.get(), tur);
    archive_entry_set_perm(e.get(), st.st_mode & 07777);
    archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    archive_entry_set_size(e.get(), boyut);
    if (archive_write_header(a_, e.get()) != ARCHIVE_OK) throw Hata(ArsivHatasi(a_));
    if (tur == AE_IFDIR && archive_write_finish_entry(a_) != ARCHIVE_OK) throw Hata(ArsivHatasi(a_));
  }

  const SiteFS& fs_;
  archive* a_;
  BosYerBekcisi& bekci_;
  std::vector<char> tampon_;
  int64_t toplam_ = 0, oge_ = 0;
  size_t adBayt_ = 0;
};

}  // namespace

std::string compress(const SiteFS& fs, const std::string& yol, const std::vector<std::string>& adlar,
                     const std::string& ad) {
  std::string temiz = cleanPath(yol, false);
  Girdi d = fs.ownedDir(temiz);
  if (adlar.empty()) throw Hata("sıkıştırılacak bir şey seçilmedi");
  std::string arsivAd = ad;
  if (!metin::BitiyorMu(metin::Kucuk(arsivAd), ".zip")) arsivAd += ".zip";
  if (!ajanproto::ValidName(arsivAd) || HazirlikOnekli(arsivAd)) throw Hata("geçersiz arşiv adı");
  int hata = 0;
  if (SiteFS::GirdiAt(d.fd.get(), arsivAd, &hata)) throw Hata(arsivAd + " zaten var");
  if (hata != ENOENT) notFound(hata, temiz + "/" + arsivAd);

  Hazirlik h = fs.HazirlikAc(d.fd.get(), temiz);
  HazirlikSilici sil{d.fd.get(), h.ad};
  // Before the writer: freeing it flushes through the callback.
  BosYerBekcisi bekci(fs);
  ZipCikti cikti{h.fd.get(), &bekci, temiz + "/" + h.ad};
  std::unique_ptr<archive, YazarSil> a(archive_write_new());
  if (!a) throw Hata("bellek yetersiz");
  archive_write_set_format_zip(a.get());
  archive_write_zip_set_compression_deflate(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open2(a.get(), &cikti, nullptr, ZipYaz, nullptr, nullptr) != ARCHIVE_OK)
    throw Hata(ArsivHatasi(a.get()));
  Sikistirici s(fs, a.get(), bekci);
  for (const auto& n : adlar) {
    if (!ajanproto::ValidName(n)) throw Hata("geçersiz ad");
    int e = 0;
    auto g = SiteFS::GirdiAt(d.fd.get(), n, &e);
    if (!g) notFound(e, temiz + "/" + n);
    if (S_ISLNK(g->st.st_mode)) {
      ++s.atlanan;
      continue;
    }
    s.Yuru(d.fd.get(), n, temiz + "/" + n);
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) throw Hata(ArsivHatasi(a.get()));
  fs.chownNew(h.fd.get(), &d.st, temiz + "/" + h.ad);
  if (::fchmod(h.fd.get(), 0640) != 0) notFound(errno, temiz + "/" + h.ad);
  if (h.fd.Kapat() != 0) notFound(errno, temiz + "/" + h.ad);
  if (::renameat2(d.fd.get(), h.ad.c_str(), d.fd.get(), arsivAd.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) throw Hata(arsivAd + " zaten var");
    notFound(errno, temiz + "/" + arsivAd);
  }
  sil.aktif = false;
  std::string m = fmt::format("{} dosya {} arşivine sıkıştırıldı", s.dosya, arsivAd);
  if (s.atlanan) m += fmt::format("; {} öğe atlandı (bağlantı veya site kullanıcısına ait olmayan)", s.atlanan);
  return m + ".";
}

}  // namespace ajan::dosya
