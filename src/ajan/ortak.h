#pragma once
// Routines nearly every agent command uses. Failures are thrown as
// metin::Hata carrying the message the panel shows.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ajan {

// Per-site names derived from the site number and the domain.
std::string siteUser(int64_t id);                 // site<N>
std::string siteRoot(const std::string& domain);  // /srv/sites/<domain>
inline constexpr const char* kSitelerKoku = "/srv/sites";
inline constexpr const char* kSilinenKoku = "/srv/silinen";

// Proves that site<id> and /srv/sites/<domain>/public belong together.
void verifySite(int64_t id, const std::string& domain);

// Installed versions. `kok` puts the searched tree under another folder (tests).
std::vector<std::string> PHPVersions(const std::string& kok = "");
std::vector<std::string> NodeVersions(const std::string& kok = "");
std::vector<std::string> PythonVersions(const std::string& kok = "");

// <path>.tmp with exactly `mode`, written, synced and renamed over `path`.
void writeAtomic(const std::string& path, std::string_view data, mode_t mode);

struct Kimlikler {
  uid_t uid = 0;       // the user's uid
  gid_t gid = 0;       // the user's primary gid
  gid_t grup_gid = 0;  // the named group's gid
};
Kimlikler lookupIDs(const std::string& user, const std::string& group);
// The group's id; nothing when it does not exist.
std::optional<gid_t> grupID(const std::string& group);

// One new folder with exactly `mode` (set-group-id included) and owner.
void mkdirOwned(const std::string& path, mode_t mode, uid_t uid, gid_t gid);

// Folder and missing parents, each made with `mode`; an existing folder is kept.
void mkdirAll(const std::string& path, mode_t mode);

// 24 characters of the password alphabet from the system's random source.
std::string newPassword();

// Lists the paths matching a file-name pattern; no match or an error gives none.
std::vector<std::string> Glob(const std::string& desen);

// The whole file, read through a close-on-exec descriptor; false when it
// cannot be opened or read.
bool DosyaOku(const std::string& path, std::string& out);

// A decimal integer as the kernel and the system tools print it (an optional
// '+'); anything else, an empty text included, reads as 0.
int64_t sayiOku(std::string_view s);

// lstat succeeds.
bool Var(const std::string& path);

}  // namespace ajan
