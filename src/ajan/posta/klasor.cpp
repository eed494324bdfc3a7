#include "ajan/posta/klasor.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

void DosyaKopyala(int kfd, int hfd, const std::string& ad, const std::string& yol) {
  metin::Fd k(::openat(kfd, ad.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!k) throw metin::Hata(SistemHatasi("open", yol, errno));
  struct stat st{};
  if (::fstat(k.get(), &st) != 0) throw metin::Hata(SistemHatasi("stat", yol, errno));
  if (!S_ISREG(st.st_mode)) return;
  metin::Fd h(::openat(hfd, ad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
}

void IcerikKopyala(int kfd, int hfd, const std::string& yol, int derinlik) {
  if (derinlik > kEnDerin) throw metin::Hata(SistemHatasi("copy", yol, ELOOP));
  for (const auto& ad : Girdiler(kfd)) {
    std::string alt = yol + "/" + ad;
    struct stat st{};
    if (::fstatat(kfd, ad.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile (a delivery's temporary file)
      throw metin::Hata(SistemHatasi("stat", alt, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      metin::Fd k = KlasorAc(kfd, ad, alt);
      if (::mkdirat(hfd, ad.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", alt, errno));
      metin::Fd h = KlasorAc(hfd, ad, alt);
      IcerikKopyala(k.get(), h.get(), alt, derinlik + 1);
      Sahiplik(h.get(), st, alt);
    } else if (S_ISREG(st.st_mode)) {
      DosyaKopyala(kfd, hfd, ad, alt);
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> hedef(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      ssize_t n = ::readlinkat(kfd, ad.c_str(), hedef.data(), hedef.size());
      if (n < 0 || static_cast<size_t>(n) >= hedef.size()) throw metin::Hata(SistemHatasi("readlink", alt, errno));
      std::string h(hedef.data(), static_cast<size_t>(n));
      if (::symlinkat(h.c_str(), hfd, ad.c_str()) != 0) throw metin::Hata(SistemHatasi("symlink", alt, errno));
      if (::fchownat(hfd, ad.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        throw metin::Hata(SistemHatasi("lchown", alt, errno));
    }
  }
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

void AgacTasi(int ust, const std::string& ad, const std::string& kaynak_yolu, const std::string& hedef) {
  if (::renameat2(ust, ad.c_str(), AT_FDCWD, hedef.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EXDEV) throw metin::Hata("rename " + kaynak_yolu + " " + SistemHatasi("", hedef, errno).substr(1));

  // Another file system: copy, then remove the source.
  metin::Fd k = KlasorAc(ust, ad, kaynak_yolu);
  struct stat st{};
  if (::fstat(k.get(), &st) != 0) throw metin::Hata(SistemHatasi("stat", kaynak_yolu, errno));
  if (::mkdir(hedef.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", hedef, errno));
  try {
    metin::Fd h = KlasorAc(AT_FDCWD, hedef, hedef);
    IcerikKopyala(k.get(), h.get(), hedef, 0);
    Sahiplik(h.get(), st, hedef);
  } catch (...) {
    try {
      metin::Fd h = KlasorAc(AT_FDCWD, hedef, hedef);
      IcerikSil(h.get(), hedef, 0);
    } catch (...) {
    }
    ::rmdir(hedef.c_str());
    throw;
  }
  IcerikSil(k.get(), kaynak_yolu, 0);
  if (::unlinkat(ust, ad.c_str(), AT_REMOVEDIR) != 0)
    throw metin::Hata(SistemHatasi("remove", kaynak_yolu, errno));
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
