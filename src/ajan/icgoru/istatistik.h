#pragma once
// Traffic figures computed on request from nginx's access logs, current and
// rotated, plain and gzip. Nothing is stored: every call reads the logs of
// the period again, so the reader and the line parser are built for speed
// (one pass over large buffers, no copies of a line, string views into it).
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/sonuc.h"

namespace ajan {

// The limits of one call.
inline constexpr int64_t kIstatistikSatirButcesi = 20000000;  // lines read, all files together
inline constexpr size_t kIstatistikSatirSiniri = 1 << 20;     // a line and its line feed
// Memory for distinct addresses, pages and referring hosts: beyond it new
// names are no longer counted (names already seen still are), so hostile
// logs full of unique long names cannot exhaust the agent's memory.
inline constexpr size_t kIstatistikAnahtarBellegi = size_t(160) << 20;

// Where the logs and the sites live, and the call's limits; tests point them
// elsewhere and lower the budget.
struct istatistikYer {
  std::string logDir = "/var/log/nginx";
  std::string sitesRoot = "/srv/sites";
  int64_t satirButcesi = kIstatistikSatirButcesi;
  size_t anahtarBellegi = kIstatistikAnahtarBellegi;
};

// One parsed combined-format line. The views point into the line.
struct logLine {
  std::string_view ip;
  std::string_view path;  // without the query
  std::string_view referer;
  std::string_view agent;
  int64_t zaman = 0;  // Unix seconds
  int32_t offset = 0;  // the line's zone offset in seconds east of UTC
  int64_t status = 0;
  int64_t size = 0;
};

bool parseLogLine(std::string_view line, logLine& out);
bool isBot(std::string_view agent);
bool isStatic(std::string_view path);
// Host of a referrer, lower case, without port and leading "www."; may be empty.
std::string refHost(std::string_view referer);
std::vector<ajanproto::Sayac> topN(const std::map<std::string, int64_t>& counts, size_t n);

// The site's log files: its own, then its subdomains' (leaving out the logs
// of another site under /srv/sites whose domain lies below this one), each
// group in byte order of the names.
std::vector<std::string> siteLogs(const std::string& domain, const istatistikYer& yer = {});

// A readable stream of a log file's text; gzip files are decompressed as a
// stream, member after member.
class logStream {
 public:
  virtual ~logStream() = default;
  // Up to n bytes; 0 at the end, -1 on an error.
  virtual ssize_t oku(char* buf, size_t n) = 0;
};
// nullptr when the file cannot be opened, is not a regular file, or a ".gz"
// file does not start with a gzip header.
std::unique_ptr<logStream> openLog(const std::string& path);

// The whole computation; `now` is read in the process's local time zone.
// Throws metin::Hata for a day count outside 1-14.
ajanproto::Istatistik siteStats(const std::string& domain, int64_t days, time_t now,
                                const istatistikYer& yer = {});

}  // namespace ajan
