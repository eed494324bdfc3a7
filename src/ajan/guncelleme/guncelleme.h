#pragma once
// Self-update: the release server's address, the size-limited download, the
// signed release check, the status and start commands, and the update job
// that runs apart from the daemon in a transient unit of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ajanproto/kayitlar.h"
#include "surum/yayin.h"

namespace ajan {

class Ajan;

namespace guncelleme {

inline constexpr const char* kKurulumEnv = "/etc/norvik-panel/kurulum.env";
inline constexpr const char* kIsKlasoru = "/var/lib/norvik-guncelleme";
inline constexpr const char* kSonucJSON = "/var/lib/norvik-guncelleme/sonuc.json";
inline constexpr const char* kBirim = "norvik-guncelleme.service";
inline constexpr int64_t kEnBuyukPaket = 314572800;  // 300 MiB
inline constexpr int64_t kManifestSiniri = 65536;
inline constexpr int64_t kImzaSiniri = 1024;

// The cancellation every request of the update is bound to: a moment after
// which nothing more is waited for.
using Son = std::chrono::steady_clock::time_point;

// "NORVIKANT-Panel/<built-in version>", sent with every update request.
std::string UserAgent();

// The release server's base address from the installer's settings, without a
// trailing slash; the built-in address when no line is acceptable.
std::string guncellemeAdresi(const std::string& dosya = kKurulumEnv);

// Receives the body in pieces; a failure is thrown and ends the download.
using Yazici = std::function<void(const char* veri, size_t n)>;

// GET of the address with the update user agent, no redirect followed, TLS
// verified. `istemci_siniri` (0: none) bounds the whole request besides `son`.
// Status other than 200: "<adres>: HTTP <n>"; a body above `sinir` bytes:
// "<adres> beklenenden büyük". Failures are thrown as metin::Hata.
void sinirliIndir(Son son, std::chrono::milliseconds istemci_siniri, const std::string& adres, int64_t sinir,
                  const Yazici& yaz);

// The latest release whose manifest verifies against the built-in key.
surum::Yayin sonYayin(Son son);

// Handlers of the status commands and of `guncelle`.
ajanproto::GuncellemeDurum guncellemeDurum(Ajan& a, bool denetle);
void startGuncelleme(Ajan& a, const std::string& surum);

// The package archive into `hedef`, digested while it is written; moved into
// place only when its SHA-256 is the signed one.
void paketIndir(Son son, const std::string& adres, const std::string& hedef, const surum::Yayin& y);

// The job run as `ajan guncelle <sürüm>`.
void RunGuncellemeIsi(const std::string& surum);

}  // namespace guncelleme
}  // namespace ajan
