/*
 * Installs or removes a mailbox's automatic reply as a Sieve script. writeVacation opens or
 * creates the mailbox folders, stores the text from vacationScript through BetikYaz, has sievec
 * compile it and only then points .dovecot.sieve at it; with no reply given, Kapat takes link and
 * script away. The folders belong to vmail, so each one is opened from its parent's descriptor
 * without following links, and later steps must keep using those descriptors.
 */
#include "ajan/posta/otomatik.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ajan/ajan.h"
#include "ajan/posta/klasor.h"
#include "ajan/posta/yollar.h"
#include "metin/hata.h"

namespace ajan::posta {

namespace {

constexpr const char* kBaglanti = ".dovecot.sieve";
// Relative to the link's own folder, so it stays valid when the mailbox folder is moved.
constexpr const char* kBaglantiHedefi = "sieve/panel.sieve";

// Writes the script as the mail user: a fresh temporary file (whatever lay
// under its name goes first, so a planted link or file is never written
// through), owner and mode set before the first byte, then renamed into place.
void BetikYaz(int sieve, const std::string& klasor, const std::string& metin, const Kullanici& k) {
  const std::string gecici = klasor + "/panel.sieve.tmp";
  ::unlinkat(sieve, "panel.sieve.tmp", 0);
  metin::Fd fd(::openat(sieve, "panel.sieve.tmp", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw metin::Hata(SistemHatasi("open", gecici, errno));
  // Saves errno first, since closing and unlinking can overwrite it. It always throws, so no
  // caller continues after it.
  auto vazgec = [&](const char* islem) {
    int e = errno;
    fd.Kapat();
    ::unlinkat(sieve, "panel.sieve.tmp", 0);
    throw metin::Hata(SistemHatasi(islem, gecici, e));
  };
  int r;
  while ((r = ::fchown(fd.get(), k.uid, k.gid)) != 0 && errno == EINTR) {
  }
  if (r != 0) vazgec("chown");
  if (::fchmod(fd.get(), 0600) != 0) vazgec("chmod");
  for (size_t y = 0; y < metin.size();) {
    ssize_t n = ::write(fd.get(), metin.data() + y, metin.size() - y);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) vazgec("write");
    y += static_cast<size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave panel.sieve naming
  // an incomplete file.
  if (::fsync(fd.get()) != 0) vazgec("sync");
  if (fd.Kapat() != 0) vazgec("close");
  if (::renameat(sieve, "panel.sieve.tmp", sieve, "panel.sieve") != 0) {
    int e = errno;
    ::unlinkat(sieve, "panel.sieve.tmp", 0);
    // With an empty operation SistemHatasi starts with a space; substr(1) drops it.
    throw metin::Hata("rename " + gecici + " " + SistemHatasi("", klasor + "/panel.sieve", e).substr(1));
  }
}

// Creates nothing: a missing folder means there is nothing to remove.
void Kapat(const std::string& ad, const std::string& domain) {
  metin::Fd kok(::open(kPostaKoku, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!kok) return;
  metin::Fd d(::openat(kok.get(), domain.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return;
  metin::Fd m(::openat(d.get(), ad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m) return;
  struct stat st{};
  // Only a link is removed; a regular file of that name stays.
  if (::fstatat(m.get(), kBaglanti, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(m.get(), kBaglanti, 0);
  metin::Fd s(::openat(m.get(), "sieve", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!s) return;
  ::unlinkat(s.get(), "panel.sieve", 0);
  ::unlinkat(s.get(), "panel.svbin", 0);
}

}  // namespace

// Quotes and backslashes get a backslash in front: a"b becomes "a\"b".
std::string sieveString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string vacationScript(const std::string& adres, const ajanproto::OtomatikYanit& y) {
  std::string out = "# NORVIKANT Panel tarafından üretilir.\n";
  out += "require [\"vacation\", \"date\", \"relational\"];\n";
  std::string testler;
  // Both bounds include their own day, and an empty one is left out of the test.
  if (!y.Baslangic.empty()) testler = "currentdate :value \"ge\" \"date\" " + sieveString(y.Baslangic);
  if (!y.Bitis.empty()) {
    if (!testler.empty()) testler += ", ";
    testler += "currentdate :value \"le\" \"date\" " + sieveString(y.Bitis);
  }
  bool kosul = !testler.empty();
  if (kosul) out += "if allof(" + testler + ") {\n";
  out += "vacation :days 1 :addresses [" + sieveString(adres) + "] :subject " + sieveString(y.Konu) + " text:\n";

  // Turns CR LF into LF so that lines can be split at LF alone.
  std::string govde;
  govde.reserve(y.Metin.size());
  for (size_t i = 0; i < y.Metin.size(); ++i) {
    if (y.Metin[i] == '\r' && i + 1 < y.Metin.size() && y.Metin[i + 1] == '\n') continue;
    govde += y.Metin[i];
  }
  size_t bas = 0;
  for (;;) {
    size_t son = govde.find('\n', bas);
    std::string satir = govde.substr(bas, son == std::string::npos ? std::string::npos : son - bas);
    while (!satir.empty() && satir.back() == '\r') satir.pop_back();
    // A lone dot ends a Sieve text block, so a leading dot is doubled: ".x" is written as "..x".
    if (!satir.empty() && satir[0] == '.') out += '.';
    out += satir + "\n";
    // Checked after writing, so the last line counts even without a line feed, and an empty text
    // gives one empty line.
    if (son == std::string::npos) break;
    bas = son + 1;
  }
  // The dot closes the text block, the semicolon the vacation command.
  out += ".\n;\n";
  if (kosul) out += "}\n";
  return out;
}

void writeVacation(const Ajan& a, const std::string& ad, const std::string& domain,
                   const std::optional<ajanproto::OtomatikYanit>& y) {
  if (!y) {
    Kapat(ad, domain);
    return;
  }
  Kullanici k = KullaniciBul("vmail");
  const std::string dyol = std::string(kPostaKoku) + "/" + domain;
  const std::string myol = dyol + "/" + ad;
  const std::string syol = myol + "/sieve";
  metin::Fd kok = KlasorAc(AT_FDCWD, kPostaKoku, kPostaKoku);
  metin::Fd d = KlasorAcYoksaYap(kok.get(), domain, dyol, 0700, k.uid, k.gid);
  metin::Fd m = KlasorAcYoksaYap(d.get(), ad, myol, 0700, k.uid, k.gid);
  metin::Fd s = KlasorAcYoksaYap(m.get(), "sieve", syol, 0700, k.uid, k.gid);

  BetikYaz(s.get(), syol, vacationScript(ad + "@" + domain, *y), k);
  // The compiler runs as the mail user, so the path it follows is only ever
  // followed with that user's rights.
  try {
    a.run("runuser", {"-u", "vmail", "--", "sievec", syol + "/panel.sieve"});
  } catch (const metin::Hata& e) {
    ::unlinkat(s.get(), "panel.sieve", 0);
    throw metin::Hata(std::string("sieve betiği derlenemedi: ") + e.what());
  }

  const std::string baglanti = myol + "/" + kBaglanti;
  struct stat st{};
  // Anything but a link was not made here, so the call stops instead of replacing it.
  if (::fstatat(m.get(), kBaglanti, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
    throw metin::Hata(".dovecot.sieve bağlantı değil, dokunulmadı");
  ::unlinkat(m.get(), kBaglanti, 0);
  // symlinkat never replaces an existing name, hence the unlink before it.
  int r;
  while ((r = ::symlinkat(kBaglantiHedefi, m.get(), kBaglanti)) != 0 && errno == EINTR) {
  }
  if (r != 0) throw metin::Hata(SistemHatasi(std::string("symlink ") + kBaglantiHedefi, baglanti, errno));
  // Changes the owner of the link itself, not of the script it leads to.
  if (::fchownat(m.get(), kBaglanti, k.uid, k.gid, AT_SYMLINK_NOFOLLOW) != 0)
    throw metin::Hata(SistemHatasi("lchown", baglanti, errno));
}

}  // namespace ajan::posta
