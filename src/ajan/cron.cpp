#include "ajan/cron.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ajan/ortak.h"
#include "metin/hata.h"

namespace ajan {

std::string cronPath(int64_t id) { return "/etc/cron.d/norvik-site" + std::to_string(id); }

std::string renderCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs) {
  const std::string kok = siteRoot(domain);
  const std::string user = siteUser(id);
  std::string s = "# " + domain + ": bu dosya NORVIKANT Panel tarafından üretilir, elle düzenlemeyin.\n";
  s += "SHELL=/bin/bash\n";
  s += "PATH=/usr/local/bin:/usr/bin:/bin\n";
  for (const auto& j : jobs) {
    // cron turns a bare % into a line break and standard input.
    std::string komut;
    for (char c : j.Komut) {
      if (c == '%') komut += '\\';
      komut += c;
    }
    s += j.Zaman + " " + user + " cd " + kok + "/public && { " + komut + " ; } >> " + kok +
         "/logs/cron.log 2>&1\n";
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
  writeAtomic(path, contents, 0644);
}

void writeCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs) {
  verifySite(id, domain);
  checkCrons(jobs);
  storeCrons(cronPath(id), renderCrons(id, domain, jobs), jobs.empty());
}

}  // namespace ajan
