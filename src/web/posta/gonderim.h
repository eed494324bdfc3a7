#pragma once
// The outgoing-mail page: the hourly sending limits the agent enforces, the
// senders it stopped, and the server address against six DNS blocklists.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/posta.h"
#include "ajanproto/sonuc.h"
#include "auth/auth.h"
#include "metin/baglam.h"
#include "web/http.h"

namespace web {

class Server;
class dnsLookup;

// One sender of the last 24 hours or one stopped sender.
struct gonderimSatir {
  std::string Kimlik;      // site:<N> or kutu:<address>
  std::string Ad;          // domain, site<N> or the address
  bool Site = false;
  int64_t Saat = 0;        // recipients in the current UTC hour
  int64_t Gun = 0;         // recipients in the last 24 hours
  int64_t Sinir = 0;       // the stored limit that applies
  int64_t Durduruldu = 0;  // Unix seconds of the stop; 0 when not stopped
  // Saat in percent of Sinir, rounded half up, at most 100.
  int64_t Yuzde() const;
};

struct gonderimSatirlari_ {
  std::vector<gonderimSatir> Son24;       // by Gun, largest first, then by Ad
  std::vector<gonderimSatir> Durdurulan;  // latest stop first
};

// The stored limits, 500 and 200 where missing or not a number.
ajanproto::GonderimSinir gonderimSiniri(Server& s);
// The rows of the status for the account's names and the stored limits.
gonderimSatirlari_ gonderimSatirlari(Server& s, int64_t hesap, const ajanproto::GonderimDurum& d,
                                     const ajanproto::GonderimSinir& sinir);
// Pushes the stored limits to the agent; a refusal other than "mail server
// not installed" is audited without a user.
void syncGonderim(Server& s);

// The handlers of GET and POST /eposta/gonderim and POST /eposta/gonderim/ac.
void gonderimPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void gonderimSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void gonderimAc(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

// --- blocklists ---

struct dnsbl {
  std::string Ad, Bolge, Adres;
};
struct dnsblDurum {
  dnsbl Liste;
  std::string Durum;  // temiz, listede, hata
  std::string Cevap;
};
struct dnsblSonuc {
  std::string IP;  // empty: no IPv4 server address, nothing asked
  int64_t Zaman = 0;
  std::vector<dnsblDurum> Sonuclar;
  int Listede() const;
  // Lists that answered (listed or not); a check none answered proves nothing.
  int Yanitlayan() const;
};
// The last check, its lock, and the lists it asks (settings, fixed at start).
struct dnsblCache {
  std::mutex mu;
  std::optional<dnsblSonuc> son;
  std::vector<dnsbl> listeler;
  // Unix seconds; tests move it.
  std::function<int64_t()> saat;
  dnsblCache();
};

// The six lists in their fixed order; `bolgeler`/`sayfalar` (comma-separated,
// six entries) replace the built-in zones and pages when given.
std::vector<dnsbl> dnsblListeleri(const std::string& bolgeler = "", const std::string& sayfalar = "");
// One list's verdict for the reversed address, within the context's time.
dnsblDurum dnsblSorgu(const metin::Baglam& b, dnsLookup& ara, const std::string& ters, const dnsbl& liste);
// The blocklist result from the cache or a new check.
dnsblSonuc dnsblDenetle(Server& s, const metin::Baglam& b, bool zorla);

}  // namespace web
