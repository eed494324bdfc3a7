/*
 * Replaces single files through a temporary file and a rename, and builds on that a group of
 * changes that can be undone. apply records what each path holds, then writes in order; a failure
 * rolls back the earlier entries through the same writer. The two comparison methods read the disk
 * afresh and use nothing that apply recorded.
 */
#include "ajan/degisim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "metin/fd.h"
#include "metin/hata.h"

namespace ajan {

namespace {

std::string Neden(int e) { return std::strerror(e); }

// A missing and an unreadable file look alike to callers: both give nullopt, while an empty file
// gives an empty string.
std::optional<std::string> Oku(const std::string& path) {
  metin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string s;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    s.append(buf, size_t(n));
  }
  return s;
}

}  // namespace

void writeAtomicOwned(const std::string& path, const std::string& data, mode_t mode,
                      std::optional<uid_t> owner, std::optional<gid_t> group) {
  std::string tmp = path + ".tmp";
  metin::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
  if (!fd) throw metin::Hata("open " + tmp + ": " + Neden(errno));
  auto vazgec = [&](const std::string& islem) {
    // Saved first, since closing and unlinking can overwrite errno and the message needs the
    // failed step's reason.
    int e = errno;
    fd.Kapat();
    ::unlink(tmp.c_str());
    throw metin::Hata(islem + " " + tmp + ": " + Neden(e));
  };
  // Mode and owner go on before any byte is written and before the rename.
  if (owner || group) {
    if (::fchown(fd.get(), owner ? *owner : uid_t(-1), group ? *group : gid_t(-1)) != 0) vazgec("chown");
  }
  // The mode given to open is narrowed by the umask and ignored for a leftover temporary file, so
  // it is set exactly here. It follows fchown, which can clear set-id bits.
  if (::fchmod(fd.get(), mode & 07777) != 0) vazgec("chmod");
  size_t yazilan = 0;
  while (yazilan < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + yazilan, data.size() - yazilan);
    if (n < 0) {
      if (errno == EINTR) continue;
      vazgec("write");
    }
    yazilan += size_t(n);
  }
  if (::fsync(fd.get()) != 0) vazgec("fsync");
  if (fd.Kapat() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw metin::Hata("close " + tmp + ": " + Neden(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw metin::Hata("rename " + tmp + ": " + Neden(e));
  }
}

bool changeSet::changedPath(const std::string& path) const {
  for (const auto& c : changes) {
    if (c.path != path) continue;
    auto simdi = Oku(c.path);
    if (!c.data) return simdi.has_value();
    return !simdi || *simdi != *c.data;
  }
  return false;
}

bool changeSet::anyChanged() const {
  for (const auto& c : changes) {
    auto simdi = Oku(c.path);
    if (!c.data ? simdi.has_value() : (!simdi || *simdi != *c.data)) return true;
  }
  return false;
}

void changeSet::apply() {
  // Reading everything before the first write means two changes to one path both remember the
  // original content.
  for (auto& c : changes) {
    auto simdi = Oku(c.path);
    c.existed = simdi.has_value();
    c.old = simdi ? std::move(*simdi) : std::string();
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    const change& c = changes[i];
    try {
      if (c.data) {
        writeAtomicOwned(c.path, *c.data, c.mode, c.owner, c.group);
      } else if (c.existed && ::unlink(c.path.c_str()) != 0 && errno != ENOENT) {
        throw metin::Hata("remove " + c.path + ": " + Neden(errno));
      }
    } catch (...) {
      // The failing change had not replaced its file; only those before it go back.
      changeSet once;
      once.changes.assign(changes.begin(), changes.begin() + long(i));
      once.rollback();
      throw;
    }
  }
}

// Needs apply first: existed starts out false, so the paths of a set never applied would be
// unlinked.
void changeSet::rollback() const {
  for (const auto& c : changes) {
    try {
      if (c.existed) writeAtomicOwned(c.path, c.old, c.mode, c.owner, c.group);
      else ::unlink(c.path.c_str());
    } catch (const std::exception&) {
    }
  }
}

}  // namespace ajan
