#pragma once
// Screenshots of a site's home page: a headless browser in a tightly limited
// transient unit writes a PNG, the agent scales it to a 480x300 thumbnail and
// replaces the site's JPEG in one rename. The browser runs as its own user,
// so the PNG is hostile input: opened without following links or blocking,
// regular files only, and the decoder bounded in size.
#include <cstdint>
#include <string>
#include <vector>

namespace ajan {

class Ajan;

inline constexpr const char* kEkranTarayici = "/opt/chrome-headless-shell/chrome-headless-shell";
inline constexpr const char* kEkranDizini = "/var/lib/norvik-ekran";

// Paths the tests move elsewhere.
struct ekranYer {
  std::string tarayici = kEkranTarayici;
  std::string dizin = kEkranDizini;  // thumbnails; the browser writes into <dizin>/cikti
  std::string sertifikaKoku;         // empty: the certificate tool's own folder
};

// The largest screenshot the agent decodes: the browser's window is 1280x800,
// a full-page shot of a long page stays well below this.
inline constexpr uint32_t kEkranEnGenis = 8192;
inline constexpr uint64_t kEkranEnCokPiksel = uint64_t(8192) * 8192;

// An image as 8-bit RGBA rows, not premultiplied.
struct resim {
  uint32_t en = 0, boy = 0;
  std::vector<uint8_t> rgba;
};

// Box filter with a crop from the top to exactly w x h opaque RGB pixels.
std::vector<uint8_t> kucult(const resim& kaynak, uint32_t w, uint32_t h);
// The PNG in the open descriptor; throws metin::Hata with the decoder's reason.
resim pngOku(int fd);
// JPEG of RGB rows at the quality.
std::string jpegYaz(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int kalite);

// systemd-run's arguments for the browser.
std::vector<std::string> ekranArgs(int64_t id, const std::string& domain, const std::string& adres,
                                   const std::string& tarayici, const std::string& cikti);
// The address of the home page for the browser.
std::string ekranAdresi(const std::string& domain, int httpPort, int httpsPort, const std::string& sertifikaKoku);

// ekran_al: the site check, then ekranAl.
void takeScreenshot(Ajan& a, int64_t id, const std::string& domain, const ekranYer& yer = {});
// Everything after the site check. On every failure the previous thumbnail
// stays as it was and no temporary file is left.
void ekranAl(Ajan& a, int64_t id, const std::string& domain, const ekranYer& yer);

}  // namespace ajan
