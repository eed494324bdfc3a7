#pragma once
// WordPress version and plugins of a site, read from the heads of its files.
// The reading itself goes through the site-confined file access; the rules
// here only see two functions: a file's head and a folder's names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/sonuc.h"

namespace ajan::dosya {
class SiteFS;
}

namespace ajan {

inline constexpr size_t kWPBasBoyu = 8192;        // bytes read from each file
inline constexpr size_t kWPEnCokEklenti = 300;    // plugins recorded
inline constexpr size_t kWPKlasorGirdisi = 30;    // names examined in a plugin folder

// The first match of the three header patterns; nullopt without one.
std::optional<std::string> wpSurumBul(std::string_view bas);
std::optional<std::string> eklentiAdiBul(std::string_view bas);
std::string eklentiSurumuBul(std::string_view bas);

struct wpKaynak {
  // At most kWPBasBoyu bytes of a file relative to the site folder; empty on
  // any failure.
  std::function<std::string(const std::string&)> bas;
  // The first `enCok` names of a folder relative to the site folder in
  // ascending byte order; none when it cannot be opened, the names read so
  // far when reading fails midway.
  std::function<std::vector<std::string>(const std::string&, size_t enCok)> adlar;
};
std::optional<ajanproto::WPBilgi> wpInfoFrom(const wpKaynak& k);

// Names kept of the plugins folder itself: far above any real site, yet a
// folder of millions of entries cannot grow the agent without bound.
inline constexpr size_t kWPEklentiKlasoruAdi = 20000;

// The reader over a site's confined handle: only regular files of the site
// user beneath the site folder are read, links leading out are refused.
wpKaynak wpKaynakSite(const dosya::SiteFS& fs);
// wp_bilgi: the site checks of the handle are the only errors.
std::optional<ajanproto::WPBilgi> wpInfo(int64_t id, const std::string& domain);

}  // namespace ajan
