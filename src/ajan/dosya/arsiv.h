#pragma once
// Unpacking an archive of the site into its folder and packing a selection
// into a new zip file, both through the confined site handle. Archives come
// from the site's users: every entry name is forced below the archive's
// folder, links and special entries are never created, nothing that is not
// the site user's is overwritten or entered, and fixed limits stop bombs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ajan/dosya/sitefs.h"

namespace ajan::dosya {

inline constexpr int64_t kArsivOgeSiniri = 200000;
inline constexpr int64_t kArsivBoyutSiniri = 21474836480;  // 20 GiB unpacked
inline constexpr uint64_t kEnAzBosYer = 2147483648;        // 2 GiB stays free

// The destination of an entry relative to the archive's folder, or none.
std::optional<std::string> HedefAd(std::string_view ad);

std::string extract(const SiteFS& fs, const std::string& yol);
std::string compress(const SiteFS& fs, const std::string& yol, const std::vector<std::string>& adlar,
                     const std::string& ad);

}  // namespace ajan::dosya
