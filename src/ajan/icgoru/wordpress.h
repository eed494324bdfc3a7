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
  // The names of a folder relative to the site folder, in any order; none
  // when it cannot be opened.
  std::function<std::vector<std::string>(const std::string&)> adlar;
};
std::optional<ajanproto::WPBilgi> wpInfoFrom(const wpKaynak& k);

}  // namespace ajan
