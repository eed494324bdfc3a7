#include "ajan/dosya/sitefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ajan/ortak.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"

namespace ajan::dosya {

namespace {

std::string sistemMetni(int hata) {
  std::string s = std::strerror(hata);
  // The cause follows a path and a colon, so it reads on in lower case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

long openat2(int dizin, const char* yol, int bayrak, uint64_t cozum) {
  open_how how{};
  how.flags = static_cast<uint64_t>(bayrak);
  how.resolve = cozum;
  return ::syscall(SYS_openat2, dizin, yol, &how, sizeof how);
}

}  // namespace

bool HazirlikOnekli(std::string_view ad) { return ad.substr(0, kHazirlikOnek.size()) == kHazirlikOnek; }

bool HazirlikAdi(std::string_view ad) {
  if (ad.size() != kHazirlikOnek.size() + 16 || !HazirlikOnekli(ad)) return false;
  for (char c : ad.substr(kHazirlikOnek.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string randomHex(size_t n) {
  std::string ham(n, '\0');
  size_t alinan = 0;
  while (alinan < n) {
    ssize_t r = ::getrandom(ham.data() + alinan, n - alinan, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw metin::Hata(std::string("rastgele sayı üretilemedi: ") + sistemMetni(errno));
    }
    alinan += static_cast<size_t>(r);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : ham) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string cleanPath(std::string_view yol, bool ustleriKoru) {
  auto t = ajanproto::CleanPath(yol);
  if (!t) throw metin::Hata("geçersiz dosya yolu");
  if (ustleriKoru && t->find('/') == std::string::npos)
    throw metin::Hata("en üst klasörler (public, logs, tmp) değiştirilemez");
  return *t;
}

std::string notFoundMetni(int hata, std::string_view yol) {
  if (hata == ENOENT) return "dosya veya klasör bulunamadı";
  // RESOLVE_BENEATH answers EXDEV for a link that leaves the folder or is absolute.
  if (hata == EXDEV) return "bu yol site klasörünün dışını gösteriyor (sembolik bağlantı), erişim engellendi";
  // A walk that climbs back through ".." found another parent (see UstKlasorAc).
  if (hata == ESTALE) return std::string(yol) + ": klasör işlem sürerken başka bir yere taşındı";
  return std::string(yol) + ": " + sistemMetni(hata);
}

void notFound(int hata, std::string_view yol) { throw metin::Hata(notFoundMetni(hata, yol)); }

std::pair<std::string, std::string> Bol(std::string_view temiz) {
  size_t k = temiz.rfind('/');
  if (k == std::string_view::npos) return {"", std::string(temiz)};
  return {std::string(temiz.substr(0, k)), std::string(temiz.substr(k + 1))};
}

HazirlikSilici::~HazirlikSilici() {
  if (aktif) ::unlinkat(dizin, ad.c_str(), 0);
}

int fdChmod(int fd, mode_t mod) {
  std::string p = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(p.c_str(), mod) == 0 ? 0 : errno;
}

int fdYenidenAc(int fd, int bayrak) {
  std::string p = "/proc/self/fd/" + std::to_string(fd);
  int r = ::open(p.c_str(), bayrak | O_CLOEXEC | O_NOCTTY);
  return r >= 0 ? r : -errno;
}

SiteFS::SiteFS(metin::Fd kok, uid_t uid, std::string kokYol)
    : kok_(std::move(kok)), uid_(uid), kokYol_(std::move(kokYol)) {}

SiteFS SiteFS::KokAc(const std::string& yol) {
  int fd = ::open(yol.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw metin::Hata(yol + ": " + sistemMetni(errno));
  return SiteFS(metin::Fd(fd), 0, yol);
}

SiteFS SiteFS::Ac(int64_t id, const std::string& domain) {
  verifySite(id, domain);
  Kimlikler k = lookupIDs(siteUser(id), "www-data");
  std::string yol = siteRoot(domain);
  int fd = ::open(yol.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw metin::Hata(yol + ": " + sistemMetni(errno));
  return SiteFS(metin::Fd(fd), k.uid, yol);
}

int SiteFS::Coz(std::string_view yol, int bayrak, bool izle, int dizin, uint64_t ek) const noexcept {
  std::string p(yol.empty() ? std::string_view(".") : yol);
  if (p.find('\0') != std::string::npos) return -EINVAL;
  if (!izle) bayrak |= O_NOFOLLOW;
  int baz = kok_.get();
  if (dizin >= 0) baz = dizin;
  for (;;) {
    long r = openat2(baz, p.c_str(), bayrak | O_CLOEXEC, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | ek);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EAGAIN || errno == EINTR) continue;  // a rename raced the lookup: try again
    return -errno;
  }
}

metin::Fd SiteFS::Ac(std::string_view yol, int bayrak, bool izle) const {
  int r = Coz(yol, bayrak, izle);
  if (r < 0) notFound(-r, yol);
  return metin::Fd(r);
}

std::optional<Girdi> SiteFS::GirdiAt(int dizin, const std::string& ad, int* hata) {
  int r = ::openat(dizin, ad.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (r < 0) {
    if (hata) *hata = errno;
    return std::nullopt;
  }
  Girdi g{metin::Fd(r), {}};
  if (::fstat(g.fd.get(), &g.st) != 0) {
    if (hata) *hata = errno;
    return std::nullopt;
  }
  return g;
}

std::optional<struct stat> SiteFS::LstatBelki(std::string_view yol, int* hata) const {
  int r = Coz(yol, O_PATH, false);
  if (r < 0) {
    if (hata) *hata = -r;
    return std::nullopt;
  }
  metin::Fd fd(r);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    if (hata) *hata = errno;
    return std::nullopt;
  }
  return st;
}

struct stat SiteFS::Stat(std::string_view yol) const {
  metin::Fd fd = Ac(yol, O_PATH, true);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) notFound(errno, yol);
  return st;
}

struct stat SiteFS::Lstat(std::string_view yol) const {
  int hata = 0;
  auto st = LstatBelki(yol, &hata);
  if (!st) notFound(hata, yol);
  return *st;
}

Girdi SiteFS::ownedDir(std::string_view yol) const {
  Girdi g{Ac(yol, O_PATH, true), {}};
  if (::fstat(g.fd.get(), &g.st) != 0) notFound(errno, yol);
  if (!S_ISDIR(g.st.st_mode)) throw metin::Hata("klasör değil");
  if (!owned(g.st)) throw metin::Hata("bu klasör site kullanıcısına ait değil");
  return g;
}

Girdi SiteFS::ownedEntry(std::string_view yol) const {
  Girdi g{Ac(yol, O_PATH, false), {}};
  if (::fstat(g.fd.get(), &g.st) != 0) notFound(errno, yol);
  if (!owned(g.st)) throw metin::Hata("bu dosya site kullanıcısına ait değil, değiştirilemez");
  return g;
}

Girdi SiteFS::openOwnedFile(std::string_view yol) const {
  // Resolved as a path only, so that a FIFO or a device is judged before it
  // is ever opened; the read descriptor is then opened on that same inode.
  metin::Fd yer = Ac(yol, O_PATH, true);
  Girdi g;
  if (::fstat(yer.get(), &g.st) != 0) throw metin::Hata(notFoundMetni(errno, yol));
  if (!S_ISREG(g.st.st_mode)) throw metin::Hata("normal bir dosya değil");
  if (!owned(g.st)) throw metin::Hata("bu dosya site kullanıcısına ait değil");
  int r = fdYenidenAc(yer.get(), O_RDONLY);
  if (r < 0) notFound(-r, yol);
  g.fd = metin::Fd(r);
  return g;
}

void SiteFS::chownNew(int fd, const struct stat* model, std::string_view yol) const {
  gid_t g = model ? model->st_gid : static_cast<gid_t>(-1);
  if (::fchownat(fd, "", uid_, g, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) notFound(errno, yol);
}

metin::Fd SiteFS::mkdir(int ustFd, const std::string& ad, const struct stat& ust, mode_t perm,
                        std::string_view yol) const {
  if (::mkdirat(ustFd, ad.c_str(), 0700) != 0) notFound(errno, yol);
  int r = ::openat(ustFd, ad.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (r < 0) notFound(errno, yol);
  metin::Fd fd(r);
  chownNew(fd.get(), &ust, yol);
  mode_t m = (perm & 0777) | (ust.st_mode & S_ISGID);
  if (int h = fdChmod(fd.get(), m)) notFound(h, yol);
  return fd;
}

Hazirlik SiteFS::HazirlikAc(int dizinFd, std::string_view dizinYol) const {
  Hazirlik h;
  h.ad = std::string(kHazirlikOnek) + randomHex(8);
  int r = ::openat(dizinFd, h.ad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (r < 0) notFound(errno, std::string(dizinYol) + "/" + h.ad);
  h.fd = metin::Fd(r);
  return h;
}

namespace {

// One step of a folder's listing: the entry's name and whether it is a
// folder (links and everything else are not).
struct Ad {
  std::string ad;
  bool klasor;
};

// Calls `f` for each entry of the open folder `fd` from its start, until `f`
// answers false. Returns 0 or errno. The stream works on its own descriptor
// of the folder, so `fd` stays usable for the *at calls `f` makes.
template <class F>
int KlasoruOku(int fd, F&& f) {
  int kopya = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (kopya < 0) return errno;
  DIR* d = ::fdopendir(kopya);
  if (!d) {
    int h = errno;
    ::close(kopya);
    return h;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> kapat(d, ::closedir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) return errno;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool klasor = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return errno;
      }
      klasor = S_ISDIR(st.st_mode);
    }
    if (!f(Ad{std::string(n), klasor})) return 0;
  }
}

}  // namespace

int KlasorAdlari(int fd, std::vector<std::string>* adlar, size_t enFazla) {
  return KlasoruOku(fd, [&](Ad a) {
    adlar->push_back(std::move(a.ad));
    return adlar->size() < enFazla;
  });
}

int UstKlasorAc(int fd, const struct stat& beklenen, metin::Fd* ust) {
  metin::Fd u(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!u) return errno;
  struct stat st{};
  if (::fstat(u.get(), &st) != 0) return errno;
  // The folder was moved elsewhere meanwhile: its parent now is not the one
  // the walk came down through, and nothing there is ours to touch.
  if (st.st_dev != beklenen.st_dev || st.st_ino != beklenen.st_ino) return ESTALE;
  *ust = std::move(u);
  return 0;
}

namespace {
// Folder names one pass of SilAgac notes down to enter.
constexpr size_t kAltKlasorNotu = 65536;
}  // namespace

int SilAgac(int dizin, const char* ad) {
  struct stat st{};
  if (::fstatat(dizin, ad, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dizin, ad, 0) == 0 ? 0 : errno;
  // Depth first without recursion: only the folder being emptied is held
  // open, and the way back up goes through "..", checked against the folder
  // that was come down from. A tree of any depth costs one descriptor and
  // the names along the way, never stack.
  struct Kat {
    std::string ad;
    struct stat st;
    std::vector<std::string> altlar;  // its folders found by the last pass, still to enter
  };
  std::vector<Kat> yol;
  metin::Fd cur(::openat(dizin, ad, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!cur) return errno;
  Kat ilk{ad, {}, {}};
  if (::fstat(cur.get(), &ilk.st) != 0) return errno;
  yol.push_back(std::move(ilk));
  while (!yol.empty()) {
    Kat& k = yol.back();
    if (k.altlar.empty()) {
      // One pass over the folder: everything but folders goes at once, the
      // folders are noted to be entered one after another. A folder is read
      // again only once those are gone, so a wide folder is not re-read
      // from its start for each of its folders. The note is bounded: the
      // folders past it wait for a later pass.
      int silHata = 0;
      int h = KlasoruOku(cur.get(), [&](Ad a) {
        if (a.klasor) {
          if (k.altlar.size() < kAltKlasorNotu) k.altlar.push_back(std::move(a.ad));
          return true;
        }
        if (::unlinkat(cur.get(), a.ad.c_str(), 0) != 0 && errno != ENOENT) {
          silHata = errno;
          return false;
        }
        return true;
      });
      if (silHata) return silHata;
      if (h) return h;
    }
    if (!k.altlar.empty()) {
      std::string alt = std::move(k.altlar.back());
      k.altlar.pop_back();
      metin::Fd a(::openat(cur.get(), alt.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!a) {
        // Gone or swapped for something else meanwhile: the next pass over
        // the folder sees what is there now.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) continue;
        return errno;
      }
      Kat yeni{std::move(alt), {}, {}};
      if (::fstat(a.get(), &yeni.st) != 0) return errno;
      yol.push_back(std::move(yeni));
      cur = std::move(a);
      continue;
    }
    // Empty now: climb to its parent and remove it there.
    Kat bos = std::move(yol.back());
    yol.pop_back();
    metin::Fd ust;
    if (!yol.empty()) {
      if (int u = UstKlasorAc(cur.get(), yol.back().st, &ust)) return u;
    }
    cur.Kapat();
    int ustFd = yol.empty() ? dizin : ust.get();
    if (::unlinkat(ustFd, bos.ad.c_str(), AT_REMOVEDIR) != 0) return errno;
    cur = std::move(ust);
  }
  return 0;
}

uint64_t SiteFS::diskFree() const {
  struct statvfs s{};
  if (::fstatvfs(kok_.get(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

std::optional<std::string> SiteFS::okuSinirli(std::string_view yol, size_t sinir) const {
  Girdi g;
  try {
    g = openOwnedFile(yol);
  } catch (const metin::Hata&) {
    return std::nullopt;
  }
  if (static_cast<uint64_t>(g.st.st_size) > sinir) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(g.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > sinir) return std::nullopt;
  }
  return out;
}

}  // namespace ajan::dosya
