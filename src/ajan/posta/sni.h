#pragma once
// Mail certificates: one certificate named mail.<domain> per mail domain, and
// the two SNI files through which Postfix and Dovecot pick it by name.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ajan {
class Ajan;
}

namespace ajan::posta {

// The domains of alan-adlari; a missing or unreadable file gives none.
std::vector<std::string> mailDomains();

struct SNIMetinleri {
  std::string postfix;  // /etc/postfix/norvik/sni
  std::string dovecot;  // /etc/dovecot/norvik/sni.conf
  std::vector<std::string> dosyalar;  // every key and chain file named
};
// The names a domain's certificate lists, or none when it has no certificate.
using SertifikaAdlari = std::function<std::optional<std::vector<std::string>>(const std::string& domain)>;
// Both texts for the domains (sorted here) and their certificates.
SNIMetinleri sniMetinleri(std::vector<std::string> domainler, const SertifikaAdlari& adlar);

// Rewrites, indexes and loads the SNI files when they changed (or a key or
// chain they name is newer than the index). Throws the failure.
void writeMailSNI(const Ajan& a);

// posta_ssl: the certificate of mail.<domain> and the SNI files; returns the
// answer's message. `son` is when the panel stops waiting.
std::string obtainMailCert(Ajan& a, const std::string& domain, std::chrono::steady_clock::time_point son);

}  // namespace ajan::posta
