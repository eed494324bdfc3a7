#pragma once
// Site management in the panel: the site record every site page receives, the
// sites list with creation and deletion, the two site route wrappers, the
// settings record kept in the database, and the site detail page.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "cloudflare/istemci.h"
#include "metin/baglam.h"
#include "auth/auth.h"
#include "web/http.h"
#include "web/server.h"
#include "web/sonuc.h"
#include "web/sunucu_http.h"

namespace db {
class Satir;
}

namespace web {

// One result of a health check and one report card.
struct saglikDenetim {
  std::string Kod;
  std::string Durum;  // ok, uyari, hata, yok
  std::string Mesaj;
};
struct saglikKarne {
  int64_t SiteID = 0;
  int64_t Zaman = 0;
  int64_t Puan = 0;
  std::string Not;
  std::vector<saglikDenetim> Denetimler;
};

// One site as handlers and pages receive it.
struct siteRow {
  int64_t ID = 0;
  std::string Domain;
  std::string Status;  // kuruluyor, aktif, askida
  std::string PHPVersion;
  int64_t CreatedAt = 0;  // Unix seconds
  std::string URL;
  bool SFTPEnabled = false;
  int64_t DBCount = 0;
  int64_t DiskBytes = 0;
  bool SSL = false;
  std::optional<saglikKarne> Saglik;
  std::string Node;
  std::string Python;
  int64_t Onizleme = 0;
  std::string Ust;
  int Derinlik = 0;
};

using siteHandler = std::function<void(Yanit&, Istek&, auth::Session&, auth::User&, siteRow&)>;
// A handler of the sites pages: a plain function of the application object.
using siteSayfasi = void (*)(Server&, Yanit&, Istek&, auth::Session&, auth::User&);
using siteIslemi = void (*)(Server&, Yanit&, Istek&, auth::Session&, auth::User&, siteRow&);

// ---- Sites list, creation and deletion ----

// Every site of the account, ordered by domain. Throws the database error.
// The columns every site lookup reads, in the order siteSatiri expects them.
inline constexpr const char* kSiteSutunlari =
    "s.id, s.domain, s.status, s.php_version, s.created_at, s.sftp_enabled, s.app_node, s.app_python";
siteRow siteSatiri(const db::Satir& r);

std::vector<siteRow> listSites(Server& s, int64_t hesap, int64_t http_port);
// "http://<domain>/" for port 80 or 0, else "http://<domain>:<port>/".
std::string siteURL(const std::string& domain, int64_t port);
// One site of the account by the request's {id}; nullopt for no such site, a
// site of another account or an {id} that is not a base-10 number. Throws
// other database errors.
std::optional<siteRow> siteByID(Server& s, const Istek& r, int64_t hesap);
std::optional<siteRow> siteByNumber(Server& s, int64_t id, int64_t hesap);
// Sets Ust for every row: the longest other domain the row's domain ends in.
void ustleriBul(std::vector<siteRow>& siteler);
// Tree order of the list (parents before their subtree) and depths.
void siteleriGrupla(std::vector<siteRow>& siteler);
// True when the domain is a site's domain or a subdomain's full name in any
// account. Throws metin::Hata when that cannot be read.
bool domainTaken(Server& s, const std::string& domain);

// What the sites page's form keeps between a refused post and the next view.
struct sitesForm {
  std::string FormDomain;
  std::string FormPHP;
  bool FormDNS = false;
};
void renderSites(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                 const std::string& hata, sitesForm form, const std::optional<Veri>& oneri = std::nullopt);

void sitesPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void addSite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void deleteSitePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void deleteSite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
// Finishing a site the agent did not answer for: POST /siteler/{id}/kur.
void retrySite(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// Whether a Cloudflare token is stored (the DNS features are on).
bool cfVar(Server& s);
// Wakes the automatic certificate task without waiting.
void autoSSLKick(Server& s);

// ---- Route wrappers ----

// The site lookup: 404 for no such site in the account, 500 "Site okunamadı"
// for a read error, otherwise the handler with the site.
authedHandler sitePage(Server& s, siteHandler h);
authedHandler sitePage(Server& s, siteIslemi h);
// Binds a plain sites-page function to the application object.
authedHandler siteBagla(Server& s, siteSayfasi f);

// The long-request wrapper: the route's limits (3-hour deadlines, body cap;
// 0 means no cap) as the HTTP server applies them before the body is read,
// and the handler to run.
struct uzunIstek {
  RotaSiniri sinir;
  Isleyici isle;
};
uzunIstek longRequest(int64_t cap, Isleyici h);
inline constexpr int64_t kYuklemeSiniri = 2147483648;  // 2 GiB
// "Dosya çok büyük. Panelden en fazla %d GB yüklenebilir; ..."
std::string buyukDosyaMetni(int64_t cap);

// ---- Settings record ----

struct subdomainRow {
  int64_t ID = 0;
  std::string Name;
  std::string Tur;
  int64_t CreatedAt = 0;
};
// Throws the database error.
std::vector<subdomainRow> listSubdomains(Server& s, int64_t site);
// The labels in name order; a read error gives what was read.
std::vector<std::string> subdomainNames(Server& s, int64_t site);

// The record as far as it was read, and the error (empty on success).
struct siteAyarSonuc {
  ajanproto::SiteAyar ayar;
  std::string hata;
};
siteAyarSonuc siteAyar(Server& s, int64_t site);
// Pushes the record to the agent, then stores it in one transaction and queues
// a screenshot. The store runs only after the agent applied the record.
struct ayarSonucu {
  AjanSonucu ajan;
  YazimSonucu kayit;
  bool Tamam() const { return ajan.Tamam() && kayit.Tamam(); }
  // The server runs the new record but the panel's row still holds the old one.
  bool KayitGeride() const { return ajan.Tamam() && !kayit.Tamam(); }
};
ayarSonucu applySiteAyar(Server& s, const siteRow& site, const ajanproto::SiteAyar& ayar);
// After the server took a change the panel could not store: logs it, audits
// panel_kayit_hata with "<ad>: <neden>" and returns the page's red text, which
// says the panel's record may be behind the server. The handler still shows
// what the server did and audits it as done.
std::string kayitGeride(Server& s, const auth::User& u, const std::string& ip, const std::string& ad,
                        const std::string& neden);

// ---- Start-up sync ----

// Sends the stored sending limits to the agent; handles its own failure.
void syncGonderim(Server& s);
// The sync itself, in the calling thread: waits 3 s on the run context, reads
// the active and suspended sites, runs gonderim, then sends each site's
// record under its lock. Failures are logged and audited per site.
void siteEsitle(Server& s, Durma& dur, const std::function<void()>& gonderim,
                std::chrono::milliseconds bekleme = std::chrono::seconds(3));

// ---- Screenshots ----

// The site's screenshot file: <EkranDir or /var/lib/norvik-ekran>/site<N>.jpg.
std::string ekranYol(const Server& s, int64_t site);
// Unix seconds of the site's screenshot file, 0 when there is none.
int64_t onizlemeZamani(Server& s, int64_t site);
// Queues a screenshot 2 seconds later (8 slots; dropped when they are busy).
void ekranYenile(Server& s, const siteRow& site);
// GET /siteler/{id}/onizleme.jpg and POST /siteler/{id}/onizleme.
void onizlemeResmi(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void onizlemeYenile(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- Site detail page ----

struct dbRow {
  int64_t ID = 0;
  std::string Name;
  int64_t CreatedAt = 0;
  std::string Suffix(int64_t site) const;
};
std::vector<dbRow> listDatabases(Server& s, int64_t site);

struct sslRow {
  siteRow Site;
  std::optional<ajanproto::SSLBilgi> Cert;
  std::vector<std::string> Adlar;
  std::vector<std::string> Eksik;
  int64_t Kalan = 0;
  bool Deneme = false;
  std::pair<std::string, std::string> Durum() const;
  std::string DurumSinif() const { return Durum().first; }
  std::string DurumMetin() const { return Durum().second; }
};
sslRow newSSLRow(const std::vector<std::string>& etiketler,
                 const std::map<std::string, ajanproto::SSLBilgi>* sertifikalar, int64_t simdi, const siteRow& site);
// GET /ssl: one certificate row per site of the account.
void sslPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
// POST /siteler/{id}/ssl: asks the agent for the site's certificate.
void obtainSSL(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

struct snapRow {
  std::string ID;
  std::string Kisa;
  int64_t Zaman = 0;
  std::string Site;
  int64_t SiteID = 0;
};
// The backup state from the agent; the error text on failure.
std::optional<ajanproto::YedekInfo> backupInfo(Server& s, std::string* hata = nullptr);
std::vector<snapRow> siteSnapshots(const ajanproto::YedekInfo& y, const std::string& domain);

struct kaynakView {
  std::optional<ajanproto::KaynakDurum> Durum;
  ajanproto::KaynakSinir Sinir;
  int64_t BellekYuzde() const;
  int64_t CPUYuzde() const;
  int64_t IslemYuzde() const;
  int64_t SinirBayt() const { return Sinir.Bellek * 1048576; }
  std::string Cekirdek() const;
};
kaynakView siteKaynak(Server& s, const siteRow& site, const ajanproto::SiteAyar& ayar);

// Latest report of every site; an unreadable table gives an empty map.
std::map<int64_t, saglikKarne> saglikSonlar(Server& s);

// The DNS card. Without a Cloudflare client only Var (false) and SunucuIP
// are meaningful.
struct adDurum {
  std::string Ad;
  bool Burada = false;
  std::vector<std::string> Degerler;
};
struct siteDNS {
  bool Var = false;
  std::string Hata;
  std::optional<cloudflare::Zone> Bolge;
  std::vector<adDurum> Adlar;
  bool Tamam = false;
  std::string SunucuIP;
  std::vector<cloudflare::Record> TumKayitlar;
};
// Never fails: errors go into Hata. The site page gives it 15 seconds.
siteDNS siteDNSStatus(Server& s, const metin::Baglam& b, const siteRow& site);

struct sftpCreds {
  std::string Host, Port, User, Password;
};
struct dbCreds {
  std::string Name, User, Password;
};
// What callers hand in: only the one-time and form fields.
struct siteDetailSeed {
  std::optional<dbCreds> Creds;
  std::optional<sftpCreds> SFTPCreds;
  std::string FormDBEk;
  std::string FormSub;
  std::string FormSubTur;
};
// Renders the site page; writes no status of its own (500 "Veritabanları
// okunamadı" only when the site's databases cannot be read).
void renderSiteDetail(Server& s, Yanit& w, auth::Session& se, auth::User& u, siteRow site,
                      const std::string& mesaj, const siteDetailSeed& seed, const std::string& hata);
void siteDetail(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
// The notice of the site page for its query flags.
std::string siteDetayMesaji(const Istek& r, const siteRow& site);

// The address of a host name of the site, https when the certificate lists it.
std::string siteAdresi(const std::string& host, const std::optional<ajanproto::SSLBilgi>& cert, int64_t http_port,
                       int64_t https_port);

// Page data common to the site pages.
pageData siteSayfaVerisi(const std::string& baslik, auth::Session& se, auth::User& u);

}  // namespace web
