#include "ajan/sftp.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <vector>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

// The group's id, or nothing when it does not exist (or cannot be read).
std::optional<gid_t> GrupID(const std::string& ad) {
  std::vector<char> t(16384);
  group gr{};
  group* sonuc = nullptr;
  int e;
  while ((e = getgrnam_r(ad.c_str(), &gr, t.data(), t.size(), &sonuc)) == ERANGE) t.resize(t.size() * 2);
  if (e != 0 || !sonuc) return std::nullopt;
  return gr.gr_gid;
}

}  // namespace

bool inGroup(const std::string& user, const std::string& group) {
  std::vector<char> t(16384);
  passwd pw{};
  passwd* sonuc = nullptr;
  while (getpwnam_r(user.c_str(), &pw, t.data(), t.size(), &sonuc) == ERANGE) t.resize(t.size() * 2);
  if (!sonuc) throw metin::Hata(user + " kullanıcısı bulunamadı");
  auto gid = GrupID(group);
  if (!gid) throw metin::Hata(group + " grubu bulunamadı");
  int n = 64;
  std::vector<gid_t> gruplar(static_cast<size_t>(n));
  while (getgrouplist(user.c_str(), pw.pw_gid, gruplar.data(), &n) < 0) {
    // n now holds the count needed; never shrink below what was asked.
    n = std::max<int>(n, int(gruplar.size()) * 2);
    gruplar.resize(size_t(n));
  }
  gruplar.resize(size_t(n));
  return std::find(gruplar.begin(), gruplar.end(), *gid) != gruplar.end();
}

std::string Ajan::enableSFTP(int64_t id, const std::string& domain) const {
  verifySite(id, domain);
  if (!GrupID(kSFTPGrubu)) throw metin::Hata("SFTP bu sunucuda kurulu değil");
  const std::string user = siteUser(id);
  std::string parola = newPassword();
  metin::Komut k{{"chpasswd"}};
  k.girdi = user + ":" + parola + "\n";
  auto s = calistir(k);
  if (!s.Basarili())
    throw metin::Hata("parola ayarlanamadı: " + s.DurumMetni() + ": " + std::string(metin::Kirp(s.cikti)));
  run("usermod", {"-aG", kSFTPGrubu, user});
  return parola;
}

void Ajan::disableSFTP(int64_t id, const std::string& domain) const {
  verifySite(id, domain);
  const std::string user = siteUser(id);
  run("usermod", {"-L", user});
  bool uye = false;
  try {
    uye = inGroup(user, kSFTPGrubu);
  } catch (const metin::Hata&) {
  }
  if (uye) run("gpasswd", {"-d", user, kSFTPGrubu});
  // Open SSH and SFTP sessions of the user end here; nothing to report when none runs.
  calistir(metin::Komut{{"pkill", "-KILL", "-u", user, "-f", "^sshd"}});
}

}  // namespace ajan
