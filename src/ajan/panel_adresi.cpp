#include "ajan/panel_adresi.h"

#include <regex>
#include <string_view>

#include "ajan/ortak.h"

namespace ajan {

std::string panelListen(const std::string& dosya) {
  static const std::regex desen(R"(^127\.0\.0\.1:[0-9]+$)");
  static constexpr std::string_view onek = "PANEL_LISTEN=";
  std::string icerik;
  DosyaOku(dosya, icerik);  // a missing file reads as empty
  std::string_view kalan = icerik;
  while (!kalan.empty()) {
    size_t n = kalan.find('\n');
    std::string_view satir = kalan.substr(0, n);
    kalan = n == std::string_view::npos ? std::string_view{} : kalan.substr(n + 1);
    if (satir.substr(0, onek.size()) != onek) continue;
    std::string deger(satir.substr(onek.size()));
    // The value goes into a URL: nothing but a loopback address and a port.
    if (std::regex_match(deger, desen)) return deger;
  }
  return "127.0.0.1:47380";
}

}  // namespace ajan
