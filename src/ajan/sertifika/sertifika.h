#pragma once
// TLS certificates of sites: certbot's store is read here, certbot is run here,
// and the reachability check decides which names certbot may ask for. The
// agent never makes keys or speaks ACME itself.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/sonuc.h"
#include "ajanproto/site.h"

namespace ajan {

class Ajan;

inline constexpr const char* kLetsEncryptKoku = "/etc/letsencrypt";
inline constexpr const char* kAcmeKoku = "/var/www/acme";
inline constexpr const char* kAcmeChallenge = "/var/www/acme/.well-known/acme-challenge";

// certbot may run this long under the operation lock: a little less than the
// panel's 300 s wait for ssl_al, so a stuck run is reported as certbot's
// failure instead of a lost answer.
inline constexpr std::chrono::seconds kCertbotSiniri{280};
// The panel's wait is shared by everything ssl_al does: the wait for the
// operation lock, the probe, certbot and the site's reconfiguration. certbot
// gets what is left after this margin for the reconfiguration and the answer,
// and does not start with less than kCertbotEnAz: a certificate obtained
// after the panel stopped waiting would be reported as a time-out.
inline constexpr std::chrono::seconds kYapilandirmaPayi{20};
inline constexpr std::chrono::seconds kCertbotEnAz{30};
// certbot's limit for a run that starts at `simdi` and whose answer is due by
// `son`: at most kCertbotSiniri; below kCertbotEnAz it means "do not start".
std::chrono::milliseconds certbotSuresi(std::chrono::steady_clock::time_point simdi,
                                        std::chrono::steady_clock::time_point son);
// Throws the panel's message when a certbot run starting now could not be
// answered by `son`.
void certbotIcinSureVar(const Ajan& a, std::chrono::steady_clock::time_point son);

// The certificate of lineage `name`; none on any failure. A first PEM block
// that is not a certificate counts as no certificate. `kok` replaces
// /etc/letsencrypt in tests.
std::optional<ajanproto::SSLBilgi> readCert(const std::string& name, const std::string& kok = kLetsEncryptKoku);

// Every readable lineage whose folder name is a valid domain (ssl_durum).
std::map<std::string, ajanproto::SSLBilgi> certStatus(const std::string& kok = kLetsEncryptKoku);

// The useful part of certbot's combined output, one line.
std::string certbotError(std::string_view output);

// Removes the lineage when its renewal file exists; a failure is only logged.
void deleteCert(const Ajan& a, const std::string& name, const std::string& kok = kLetsEncryptKoku);

// ---- reachability ----

struct Erisim {
  std::vector<std::string> ulasan;   // reachable names, in input order
  std::vector<std::string> hatalar;  // "<name>: <reason>", in input order
};

// The three reasons a name fails.
inline constexpr const char* kDNSYok = "DNS kaydı yok";
inline constexpr const char* kBaglanilamadi = "bağlanılamadı";
inline constexpr const char* kBaskaSunucu = "başka bir sunucuya gidiyor";

// One request's limits; shared read-only by the tasks of one call.
struct ProbeIstemci {
  std::chrono::milliseconds sinir{10000};  // connection, headers and body together
};

// Empty when GET http://<name>[:port]/.well-known/acme-challenge/<token>
// answers 200 with exactly the token; else one of the reasons above.
std::string probe(const ProbeIstemci& c, const std::string& name, int port, const std::string& token);

// http://<name>[:port]/.well-known/acme-challenge/<token>; no port for 80.
std::string probeAddress(const std::string& name, int port, const std::string& token);

// "nk-kontrol-" and 32 lower-case hex digits from the secure random source.
std::string probeToken();

// Places a token file in the challenge folder and fetches it through every
// name at once; the file is gone again when this returns.
Erisim checkReachable(const std::vector<std::string>& names, int port, const std::string& dizin = kAcmeChallenge);
Erisim checkReachable(const Ajan& a, const std::vector<std::string>& names);

// ---- ssl_al ----

// Runs certbot with the arguments under a time limit; none on success, else
// the failure's detail: certbotError of its output, or why it did not start,
// and a note when the limit stopped it.
std::optional<std::string> runCertbot(const Ajan& a, const std::vector<std::string>& args,
                                      std::chrono::milliseconds sinir);

// The names a site's certificate is asked for: the domain, www.<domain>,
// then <label>.<domain> for each subdomain label.
std::vector<std::string> certNames(const std::string& domain, const std::vector<std::string>& labels);

// Obtains or extends the site's certificate and rewrites its server blocks;
// answers the success message, throws metin::Hata with the panel's message.
// The caller holds the operation lock; `son` is when the panel stops waiting.
// When too little of that is left, nothing is asked of certbot.
std::string obtainCert(Ajan& a, int64_t id, const std::string& domain,
                       const std::optional<ajanproto::SiteAyar>& ayar, std::chrono::steady_clock::time_point son);

}  // namespace ajan
