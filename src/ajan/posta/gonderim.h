#pragma once
// Hourly sending limits: the map and the rule that Rspamd enforces with
// counters in its Redis, and the commands that read and reopen the senders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/posta.h"
#include "ajanproto/sonuc.h"

namespace ajan {
class Ajan;
}

namespace ajan::posta {

inline constexpr const char* kGonderimHaritasi = "/etc/rspamd/norvik-gonderim.map";
inline constexpr const char* kRspamdYerel = "/etc/rspamd/local.d";
inline constexpr const char* kGonderimKurali = "/etc/rspamd/local.d/rspamd.lua";
inline constexpr const char* kRspamdRedis = "/etc/rspamd/local.d/redis.conf";
inline constexpr int64_t kVarsayilanSiteSiniri = 500, kVarsayilanKutuSiniri = 200;

// The rule file, byte for byte as installed.
std::string_view gonderimKurali();
// The counting script the rule runs in Redis, cut out of the rule itself.
std::string gonderimSayacBetigi();

// UTC hour of a Unix time as ten digits (YYYYMMDDHH).
std::string saatDamgasi(int64_t unix);

// The map text from the limits and the sites found below `siteler`.
std::string sendMapText(const ajanproto::GonderimSinir& s, const std::string& siteler = "/srv/sites");
// Writes the map; throws the write error.
void writeSendMap(const ajanproto::GonderimSinir& s);
// The limits the map states; the defaults where it cannot be read.
ajanproto::GonderimSinir currentSendLimits(const std::string& harita = kGonderimHaritasi);
// gonderim_yaz.
void writeSendLimits(Ajan& a, const std::optional<ajanproto::GonderimSinir>& s);

// Address and port of Rspamd's Redis from its settings text; false when none.
bool redisAdresi(std::string_view conf, std::string& adres, std::string& port);
// The password Rspamd gives its Redis (the `password` assignment); false when none.
bool redisParolasi(std::string_view conf, std::string& parola);
// One redis-cli command against Rspamd's Redis, signed in with the password of
// its settings; its output without trailing line feeds. Throws on failure,
// an error reply of Redis included.
std::string redisCLI(const Ajan& a, const std::vector<std::string>& args);

// Sums the counters and stop flags of the scanned keys and their values at `now`.
void gonderimTopla(ajanproto::GonderimDurum& d, const std::vector<std::string>& anahtarlar,
                   const std::vector<std::string>& degerler, int64_t now);
// gonderim_durum; never throws.
ajanproto::GonderimDurum sendStatus(const Ajan& a, int64_t now);
// gonderim_ac.
void openSending(const Ajan& a, const std::string& kimlik, int64_t now);

}  // namespace ajan::posta
