#pragma once
// A site's folder opened as a confined root. Every path reaching it is
// resolved by the kernel beneath /srv/sites/<domain> (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), never joined as text and checked
// afterwards: a link may lead anywhere inside the site folder, never out of
// it, and an absolute link target is refused outright. Everything that acts
// on an entry does so through a descriptor of that entry or of its folder, so
// an entry swapped for a link between a check and a use cannot redirect it.
//
// Errors are thrown as metin::Hata with the message the panel shows.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metin/fd.h"

namespace ajan::dosya {

// The prefix every staging name starts with; such names are reserved.
inline constexpr std::string_view kHazirlikOnek = ".nk-yukleme-";
// ^\.nk-yukleme-[0-9a-f]{16}$
bool HazirlikAdi(std::string_view ad);
bool HazirlikOnekli(std::string_view ad);

// n bytes from the system's random source as 2n lowercase hex digits.
std::string randomHex(size_t n);

// The site-relative path cleaned; "geçersiz dosya yolu" when refused, the
// top-folder message when `ustleriKoru` and the path is public, logs or tmp.
std::string cleanPath(std::string_view yol, bool ustleriKoru);

// The message for a failed file operation on `yol` (errno `hata`).
std::string notFoundMetni(int hata, std::string_view yol);
[[noreturn]] void notFound(int hata, std::string_view yol);

// An entry reached through the handle: a descriptor of it and its status.
struct Girdi {
  metin::Fd fd;
  struct stat st{};
};

// A new staging file: its write descriptor and bare name.
struct Hazirlik {
  metin::Fd fd;
  std::string ad;
};

// Removes a staging file on every way out unless released.
struct HazirlikSilici {
  int dizin;
  std::string ad;
  bool aktif = true;
  ~HazirlikSilici();
};

// The folder part and the last element of a cleaned path (public/a/b.txt ->
// public/a, b.txt). A cleaned path always has a folder part unless it is a
// top folder itself, whose folder part is empty.
std::pair<std::string, std::string> Bol(std::string_view temiz);

class SiteFS {
 public:
  // openSiteFS: proves the site, looks up its user, opens its folder.
  static SiteFS Ac(int64_t id, const std::string& domain);
  // A confined root on any folder with the given site uid (tests, tools).
  SiteFS(metin::Fd kok, uid_t uid, std::string kokYol);
  // A confined root on a folder that root itself made (a restored copy of a
  // site): the folder is not reached through a link; uid 0 owns nothing.
  static SiteFS KokAc(const std::string& yol);

  SiteFS(SiteFS&&) = default;
  SiteFS& operator=(SiteFS&&) = default;

  int kok() const { return kok_.get(); }
  uid_t uid() const { return uid_; }
  const std::string& kokYol() const { return kokYol_; }
  void Close() { kok_.Kapat(); }

  // Resolves `yol` relative to the site folder and beneath it, or, with
  // `dizin`, relative to and beneath that folder. `ek` adds resolve flags
  // (RESOLVE_NO_SYMLINKS). Returns the descriptor or -errno; never throws.
  // `izle` false: a link in the last element is not followed (with O_PATH
  // the descriptor then names the link itself).
  int Coz(std::string_view yol, int bayrak, bool izle, int dizin = -1, uint64_t ek = 0) const noexcept;
  // The entry `ad` (one name) of the folder `dizin` itself, links not
  // followed: an O_PATH descriptor and its status; -errno style via `hata`.
  static std::optional<Girdi> GirdiAt(int dizin, const std::string& ad, int* hata);
  // Coz, failures through notFound.
  metin::Fd Ac(std::string_view yol, int bayrak, bool izle) const;

  // stat / lstat beneath the site folder; failures through notFound.
  struct stat Stat(std::string_view yol) const;
  struct stat Lstat(std::string_view yol) const;
  // lstat without throwing: the status, or the errno.
  std::optional<struct stat> LstatBelki(std::string_view yol, int* hata = nullptr) const;

  bool owned(const struct stat& st) const { return st.st_uid == uid_; }
  // A folder of the site user (links inside the site followed): an O_PATH
  // descriptor usable as the folder of *at calls, and its status.
  Girdi ownedDir(std::string_view yol) const;
  // The entry itself, owned by the site user: an O_PATH|O_NOFOLLOW descriptor.
  Girdi ownedEntry(std::string_view yol) const;
  // A regular file of the site user opened read-only. Never blocks on a FIFO
  // and never opens a device.
  Girdi openOwnedFile(std::string_view yol) const;

  // Owner of the entry behind `fd` to the site user, its group to that of
  // `model` (unchanged without a model). A link is never followed.
  void chownNew(int fd, const struct stat* model, std::string_view yol) const;
  // New folder `ad` in the folder `ustFd` (status `ust`): 0700, then owner,
  // then `perm` with the parent's set-group-id bit. Returns its O_PATH fd.
  metin::Fd mkdir(int ustFd, const std::string& ad, const struct stat& ust, mode_t perm,
                  std::string_view yol) const;
  // Exclusive 0600 staging file in the folder `dizinFd`.
  Hazirlik HazirlikAc(int dizinFd, std::string_view dizinYol) const;

  // Free bytes for unprivileged users on the site's file system; 0 on failure.
  uint64_t diskFree() const;

  // At most `sinir` bytes of a regular file of the site user; nullopt when
  // it is missing, not the site's, not regular or larger. For readers such as
  // the application probes that need a file's text and nothing else.
  std::optional<std::string> okuSinirli(std::string_view yol, size_t sinir) const;

 private:
  metin::Fd kok_;
  uid_t uid_ = 0;
  std::string kokYol_;
};

// Removes the entry `ad` of the folder `dizin` and everything below it, at
// any depth; links are removed, never followed, and a folder is entered only
// through a descriptor opened without following links, so a folder swapped
// for a link meanwhile fails instead of leading elsewhere. Returns 0 or errno
// (ESTALE when a folder was moved out from under the removal).
int SilAgac(int dizin, const char* ad);

// The names in the open folder `fd` ("." and ".." left out), appended to
// `adlar`, at most `enFazla` of them. Returns 0 or errno.
int KlasorAdlari(int fd, std::vector<std::string>* adlar, size_t enFazla);

// The parent of the open folder `fd` through "..", accepted only when it is
// still the folder `beklenen` that a walk came down from (a folder moved
// meanwhile answers ESTALE). Returns 0 or errno.
int UstKlasorAc(int fd, const struct stat& beklenen, metin::Fd* ust);

// chmod of the inode behind an O_PATH descriptor (the descriptor is never a
// link here; callers refuse links first). Returns 0 or errno.
int fdChmod(int fd, mode_t mod);
// Re-opens the inode behind an O_PATH descriptor with `bayrak`. -errno on failure.
int fdYenidenAc(int fd, int bayrak);

}  // namespace ajan::dosya
