#include "ajan/posta/klasor.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "metin/hata.h"

namespace ajan::posta {

std::string SistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string neden = std::strerror(e);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return islem + " " + yol + ": " + neden;
}

namespace {

constexpr int kKlasorBayraklari = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Mail folders are a few levels deep; a deeper tree is refused rather than
// letting a planted one exhaust descriptors or the stack.
constexpr int kEnDerin = 64;
// Copy passes before a folder that keeps receiving mail is left in place.
constexpr int kTasimaTurlari = 5;

std::vector<std::string> Girdiler(int fd) {
  std::vector<std::string> out;
  int kopya = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (kopya < 0) throw metin::Hata(SistemHatasi("dup", "", errno));
  DIR* d = ::fdopendir(kopya);
  if (!d) {
    int e = errno;
    ::close(kopya);
    throw metin::Hata(SistemHatasi("opendir", "", e));
  }
  ::rewinddir(d);
  while (dirent* g = ::readdir(d)) {
    std::string ad = g->d_name;
    if (ad != "." && ad != "..") out.push_back(std::move(ad));
  }
  ::closedir(d);
  return out;
}

void Sahiplik(int fd, const struct stat& st, const std::string& yol) {
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) throw metin::Hata(SistemHatasi("chown", yol, errno));
  if (::fchmod(fd, st.st_mode & 07777) != 0) throw metin::Hata(SistemHatasi("chmod", yol, errno));
  timespec t[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, t);
}

// What one copy pass took: each entry's path below the tree and its inode.
// Only an entry that still has both is removed from the source, so mail
// delivered or renamed during the copy is never deleted uncopied.
using Kopyalananlar = std::set<std::pair<std::string, ino_t>>;

// Copies a regular file; false when it is gone or no longer a regular file
// (a delivery's temporary file, a message renamed meanwhile), or when the
// target already holds that name (a later pass never overwrites).
bool DosyaKopyala(int kfd, int hfd, const std::string& ad, const std::string& yol, ino_t& ino) {
  metin::Fd k(::openat(kfd, ad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!k && (errno == ENOENT || errno == ELOOP)) return false;
  if (!k) throw metin::Hata(SistemHatasi("open", yol, errno));
  struct stat st{};
  if (::fstat(k.get(), &st) != 0) throw metin::Hata(SistemHatasi("stat", yol, errno));
  if (!S_ISREG(st.st_mode)) return false;
  metin::Fd h(::openat(hfd, ad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!h && errno == EEXIST) return false;
  if (!h) throw metin::Hata(SistemHatasi("create", yol, errno));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(k.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw metin::Hata(SistemHatasi("read", yol, errno));
    if (n == 0) break;
    for (ssize_t y = 0; y < n;) {
      ssize_t m = ::write(h.get(), buf + y, static_cast<size_t>(n - y));
      if (m < 0 && errno == EINTR) continue;
      if (m < 0) throw metin::Hata(SistemHatasi("write", yol, errno));
      y += m;
    }
  }
  Sahiplik(h.get(), st, yol);
  if (h.Kapat() != 0) throw metin::Hata(SistemHatasi("close", yol, errno));
  ino = st.st_ino;
  return true;
}

// Copies the folder's entries into the target folder, which may already
// hold an earlier pass's copy; `goreli` is the folder's path below the tree.
void IcerikKopyala(int kfd, int hfd, const std::string& yol, int derinlik, const std::string& goreli,
                   Kopyalananlar& alinan) {
  if (derinlik > kEnDerin) throw metin::Hata(SistemHatasi("copy", yol, ELOOP));
  for (const auto& ad : Girdiler(kfd)) {
    std::string alt = yol + "/" + ad;
    std::string galt = goreli + "/" + ad;
    struct stat st{};
    if (::fstatat(kfd, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile (a delivery's temporary file)
      throw metin::Hata(SistemHatasi("stat", alt, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      metin::Fd k = KlasorAc(kfd, ad, alt);
      if (::mkdirat(hfd, ad.c_str(), 0700) != 0 && errno != EEXIST)
        throw metin::Hata(SistemHatasi("mkdir", alt, errno));
      metin::Fd h = KlasorAc(hfd, ad, alt);
      IcerikKopyala(k.get(), h.get(), alt, derinlik + 1, galt, alinan);
      Sahiplik(h.get(), st, alt);
    } else if (S_ISREG(st.st_mode)) {
      ino_t ino = 0;
      if (DosyaKopyala(kfd, hfd, ad, alt, ino)) alinan.emplace(galt, ino);
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> hedef(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      ssize_t n = ::readlinkat(kfd, ad.c_str(), hedef.data(), hedef.size());
      if (n < 0 && errno == ENOENT) continue;
      if (n < 0 || static_cast<size_t>(n) >= hedef.size()) throw metin::Hata(SistemHatasi("readlink", alt, errno));
      std::string h(hedef.data(), static_cast<size_t>(n));
      if (::symlinkat(h.c_str(), hfd, ad.c_str()) != 0) {
        if (errno == EEXIST) continue;
        throw metin::Hata(SistemHatasi("symlink", alt, errno));
      }
      if (::fchownat(hfd, ad.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        throw metin::Hata(SistemHatasi("lchown", alt, errno));
      alinan.emplace(galt, st.st_ino);
    } else {
      // Other special files carry no mail and are not copied: nothing is lost with them.
      alinan.emplace(galt, st.st_ino);
    }
  }
}

// Removes below the folder what the pass copied (same path, same inode) and
// the folders left empty; returns how many entries stay.
size_t KopyalananSil(int fd, const std::string& yol, int derinlik, const std::string& goreli,
                     const Kopyalananlar& alinan) {
  if (derinlik > kEnDerin) throw metin::Hata(SistemHatasi("remove", yol, ELOOP));
  size_t kalan = 0;
  for (const auto& ad : Girdiler(fd)) {
    std::string alt = yol + "/" + ad;
    std::string galt = goreli + "/" + ad;
    struct stat st{};
    if (::fstatat(fd, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      metin::Fd a = KlasorAc(fd, ad, alt);
      if (KopyalananSil(a.get(), alt, derinlik + 1, galt, alinan) > 0) {
        ++kalan;
        continue;
      }
      if (::unlinkat(fd, ad.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) ++kalan;  // a delivery arrived just now
        else if (errno != ENOENT) throw metin::Hata(SistemHatasi("remove", alt, errno));
      }
    } else if (!alinan.count({galt, st.st_ino})) {
      ++kalan;
    } else if (::unlinkat(fd, ad.c_str(), 0) != 0 && errno != ENOENT) {
      throw metin::Hata(SistemHatasi("remove", alt, errno));
    }
  }
  return kalan;
}

// Removes everything below the folder; the first failure is thrown.
void IcerikSil(int fd, const std::string& yol, int derinlik) {
  if (derinlik > kEnDerin) throw metin::Hata(SistemHatasi("remove", yol, ELOOP));
  for (const auto& ad : Girdiler(fd)) {
    std::string alt = yol + "/" + ad;
    struct stat st{};
    if (::fstatat(fd, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      metin::Fd a = KlasorAc(fd, ad, alt);
      IcerikSil(a.get(), alt, derinlik + 1);
      if (::unlinkat(fd, ad.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        throw metin::Hata(SistemHatasi("remove", alt, errno));
    } else if (::unlinkat(fd, ad.c_str(), 0) != 0 && errno != ENOENT) {
      throw metin::Hata(SistemHatasi("remove", alt, errno));
    }
  }
}

}  // namespace

metin::Fd KlasorAc(int ust, const std::string& ad, const std::string& yol) {
  metin::Fd fd(::openat(ust, ad.c_str(), kKlasorBayraklari));
  if (!fd) throw metin::Hata(SistemHatasi("open", yol, errno == ELOOP ? ENOTDIR : errno));
  return fd;
}

metin::Fd KlasorAcYoksaYap(int ust, const std::string& ad, const std::string& yol, mode_t mod, uid_t uid,
                           gid_t gid) {
  struct stat st{};
  if (::fstatat(ust, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw metin::Hata(SistemHatasi("stat", yol, errno));
    if (::mkdirat(ust, ad.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", yol, errno));
    metin::Fd fd = KlasorAc(ust, ad, yol);
    if (::fchown(fd.get(), uid, gid) != 0) throw metin::Hata(SistemHatasi("chown", yol, errno));
    if (::fchmod(fd.get(), mod) != 0) throw metin::Hata(SistemHatasi("chmod", yol, errno));
    return fd;
  }
  if (!S_ISDIR(st.st_mode)) throw metin::Hata(SistemHatasi("mkdir", yol, ENOTDIR));
  return KlasorAc(ust, ad, yol);
}

void AgacTasi(int ust, const std::string& ad, const std::string& kaynak_yolu, const std::string& hedef,
              const std::function<void(int)>& tur_sonu) {
  if (::renameat2(ust, ad.c_str(), AT_FDCWD, hedef.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EXDEV) throw metin::Hata("rename " + kaynak_yolu + " " + SistemHatasi("", hedef, errno).substr(1));

  // Another file system: copy, then remove from the source only what was
  // copied. Delivery may go on meanwhile: what it brings stays in the source
  // and the next pass copies it.
  metin::Fd k = KlasorAc(ust, ad, kaynak_yolu);
  struct stat st{};
  if (::fstat(k.get(), &st) != 0) throw metin::Hata(SistemHatasi("stat", kaynak_yolu, errno));
  if (::mkdir(hedef.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", hedef, errno));
  metin::Fd h;
  size_t kalan = 0;
  for (int tur = 0; tur < kTasimaTurlari; ++tur) {
    Kopyalananlar alinan;
    try {
      if (!h) h = KlasorAc(AT_FDCWD, hedef, hedef);
      IcerikKopyala(k.get(), h.get(), hedef, 0, "", alinan);
      Sahiplik(h.get(), st, hedef);
    } catch (...) {
      // Nothing was removed from the source yet: the first pass's partial
      // copy goes. A later pass keeps what earlier ones moved.
      if (tur == 0) {
        try {
          if (h) IcerikSil(h.get(), hedef, 0);
        } catch (...) {
        }
        ::rmdir(hedef.c_str());
      }
      throw;
    }
    if (tur_sonu) tur_sonu(tur);
    kalan = KopyalananSil(k.get(), kaynak_yolu, 0, "", alinan);
    if (kalan == 0) {
      if (::unlinkat(ust, ad.c_str(), AT_REMOVEDIR) == 0) return;
      if (errno != ENOTEMPTY && errno != EEXIST) throw metin::Hata(SistemHatasi("remove", kaynak_yolu, errno));
    }
  }
  throw metin::Hata("remove " + kaynak_yolu + ": taşınırken yeni posta gelmeye devam etti; kopyalanmayanlar yerinde bırakıldı");
}

Kullanici KullaniciBul(const std::string& ad) {
  passwd pw{};
  passwd* sonuc = nullptr;
  std::vector<char> tampon(16384);
  while (::getpwnam_r(ad.c_str(), &pw, tampon.data(), tampon.size(), &sonuc) == ERANGE) tampon.resize(tampon.size() * 2);
  if (!sonuc) throw metin::Hata(ad + " kullanıcısı bulunamadı");
  return {pw.pw_uid, pw.pw_gid};
}

}  // namespace ajan::posta
