#pragma once
// Work inside the mail folders, which belong to the mail user: every step goes
// through descriptors opened without following links, so a link planted where
// a folder belongs can never redirect what root does there.
#include <sys/types.h>

#include <functional>
#include <string>

#include "metin/fd.h"

namespace ajan::posta {

// "<op> <path>: <reason>" in the system's words, first letter lower case.
std::string SistemHatasi(const std::string& islem, const std::string& yol, int e);

// Opens a folder below `ust` (AT_FDCWD for an absolute name) without following
// a link; throws "open <yol>: <reason>".
metin::Fd KlasorAc(int ust, const std::string& ad, const std::string& yol);
// As KlasorAc, but makes the folder first (mode and owner set through its
// descriptor) when nothing exists under that name; throws "mkdir …"/"chown …".
metin::Fd KlasorAcYoksaYap(int ust, const std::string& ad, const std::string& yol, mode_t mod, uid_t uid,
                           gid_t gid);

// Moves the entry `ad` of the folder `ust` to the absolute path `hedef`, which
// must not exist. Across file systems the tree is copied (owners, modes and
// times kept, links copied as links, other special files left out) and then
// only what was copied is removed from the source: mail delivered during the
// copy stays and a further pass copies it (a few passes at most; then the
// rest stays in place and the call throws). A failed first copy removes what
// it made and leaves the source alone. Throws the failure. `tur_sonu` is
// called after each pass's copy, before its removal (tests deliver there).
void AgacTasi(int ust, const std::string& ad, const std::string& kaynak_yolu, const std::string& hedef,
              const std::function<void(int)>& tur_sonu = {});

// The user's number and primary group; throws "<ad> kullanıcısı bulunamadı".
struct Kullanici {
  uid_t uid = 0;
  gid_t gid = 0;
};
Kullanici KullaniciBul(const std::string& ad);

}  // namespace ajan::posta
