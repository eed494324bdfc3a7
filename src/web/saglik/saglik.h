#pragma once
// The site health report card: eight checks per site with weights, a score
// and a grade, the inputs one run shares, the checks that look at a site from
// outside (home page through this server, mail DNS, WordPress), the stored
// reports, the runs over many sites, the daily task and the page.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "auth/auth.h"
#include "metin/baglam.h"
#include "web/http.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

class Durma;

// ---- Checks, scores and grades ----

struct saglikTur {
  const char* Kod;
  const char* Ad;
  int64_t Agirlik;
};
// The eight checks in report order; their weights add up to 100.
const std::vector<saglikTur>& saglikTurleri();
const saglikTur* saglikTuru(std::string_view kod);

struct notSonuc {
  int64_t Puan = 0;
  std::string Not;  // A, B, C, D, F, or "-" when no check applied
};
// An ok earns twice the check's weight, a warning once, anything else nothing;
// checks that do not apply (yok) count for neither side.
notSonuc notHesapla(const std::vector<saglikDenetim>& sonuclar);

// What one run gathers once; read-only once built.
struct saglikOrtam {
  int64_t HTTPPort = 0;
  int64_t HTTPSPort = 0;
  std::optional<std::map<std::string, ajanproto::SSLBilgi>> SSL;
  std::optional<ajanproto::YedekInfo> Yedek;
  std::optional<std::map<std::string, int64_t>> Disk;
  std::optional<std::map<std::string, std::string>> DKIM;
  std::set<std::string> Posta;  // domains with a mailbox or forward here
  std::string WPSon;            // latest WordPress version, empty when unknown
  int64_t Simdi = 0;            // Unix seconds of the run
};

saglikDenetim phpDenetim(const std::string& surum, int64_t simdi);
saglikDenetim sslDenetim(const std::vector<std::string>& etiketler, const saglikOrtam& o, const siteRow& site);
saglikDenetim yedekDenetim(const std::string& domain, const saglikOrtam& o);
saglikDenetim diskDenetim(int64_t bayt);

// ---- The home page through this server ----

// The probe's dial seam: given the network and the address asked for
// ("host:port"), the "host:port" to connect to instead; empty with the error
// text set when it cannot.
using saglikDialer = std::function<std::string(const std::string& ag, const std::string& adres, std::string& hata)>;

struct yoklamaHata {
  std::string Metin;
  bool ZamanAsimi = false;
};

// The answer the probe ends with (a redirect it would not follow included).
struct yoklamaCevap {
  int64_t Durum = 0;
  std::map<std::string, std::string> Basliklar;  // lower-case name -> first value
  std::string Sema;                              // http or https of the final request
  int64_t Ms = 0;                                // until the final answer's headers, cut
  std::vector<std::string> Adresler;             // every address requested, in order
  std::optional<yoklamaHata> Hata;               // set when no answer arrived
  std::string Baslik(const std::string& ad) const;
};

// The probe client: every connection goes to 127.0.0.1 at the requested
// address's port (or through Dial), the site's name stays in Host and in the
// TLS server name, certificates are not verified, nothing is kept alive, the
// whole exchange has Sinir. A redirect is followed while fewer than 5
// requests were made, only to the site's domain or its www. name, and only to
// the agent's own web server ports (http to HTTPPort, https to HTTPSPort), so
// a site cannot make the panel talk to other local services.
struct saglikIstemci {
  std::string Domain;
  int64_t HTTPPort = 0;   // 0: 80
  int64_t HTTPSPort = 0;  // 0: 443
  saglikDialer Dial;      // empty: 127.0.0.1 at the address's port
  std::chrono::milliseconds Sinir{15000};
  yoklamaCevap Getir(const metin::Baglam& b, const std::string& adres) const;
};

// "zaman aşımı" for a timeout, else the text after the last ": ".
std::string kisaHata(const yoklamaHata& h);
// The address of the home page, by scheme and the agent's ports.
std::string anaSayfaAdresi(const std::string& domain, bool https, const saglikOrtam& o);
// The two judgements of an answer.
saglikDenetim baslikDenetim(const yoklamaCevap& c, bool panel_basliklari);
saglikDenetim hizDenetim(int64_t durum, int64_t ms);
// baslik, then hiz.
std::pair<saglikDenetim, saglikDenetim> anaSayfaDenetim(Server& s, const metin::Baglam& b, const std::string& domain,
                                                        bool https, bool panel_basliklari, const saglikOrtam& o);

// ---- Mail DNS ----

saglikDenetim postaDenetim(Server& s, const metin::Baglam& b, const std::string& domain, const saglikOrtam& o);

// ---- WordPress ----

inline constexpr const char* kWPAPI = "https://api.wordpress.org";
// The latest WordPress version, cached for 6 hours; the cached (maybe empty)
// text when the API cannot be reached.
std::string wpSonSurum(Server& s, const metin::Baglam& b);
struct wpGuncelleme {
  std::map<std::string, std::string> Yeni;  // plugin file -> newer version
  std::optional<std::string> Hata;
};
wpGuncelleme wpGuncellemeler(Server& s, const metin::Baglam& b, const std::vector<ajanproto::WPEklenti>& eklentiler);
// The version's numbers up to the first piece that is not one ("6.5-RC1": 6).
std::vector<int64_t> surumParca(const std::string& surum);
// The verdict on a WordPress installation, given the plugin updates (or the
// error of asking for them).
saglikDenetim wpSonuc(const ajanproto::WPBilgi& wp, const std::string& son, const wpGuncelleme* guncel);
saglikDenetim wpDenetim(Server& s, const metin::Baglam& b, const saglikOrtam& o, int64_t site, const std::string& domain);

// ---- Runs ----

// The shared inputs, or the agent's error of bilgi.
std::optional<saglikOrtam> saglikOrtamHazirla(Server& s, const metin::Baglam& b, std::string& hata);
// Never fails: every problem is the result of one check.
saglikKarne saglikDenetle(Server& s, const metin::Baglam& b, const saglikOrtam& o, const siteRow& site);

// Stores one report and keeps the site's newest 90. Throws the database error.
void saglikKaydet(Server& s, int64_t site, int64_t zaman, int64_t puan, const std::string& notu,
                  const std::vector<saglikDenetim>& sonuclar);
// Newest first, with results. Throws the database error.
std::vector<saglikKarne> saglikGecmis(Server& s, int64_t site, int64_t adet);
// Active and suspended sites of every account, by domain; empty on error.
std::vector<siteRow> tumSiteler(Server& s);

inline constexpr const char* kDenetimSuruyor = "denetim zaten sürüyor";
inline constexpr int kSaglikYuvasi = 4;
// Checks and stores every site of the list, four at a time; nullopt on
// success, else "denetim zaten sürüyor" or the agent's error.
std::optional<std::string> saglikCalistir(Server& s, const metin::Baglam& b, const std::vector<siteRow>& siteler);

// ---- The daily task ----

// 04:30:00 local today when that is after now, else the same wall-clock time
// one calendar day later.
int64_t sonrakiCalisma(int64_t simdi);
// The sites of a catch-up: no report, or the latest more than 20 hours old.
std::vector<siteRow> telafiSiteleri(const std::vector<siteRow>& siteler, const std::map<int64_t, saglikKarne>& sonlar,
                                    int64_t simdi);

// The clock and the runner of the task, replaceable by tests.
struct saglikGorevi {
  std::function<int64_t()> Simdi;  // Unix seconds
  // Waits until the Unix time (or the stop); false when the stop came first.
  std::function<bool(Durma&, int64_t)> Bekle;
  std::function<std::optional<std::string>(const std::vector<siteRow>&)> Calistir;
  std::chrono::milliseconds Gecikme{120000};
  // Waits the delay (on the stop), then the catch-up, then a run at every
  // next 04:30 until the stop.
  void Dongu(Server& s, Durma& dur);
};
// The real task, on a thread of its own; the future is ready when it ends.
std::future<void> StartSaglik(Server& s, Durma& dur);

// ---- Page ----

struct duzeltme {
  std::string Etiket;
  std::string Adres;
  bool Post = false;
  bool Yeni = false;
  std::string Onay;
  std::string Mesgul;
};
std::optional<duzeltme> duzeltFor(const std::string& kod, const std::string& durum, const std::string& mesaj,
                                  const siteRow& site, const std::string& adres);

void saglikPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void saglikSimdi(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void saglikHepsi(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void guvenlikBasliklari(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void renderSaglik(Server& s, Yanit& w, auth::Session& se, auth::User& u, const siteRow& site, const std::string& mesaj,
                  const std::string& hata);

}  // namespace web
