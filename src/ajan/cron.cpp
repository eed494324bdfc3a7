#include "ajan/cron.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ajan/ortak.h"
#include "ajan/site.h"
#include "metin/hata.h"

namespace ajan {

std::string cronPath(int64_t id) { return "/etc/cron.d/norvik-site" + std::to_string(id); }

namespace {

// One word for bash: inside single quotes nothing is special but the quote.
std::string KabukKelimesi(std::string_view s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// Debian's cron ends a command at a bare % (the rest becomes standard input),
// reads \% as % and \\ as one backslash, and leaves any other backslash
// alone: escaping both makes it hand bash exactly these bytes.
std::string CronKacis(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '%' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

}  // namespace

std::string renderCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs) {
  const std::string kok = siteRoot(domain);
  const std::string user = siteUser(id);
  std::string s = "# " + domain + ": bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n";
  s += "SHELL=/bin/bash\n";
  s += "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";
  // cron starts each job as root only to put it into the site's slice: it
  // runs as the site's user under the same memory, CPU and task limits as
  // its PHP and application, and can bind nothing its slice forbids. Its
  // output goes to the log as that user. A scope, not a service: the service
  // manager would expand $VARIABLES in a service's arguments before bash saw
  // them, and cron keeps waiting for the job as before. setpriv drops root
  // with the user's own groups (none of root's stays), and env gives the job
  // the environment cron gives a user's job.
  const std::string baslat = "systemd-run --scope --quiet --slice=" + siteSliceName(user) +
                             " -- setpriv --reuid=" + user + " --regid=" + user + " --init-groups" +
                             " -- env -i HOME=" + kok + " USER=" + user + " LOGNAME=" + user +
                             " SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin /bin/bash -c ";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const auto& j = jobs[i];
    std::string betik =
        "cd " + kok + "/public && { " + j.Komut + " ; } >> " + kok + "/logs/cron.log 2>&1";
    std::string komut = CronKacis(baslat + KabukKelimesi(betik));
    // What the line adds around the command (the slice, the user, the
    // escaping of quotes, % and \) counts against cron's limit too.
    if (komut.size() > kCronSatirKomutu)
      throw metin::Hata(fmt::format("{}. görevin komutu cron satırına sığmıyor: satırda {} karakter tutuyor, cron en "
                                    "fazla {} okur; komutu kısaltın ya da bir betik dosyasına taşıyın",
                                    i + 1, komut.size(), kCronSatirKomutu));
    s += j.Zaman + " root " + komut + "\n";
  }
  return s;
}

void checkCrons(const std::vector<ajanproto::Cron>& jobs) {
  if (jobs.size() > size_t(kCronEnFazla))
    throw metin::Hata("en fazla " + std::to_string(kCronEnFazla) + " görev eklenebilir");
  for (const auto& j : jobs)
    if (auto m = j.Validate()) throw metin::Hata(*m);
}

void storeCrons(const std::string& path, const std::string& contents, bool bos) {
  if (bos) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw metin::Hata("remove " + path + ": " + std::strerror(errno));
    return;
  }
  writeAtomic(path, contents, 0600);
}

void writeCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs) {
  verifySite(id, domain);
  checkCrons(jobs);
  storeCrons(cronPath(id), renderCrons(id, domain, jobs), jobs.empty());
}

}  // namespace ajan
