#pragma once
// The panel's DNS side: the public resolver, the Cloudflare client made from
// the stored token, pointing a site's names at this server, the site page's
// DNS card and its actions, the DNS management page, and the automatic
// certificate task.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloudflare/istemci.h"
#include "metin/baglam.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

// ---- Public resolver ----

struct mxCevap {
  std::string Host;  // with its trailing dot, as DNS gives it
  uint16_t Pref = 0;
};

// A lookup source. Errors are texts; nullopt means an answer (maybe empty).
class dnsLookup {
 public:
  virtual ~dnsLookup() = default;
  virtual std::optional<std::string> LookupMX(const metin::Baglam& b, const std::string& ad,
                                              std::vector<mxCevap>& out) = 0;
  virtual std::optional<std::string> LookupTXT(const metin::Baglam& b, const std::string& ad,
                                               std::vector<std::string>& out) = 0;
  // Host-address lookups (IPv4 and IPv6 as text); only some sources have them.
  virtual bool AdresSorar() const { return false; }
  virtual std::optional<std::string> LookupHost(const metin::Baglam& b, const std::string& ad,
                                                std::vector<std::string>& out) {
    return std::string("adres sorgusu desteklenmiyor");
  }
};

// Where a zone import reads a domain's records today. Errors are texts;
// nullopt means an answer (maybe empty).
class kayitKaynagi {
 public:
  virtual ~kayitKaynagi() = default;
  // The target of the CNAME record at the name (trailing dot kept); empty when
  // the name has none.
  virtual std::optional<std::string> LookupCNAME(const metin::Baglam& b, const std::string& ad,
                                                 std::string& out) = 0;
  virtual std::optional<std::string> LookupIPAddr(const metin::Baglam& b, const std::string& ad,
                                                  std::vector<std::string>& out) = 0;
  virtual std::optional<std::string> LookupMX(const metin::Baglam& b, const std::string& ad,
                                              std::vector<mxCevap>& out) = 0;
  virtual std::optional<std::string> LookupTXT(const metin::Baglam& b, const std::string& ad,
                                               std::vector<std::string>& out) = 0;
};

// A resolver of the program's own: every query goes to one fixed server (UDP,
// TCP when the answer is truncated), whatever the system's own resolver
// settings say. The public resolver is one; a zone import makes one for the
// domain's current name server.
class Cozucu : public dnsLookup, public kayitKaynagi {
 public:
  Cozucu(std::string adres, uint16_t port) : adres_(std::move(adres)), port_(port) {}
  std::optional<std::string> LookupCNAME(const metin::Baglam& b, const std::string& ad, std::string& out) override;
  std::optional<std::string> LookupIPAddr(const metin::Baglam& b, const std::string& ad,
                                          std::vector<std::string>& out) override {
    return LookupHost(b, ad, out);
  }
  std::optional<std::string> LookupMX(const metin::Baglam& b, const std::string& ad,
                                      std::vector<mxCevap>& out) override;
  std::optional<std::string> LookupTXT(const metin::Baglam& b, const std::string& ad,
                                       std::vector<std::string>& out) override;
  bool AdresSorar() const override { return true; }
  std::optional<std::string> LookupHost(const metin::Baglam& b, const std::string& ad,
                                        std::vector<std::string>& out) override;
  std::optional<std::string> LookupNS(const metin::Baglam& b, const std::string& ad, std::vector<std::string>& out);
  // Set once at start (tests point it at a local resolver).
  void Ayarla(std::string adres, uint16_t port);
  std::string Adres() const;
  uint16_t Port() const;

 private:
  // The answer records of one type as text (rdata fields joined by blanks).
  // sahipler, when given, gets each answer's owner name.
  std::optional<std::string> Sor(const metin::Baglam& b, const std::string& ad, int tur,
                                 std::vector<std::vector<std::string>>& out,
                                 std::vector<std::string>* sahipler = nullptr);
  mutable std::mutex mu_;
  std::string adres_;
  uint16_t port_;
};

// The shared public resolver; its address is also where PublicIP looks.
Cozucu& disCozucu();
inline constexpr const char* kGenelCozucu = "8.8.8.8";

// ---- Cloudflare from the stored token ----

// The client of the stored token; nullopt when none is stored.
std::optional<cloudflare::Client> cf(Server& s);
// A client for a given token, with the server's base address.
cloudflare::Client cfIstemci(Server& s, const std::string& token);

struct bolgeSonuc {
  std::optional<cloudflare::Zone> zone;
  bool created = false;
  std::vector<std::string> satirlar;
  std::vector<std::string> atlanan;  // records not copied, with the reason
  cloudflare::Hata hata;
};
bolgeSonuc zoneFor(const metin::Baglam& b, const cloudflare::Client& c, const std::string& domain, bool create);

// ---- Copying a domain's live records into a new zone ----

// The labels asked for at every import, the domain itself first.
extern const std::vector<std::string> yoklananAdlar;
inline constexpr auto kAdBasinaSure = std::chrono::seconds(5);

struct authSonuc {
  std::shared_ptr<kayitKaynagi> kaynak;  // none: nothing to copy
  std::string host;                     // the name server asked
  std::optional<std::string> hata;
};
// A resolver that asks the domain's current name server directly.
authSonuc authResolver(Server& s, const metin::Baglam& b, const std::string& domain);
// The records the source holds at the probed names of the domain, sorted.
std::vector<cloudflare::Record> mevcutKayitlar(const metin::Baglam& b, kayitKaynagi& k, const std::string& apex,
                                               const std::vector<std::string>& adlar);

// The zone of the domain, created now after its live records were copied.
// With `eksigi_tamamla`, a zone that exists but is not active yet (the old
// host still serves the domain) gets the records it still lacks, so a
// repeated import completes one that stopped half way. Only an import asks
// for that: pointing and the template must not bring back from the old host
// a record the administrator has since deleted.
bolgeSonuc bolgeyeAktar(Server& s, const metin::Baglam& b, const cloudflare::Client& c, const std::string& domain,
                        const std::vector<std::string>& adlar, bool eksigi_tamamla = true);

// The error of a pointing that could not start.
inline constexpr const char* kAnahtarYok = "Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)";
inline constexpr const char* kIPYok = "sunucunun dış IP adresi bulunamadı (PANEL_SUNUCU_IP)";

struct dnsSonuc {
  std::vector<std::string> Degisiklikler;
  std::optional<cloudflare::Zone> YeniBolge;
  std::vector<std::string> Kopyalanan;
  std::vector<std::string> Atlanan;
  std::optional<cloudflare::Zone> BekleyenBolge;
  cloudflare::Hata hata;
  std::string mesaj() const;
};
// Points the site's names here; `eksigi_tamamla` as for bolgeyeAktar (only
// site creation asks for it).
dnsSonuc pointSite(Server& s, const metin::Baglam& b, const siteRow& site, bool eksigi_tamamla = false);
std::vector<std::string> siteAdlariFor(Server& s, const siteRow& site);

// ---- Which records of a zone belong to a site ----

struct dokunulmaz {
  std::vector<std::string> digerSiteler;
  std::vector<std::string> panelAdlari;
};
dokunulmaz dokunulmazAdlar(Server& s, const siteRow& site);
// The host of a URL text without port or IPv6 brackets; nullopt when it does
// not parse (a text without a scheme has no host).
std::optional<std::string> hostOf(const std::string& adres);
std::vector<cloudflare::Record> siteninKayitlari(Server& s, const siteRow& site,
                                                 const std::vector<cloudflare::Record>& kayitlar);

// Every mail domain of the server, by domain.
std::optional<std::string> allMailDomains(Server& s, std::vector<std::string>& out);

// ---- Site page card and its actions ----

void siteDNSPoint(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void siteDNSZone(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void siteDNSKayitSil(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
// The card's data for the site page template.
Veri siteDNSVerisi(const siteDNS& d, const std::string& csrf, int64_t site);

// ---- DNS management page ----

void renderDNSPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, const std::string& yesil,
                   const std::string& kirmizi);
void dnsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void dnsSaveToken(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

// ---- Automatic certificates ----

struct sslDeneme {
  int64_t zaman = 0;
  std::string adlar;
};

class autoSSL {
 public:
  using Saat = std::function<int64_t()>;  // Unix seconds
  explicit autoSSL(Server& s) : s_(s) {}
  ~autoSSL() { Durdur(); }

  // Starts the task: a pass every `donem`, and `ara` after a kick.
  void Baslat(std::chrono::milliseconds donem, std::chrono::milliseconds ara = std::chrono::seconds(30));
  // Ends the task; a pass in progress is abandoned at its next step, and
  // lookups in flight are cancelled. Waits at most `sinir`; false when the
  // task was still busy then (it keeps the server alive until it ends).
  bool Durdur(std::chrono::milliseconds sinir = std::chrono::seconds(10));
  // Wakes the task without waiting; nothing when not started or already woken.
  void kick();
  bool Due(int64_t site, const std::string& anahtar, const std::string& adlar);
  // One pass over mail domains and sites.
  void Run(const metin::Baglam& b);

  Saat Simdi;  // empty: the system clock

 private:
  int64_t simdi() const;
  void Dongu(std::chrono::milliseconds donem, std::chrono::milliseconds ara);
  bool burada(const metin::Baglam& b, dnsLookup& d, const std::string& ad);
  Server& s_;
  std::mutex mu_;
  std::map<int64_t, sslDeneme> son_;
  std::map<std::string, sslDeneme> posta_;
  std::mutex kmu_;
  std::condition_variable kcv_;
  bool basladi_ = false;
  bool uyandir_ = false;
  bool dur_ = false;
  bool bitti_ = true;
  metin::Baglam baglam_;
  std::thread is_;
};

// Makes the server's task and starts it; until then kicks do nothing.
void StartAutoSSL(Server& s, std::chrono::milliseconds donem);

}  // namespace web
