#pragma once
// A site's scheduled jobs as one system cron file per site.
#include <cstdint>
#include <string>
#include <vector>

#include "ajanproto/site.h"

namespace ajan {

class Ajan;

inline constexpr int kCronEnFazla = 50;
// The longest command part (after the user field) Debian's cron reads from a
// line; a longer one makes it reject the line, and with it the whole file.
inline constexpr size_t kCronSatirKomutu = 998;

// /etc/cron.d/norvik-site<N>
std::string cronPath(int64_t id);
// The file's contents: header, shell and path lines, one line per job; each
// job is started by root through systemd-run in the site's slice as its user.
// Throws metin::Hata when a job's line would be longer than cron reads.
std::string renderCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs);
// At most 50 jobs, each valid; throws the first failure (metin::Hata).
void checkCrons(const std::vector<ajanproto::Cron>& jobs);
// Writes the contents over path (mode 0600: the lines hold the customers'
// commands and tokens), or removes path when the list
// is empty; a file already missing is no error. Throws metin::Hata.
void storeCrons(const std::string& path, const std::string& contents, bool bos);
// cron_yaz: verifySite, then checkCrons and storeCrons.
void writeCrons(int64_t id, const std::string& domain, const std::vector<ajanproto::Cron>& jobs);

}  // namespace ajan
