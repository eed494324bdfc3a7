#include "ajan/dosya/arsiv.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan::dosya {

namespace {

using metin::Hata;

constexpr size_t kYolSiniri = 4096;         // a destination longer than PATH_MAX is skipped
constexpr size_t kBilinenBayt = 32u << 20;  // bytes of folder names remembered
constexpr int kDerinlik = 256;              // folders entered while compressing

const char* kBosYerYok = "diskte yeterli boş yer kalmadı, işlem durduruldu";
std::string BoyutAsildi() { return fmt::format("arşivin açılmış boyutu {} GB sınırını aşıyor", 20); }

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

bool DosyaYaz(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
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
      : fs_(fs), baz_(std::move(baz)), bazYol_(std::move(bazYol)) {}

  int64_t gorulen = 0, dosya = 0, klasor = 0, atlanan = 0;
  int64_t yazilan = 0;

  std::string Ozet() const {
    std::string s = fmt::format("{} dosya ve {} yeni klasör çıkarıldı", dosya, klasor);
    if (atlanan) s += fmt::format("; {} öğe atlandı (bağlantı, özel dosya veya değiştirilemeyen dosya)", atlanan);
    return s;
  }

  void count() {
    if (++gorulen > kArsivOgeSiniri) throw Hata(fmt::format("arşivde {} öğeden fazla var", kArsivOgeSiniri));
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
    if (fs_.diskFree() < kEnAzBosYer) throw Hata(kBosYerYok);
    Hazirlik hz = fs_.HazirlikAc(d->fd.get(), Tam(dizinAd));
    HazirlikSilici sil{d->fd.get(), hz.ad};
    int64_t kalan = kArsivBoyutSiniri + 1 - yazilan;
    char buf[65536];
    while (kalan > 0) {
      ssize_t n = oku(buf, static_cast<size_t>(std::min<int64_t>(kalan, sizeof buf)));
      if (n < 0) throw Hata(okuHatasi());
      if (n == 0) break;
      if (!DosyaYaz(hz.fd.get(), buf, static_cast<size_t>(n))) notFound(errno, tam);
      yazilan += n;
      kalan -= n;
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
};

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
  // First pass over the central directory: count and declared sizes, before
  // anything is written.
  {
    Okuyucu a = YeniOkuyucu(true, false);
    if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) throw Hata("zip dosyası okunamadı (bozuk olabilir)");
    int64_t sayi = 0, toplam = 0;
    archive_entry* e;
    for (;;) {
      int r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (!Okundu(r)) throw Hata("zip dosyası okunamadı (bozuk olabilir)");
      if (++sayi > kArsivOgeSiniri) throw Hata(fmt::format("arşivde {} öğeden fazla var", kArsivOgeSiniri));
      if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
        toplam += archive_entry_size(e);
        if (toplam > kArsivBoyutSiniri) throw Hata(BoyutAsildi());
      }
    }
    if (fs.diskFree() < static_cast<uint64_t>(toplam) + kEnAzBosYer) throw Hata(kBosYerYok);
  }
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

class Sikistirici {
 public:
  Sikistirici(const SiteFS& fs, archive* a) : fs_(fs), a_(a) {}
  int64_t dosya = 0, atlanan = 0;

  // The entry `ad` of the folder `dizin`, stored as `rel`, then, for a
  // folder, its entries in lexical order.
  void Yuru(int dizin, const std::string& ad, const std::string& rel, const std::string& tam, int derinlik) {
    if (HazirlikOnekli(ad)) {
      ++atlanan;
      return;
    }
    int hata = 0;
    auto g = SiteFS::GirdiAt(dizin, ad, &hata);
    if (!g) notFound(hata, tam);
    if (S_ISLNK(g->st.st_mode) || !fs_.owned(g->st) || !(S_ISDIR(g->st.st_mode) || S_ISREG(g->st.st_mode))) {
      ++atlanan;
      return;
    }
    if (S_ISDIR(g->st.st_mode)) {
      Baslik(rel + "/", g->st, AE_IFDIR, 0);
      if (derinlik >= kDerinlik) notFound(ELOOP, tam);
      int r = ::openat(dizin, ad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (r < 0) notFound(errno, tam);
      DIR* d = ::fdopendir(r);
      if (!d) {
        int e = errno;
        ::close(r);
        notFound(e, tam);
      }
      std::unique_ptr<DIR, int (*)(DIR*)> dk(d, ::closedir);
      std::vector<std::string> adlar;
      errno = 0;
      while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") adlar.emplace_back(n);
        errno = 0;
      }
      if (errno) notFound(errno, tam);
      std::sort(adlar.begin(), adlar.end());
      for (auto& n : adlar) Yuru(::dirfd(d), n, rel + "/" + n, tam + "/" + n, derinlik + 1);
      return;
    }
    if (fs_.diskFree() < kEnAzBosYer) throw Hata(kBosYerYok);
    int r = fdYenidenAc(g->fd.get(), O_RDONLY);
    if (r < 0) notFound(-r, tam);
    metin::Fd f(r);
    Baslik(rel, g->st, AE_IFREG, g->st.st_size);
    char buf[65536];
    int64_t kalan = g->st.st_size;
    while (kalan > 0) {
      ssize_t n = ::read(f.get(), buf, static_cast<size_t>(std::min<int64_t>(kalan, sizeof buf)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) notFound(errno, tam);
      if (n == 0) {
        // The file shrank while it was read: the entry keeps its declared size.
        std::fill(buf, buf + sizeof buf, 0);
        n = static_cast<ssize_t>(std::min<int64_t>(kalan, sizeof buf));
      }
      if (archive_write_data(a_, buf, static_cast<size_t>(n)) < 0) throw Hata(ArsivHatasi(a_));
      kalan -= n;
    }
    if (archive_write_finish_entry(a_) != ARCHIVE_OK) throw Hata(ArsivHatasi(a_));
    ++dosya;
  }

 private:
  void Baslik(const std::string& rel, const struct stat& st, mode_t tur, int64_t boyut) {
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
  std::unique_ptr<archive, YazarSil> a(archive_write_new());
  if (!a) throw Hata("bellek yetersiz");
  archive_write_set_format_zip(a.get());
  archive_write_zip_set_compression_deflate(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open_fd(a.get(), h.fd.get()) != ARCHIVE_OK) throw Hata(ArsivHatasi(a.get()));
  Sikistirici s(fs, a.get());
  for (const auto& n : adlar) {
    if (!ajanproto::ValidName(n)) throw Hata("geçersiz ad");
    int e = 0;
    auto g = SiteFS::GirdiAt(d.fd.get(), n, &e);
    if (!g) notFound(e, temiz + "/" + n);
    if (S_ISLNK(g->st.st_mode)) {
      ++s.atlanan;
      continue;
    }
    s.Yuru(d.fd.get(), n, n, temiz + "/" + n, 0);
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
