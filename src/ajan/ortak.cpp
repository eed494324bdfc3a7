/*
 * Gathers the low-level steps the agent's commands share: checking a site, finding installed
 * language versions, reading and replacing files, making folders and running programs. Routines
 * that must succeed throw metin::Hata, mostly worded by SistemHatasi from the operation, the path
 * and errno, while lookups such as Glob, DosyaOku and Var show failure in their result. The three
 * version searches work alike: Glob lists marker files, UstKlasorAdi cuts the version folder out
 * of each path, and a rule from ajanproto decides whether the name counts. Cleanup calls can
 * overwrite errno, so it is saved before them.
 */
#include "ajan/ortak.h"

#include <charconv>

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ajan/ajan.h"
#include "ajanproto/kurallar.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

// "<op> <path>: <reason>" with the reason in lower case, as the system words it.
std::string SistemHatasi(const std::string& islem, const std::string& yol, int e) {
  std::string neden = std::strerror(e);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return islem + " " + yol + ": " + neden;
}

// The folder `yukari` levels above the last element of a path.
std::string UstKlasorAdi(const std::string& yol, int yukari) {
  // Each round cuts one element off the end. For "/etc/php/8.2/fpm/php-fpm.conf" and 2 the path
  // shrinks to "/etc/php/8.2", whose last element "8.2" is the answer. A path with too few slashes
  // gives an empty text.
  std::string p = yol;
  for (int i = 0; i < yukari; ++i) {
    auto poz = p.rfind('/');
    if (poz == std::string::npos) return "";
    p.resize(poz);
  }
  auto poz = p.rfind('/');
  return poz == std::string::npos ? p : p.substr(poz + 1);
}

// The strings in `pw` point into `tampon`, so the buffer has to outlive their use. The buffer
// doubles as long as the system calls it too small. A user that does not exist and a failed lookup
// both give false.
bool KullaniciBul(const std::string& ad, passwd& pw, std::vector<char>& tampon) {
  tampon.assign(16384, 0);
  passwd* sonuc = nullptr;
  while (getpwnam_r(ad.c_str(), &pw, tampon.data(), tampon.size(), &sonuc) == ERANGE) tampon.resize(tampon.size() * 2);
  return sonuc != nullptr;
}

bool GrupBul(const std::string& ad, group& gr, std::vector<char>& tampon) {
  tampon.assign(16384, 0);
  group* sonuc = nullptr;
  while (getgrnam_r(ad.c_str(), &gr, tampon.data(), tampon.size(), &sonuc) == ERANGE) tampon.resize(tampon.size() * 2);
  return sonuc != nullptr;
}

}  // namespace

// siteUsage builds the site's service and slice names from this text too (site 7 gives
// "norvik-site7.slice"), so a change here has to match the installed units.
std::string siteUser(int64_t id) { return "site" + std::to_string(id); }
std::string siteRoot(const std::string& domain) { return std::string(kSitelerKoku) + "/" + domain; }

// Returns quietly only when the number, the domain, the system user and the owner of the public
// folder all fit together; the first mismatch throws.
void verifySite(int64_t id, const std::string& domain) {
  if (id <= 0 || !ajanproto::ValidDomain(domain)) throw metin::Hata("geçersiz site bilgisi");
  std::string kullanici = siteUser(id);
  passwd pw{};
  std::vector<char> tampon;
  if (!KullaniciBul(kullanici, pw, tampon)) throw metin::Hata(kullanici + " kullanıcısı bulunamadı");
  std::string public_ = siteRoot(domain) + "/public";
  struct stat st{};
  // lstat does not follow a link, so a link named "public" is refused even when it leads to a
  // folder.
  if (::lstat(public_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw metin::Hata("site klasörü bulunamadı: " + public_);
  if (st.st_uid != pw.pw_uid) throw metin::Hata("site klasörü bu siteye ait değil, işlem iptal edildi");
}

std::vector<std::string> Glob(const std::string& desen) {
  std::vector<std::string> out;
  glob_t g{};
  // GLOB_PERIOD lets a wildcard match names with a leading dot, which brings in "." and ".." as
  // well; the loop below drops every path that has one of these as an element.
  if (::glob(desen.c_str(), GLOB_PERIOD, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string p = g.gl_pathv[i];
      bool nokta = false;
      for (auto& parca : metin::Bol(p, '/'))
        if (parca == "." || parca == "..") nokta = true;
      if (!nokta) out.push_back(std::move(p));
    }
  }
  ::globfree(&g);
  return out;
}

bool DosyaOku(const std::string& path, std::string& out) {
  metin::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // Cleared only after the open succeeded: on a missing file `out` keeps its old content, and on a
  // read error it holds the part read so far.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool Var(const std::string& path) {
  // lstat looks at the entry itself, so a link whose target is gone still counts as present.
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> PHPVersions(const std::string& kok) {
  std::vector<std::string> out;
  for (auto& p : Glob(kok + "/etc/php/*/fpm/php-fpm.conf")) {
    std::string v = UstKlasorAdi(p, 2);
    if (ajanproto::PHPRe(v)) out.push_back(v);
  }
  // std::unique removes only neighbouring duplicates, so the list has to be sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> NodeVersions(const std::string& kok) {
  std::vector<std::string> out;
  for (auto& p : Glob(kok + "/opt/node/*/bin/node")) {
    std::string v = UstKlasorAdi(p, 2);
    if (ajanproto::NodeRe(v)) out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> PythonVersions(const std::string& kok) {
  std::vector<std::string> out;
  for (auto& p : Glob(kok + "/usr/lib/python3.*/ensurepip/__init__.py")) {
    std::string v = UstKlasorAdi(p, 2);
    if (!metin::BasliyorMu(v, "python")) continue;
    v = v.substr(6);
    // A version counts only when its interpreter is there besides the ensurepip module the pattern
    // looked for.
    if (ajanproto::PythonRe(v) && Var(kok + "/usr/bin/python" + v)) out.push_back(v);
  }
  // Compares the number after "3." so that 3.9 comes before 3.11; as plain text 3.11 would come
  // first. The glob pattern guarantees those first two characters.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(2)) < std::stoi(b.substr(2));
  });
  return out;
}

void writeAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The temporary file lies in the same folder as the target, because rename replaces a file in
  // one step only within one file system.
  std::string gecici = path + ".tmp";
  // O_TRUNC empties a temporary file left by an interrupted write; O_NOFOLLOW makes the open fail
  // when a link lies under that name.
  metin::Fd fd(::open(gecici.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) throw metin::Hata(SistemHatasi("open", gecici, errno));
  // Does not return. errno is copied first, since closing and unlinking may change it before the
  // message is built.
  auto sil_ve_at = [&](const char* islem) {
    int e = errno;
    fd.Kapat();
    ::unlink(gecici.c_str());
    throw metin::Hata(SistemHatasi(islem, gecici, e));
  };
  const char* p = data.data();
  size_t kalan = data.size();
  while (kalan > 0) {
    // write may take only part of the data, so the pointer and the remainder move on by what was
    // accepted.
    ssize_t n = ::write(fd.get(), p, kalan);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) sil_ve_at("write");
    p += n;
    kalan -= static_cast<size_t>(n);
  }
  // The mode given to open is reduced by the umask; fchmod sets it exactly, before the file
  // appears under its final name.
  if (::fchmod(fd.get(), mode) != 0) sil_ve_at("chmod");
  // The data must reach the disk before the rename, or a crash could leave the new name with
  // incomplete content.
  if (::fsync(fd.get()) != 0) sil_ve_at("sync");
  // Some file systems report a failed write only at close, so this result decides as well whether
  // the old file may be replaced.
  if (fd.Kapat() != 0) {
    int e = errno;
    ::unlink(gecici.c_str());
    throw metin::Hata(SistemHatasi("close", gecici, e));
  }
  if (::rename(gecici.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(gecici.c_str());
    // With an empty operation the text starts with a blank, which substr(1) drops, giving "rename
    // <tmp> <path>: <reason>".
    throw metin::Hata("rename " + gecici + " " + SistemHatasi("", path, e).substr(1));
  }
}

Kimlikler lookupIDs(const std::string& user, const std::string& group) {
  Kimlikler k;
  passwd pw{};
  std::vector<char> t1;
  if (!KullaniciBul(user, pw, t1)) throw metin::Hata(user + " kullanıcısı bulunamadı");
  ::group gr{};
  std::vector<char> t2;
  if (!GrupBul(group, gr, t2)) throw metin::Hata(group + " grubu bulunamadı");
  k.uid = pw.pw_uid;
  k.gid = pw.pw_gid;
  k.grup_gid = gr.gr_gid;
  return k;
}

void mkdirOwned(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
  // Starts closed to everyone but the creator until mode and owner are set. An existing entry is
  // an error here, unlike in mkdirAll.
  if (::mkdir(path.c_str(), 0700) != 0) throw metin::Hata(SistemHatasi("mkdir", path, errno));
  // mkdir applies the umask, chmod does not, so only this call gives the exact mode.
  if (::chmod(path.c_str(), mode) != 0) throw metin::Hata(SistemHatasi("chmod", path, errno));
  if (::lchown(path.c_str(), uid, gid) != 0) throw metin::Hata(SistemHatasi("chown", path, errno));
  // chown clears set-group-id on some file systems; put the exact mode back.
  if (mode & (S_ISGID | S_ISUID)) {
    if (::chmod(path.c_str(), mode) != 0) throw metin::Hata(SistemHatasi("chmod", path, errno));
  }
}

void mkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw metin::Hata(SistemHatasi("mkdir", path, ENOTDIR));
  }
  // Trailing slashes are skipped to find the parent: "/a/b/" gives "/a". The recursion stops at
  // the root or at the first folder that exists.
  auto poz = path.find_last_not_of('/');
  if (poz != std::string::npos) {
    auto ust = path.rfind('/', poz);
    if (ust != std::string::npos && ust > 0) mkdirAll(path.substr(0, ust), mode);
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw metin::Hata(SistemHatasi("mkdir", path, errno));
}

std::string newPassword() {
  // Leaves out l, I, O, 0 and 1, which are easily mistaken for one another.
  static constexpr std::string_view alfabe = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  static_assert(alfabe.size() == 57);
  unsigned char b[24];
  size_t alinan = 0;
  while (alinan < sizeof b) {
    ssize_t n = ::getrandom(b + alinan, sizeof b - alinan, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Without randomness no password can be made safely: end the agent.
      metin::Gunluk(std::string("rastgele kaynak okunamadı: ") + std::strerror(errno));
      std::_Exit(1);
    }
    alinan += static_cast<size_t>(n);
  }
  std::string out;
  // The remainder picks the character: byte 60 gives index 3, a "d".
  for (unsigned char c : b) out += alfabe[c % alfabe.size()];
  return out;
}

// --- Ajan: running programs ---

void Ajan::run(const std::string& ad, const std::vector<std::string>& args) const {
  metin::Komut k;
  k.argv.push_back(ad);
  k.argv.insert(k.argv.end(), args.begin(), args.end());
  auto s = calistir(k);
  if (s.Basarili()) return;
  // The message holds all arguments and the trimmed output, so a secret passed as an argument
  // would appear in it.
  throw metin::Hata(ad + " " + metin::Birlestir(args, " ") + ": " + s.DurumMetni() + ": " +
                    std::string(metin::Kirp(s.cikti)));
}

bool Ajan::unitActive(const std::string& unit) const {
  metin::Komut k{{"systemctl", "show", "-p", "ActiveState", "--value", unit}};
  k.ciktiyi_ayir = true;
  auto s = calistir(k);
  if (!s.Basarili()) return false;
  auto durum = metin::Kirp(s.cikti);
  // A unit that is starting, reloading or stopping counts as active too; a failed query counts as
  // not active.
  return durum == "active" || durum == "reloading" || durum == "activating" || durum == "deactivating";
}

bool Ajan::unitLoaded(const std::string& unit) const {
  metin::Komut k{{"systemctl", "show", "-p", "LoadState", "--value", unit}};
  k.ciktiyi_ayir = true;
  auto s = calistir(k);
  return s.Basarili() && metin::Kirp(s.cikti) == "loaded";
}

int64_t sayiOku(std::string_view s) {
  int64_t v = 0;
  // from_chars accepts a minus sign but no plus sign.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12 kB", "max" and a value beyond 64 bits all give 0, as
  // does a leading blank, so callers trim first.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace ajan
