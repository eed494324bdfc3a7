#pragma once
// The DNS records a mail domain needs (MX, SPF, DKIM, DMARC): what they should
// hold, how public DNS compares, writing them at Cloudflare, and the page that
// shows them per domain.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "cloudflare/istemci.h"
#include "metin/baglam.h"
#include "web/http.h"
#include "web/posta/dns_kayit.h"

namespace web {

class Server;
class dnsLookup;

// One mail domain on the page.
struct dnsAlan {
  std::string Domain;
  std::vector<dnsKaydi> Kayitlar;
  bool Tamam = false;
};

// The refusal of a write while no mail host is set: with an empty MX target
// the domain's MX records would be removed and none written.
inline constexpr const char* kPostaSunucusuYok = "posta sunucusu adı ayarlanmamış (PANEL_POSTA_SUNUCU)";

// The values of the expected records; DKIM is empty when there is no DKIM row.
struct postaDegerleri {
  std::string MX, SPF, DKIM, DMARC;
};
postaDegerleri postaKayitlari(const std::string& sunucu, const std::string& dkim);

// The DKIM record value the agent reports for the domain; empty when the
// agent cannot be asked, answers no mail status, or has no key for it.
std::string dkimFor(Server& s, const std::string& domain);

// The mail domains of an account (sites with a mailbox or a forward), by
// domain. On an error the domains read so far stay in out.
std::optional<std::string> postaDomains(Server& s, int64_t hesap, std::vector<std::string>& out);

// The host names of a domain's mail services, "mail." first.
std::vector<std::string> postaAdlari(const std::string& domain);

// Writes the domain's mail records and points its mail host names at the
// server. Returns the change lines so far, also with an error. Refuses before
// any Cloudflare call while the mail host setting is empty.
cloudflare::Client::Degisim postaDNSYaz(Server& s, const metin::Baglam& b, const cloudflare::Client& c,
                                        const cloudflare::Zone& z, const std::string& domain);

// The page "E-posta DNS kayıtları" and its write action.
void mailDNSRender(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, const std::string& yesil,
                   const std::string& kirmizi);
void mailDNSPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void mailDNSApply(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

}  // namespace web
