#pragma once
// A site's live resource use, read from its slice's control-group files.
#include <cstdint>
#include <string>

#include "ajanproto/sonuc.h"

namespace ajan {

class Ajan;

inline constexpr const char* kCgroupKoku = "/sys/fs/cgroup";

// The whole file, trimmed, as a decimal integer; 0 when unreadable or not a number.
int64_t readInt(const std::string& path);
// The number after the first line whose first word is `key`; 0 otherwise.
int64_t readKeyed(const std::string& path, const std::string& key);

// CPU use of the site's slice in percent of one core, from the cpu.stat file
// given: over the time since the site's last reading when that is 0.5 to 60
// seconds old, else over a 500 ms sample.
double cpuKullanimi(Ajan& a, int64_t id, const std::string& stat);

ajanproto::KaynakDurum siteUsage(Ajan& a, int64_t id, const std::string& cgroup_koku = kCgroupKoku);

}  // namespace ajan
