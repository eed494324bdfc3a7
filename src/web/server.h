#pragma once
// The panel's one application object and the types every page handler shares.
#include <kainjow/mustache.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ajanproto/istemci.h"
#include "auth/auth.h"
#include "metin/surec.h"
#include "sysinfo/sysinfo.h"
#include "web/http.h"
#include "web/sunucu_http.h"

namespace db {
class DB;
}

namespace web {

namespace mustache = kainjow::mustache;
using Veri = mustache::data;    // a template value: text, bool, list or object
using Liste = mustache::list;

// The slot `ad` of an object, for a value to be moved into: the template
// library copies every value set() is handed.
Veri& Yer(Veri& o, const std::string& ad);

// The mail-client settings shown on the mail pages.
struct postaBaglanti {
  std::string Sunucu;
  std::string IMAP = "993";
  std::string POP3 = "995";
  std::string SMTP = "465";
  std::string Gonderim = "587";
};

// The layout's data, filled by render for a signed-in user.
struct shellData {
  std::string Hostname;
  std::string Version;
  int Year = 0;
  int64_t Sites = 0;
  int64_t Databases = 0;
  int64_t SFTP = 0;
  int64_t Mailboxes = 0;
  std::string PMAURL;
  std::string WebmailURL;
  int64_t ServicesDown = 0;
};

// What every page template receives. Data holds the page's own fields; the
// templates name them directly ({{Total}}, {{#List}}), next to the layout's.
struct pageData {
  std::string Title;
  std::string Nav;
  std::optional<auth::User> User;
  std::string CSRF;
  std::string Error;
  std::string Mesaj;
  Veri Data{Veri::type::object};
  shellData Shell;
};

// The count of stopped services for the layout. A background task counts
// every 20 seconds (Server::ServisleriSay); a page reads the last count and
// never waits for systemctl, which can take half a second on a busy host.
struct serviceCache {
  std::mutex mu;  // held by one count, through the systemctl call
  std::atomic<int64_t> down{0};
};

// Failed sign-in attempts per client address (15-minute sliding window).
class limiter {
 public:
  bool blocked(const std::string& adres);
  void fail(const std::string& adres);
  void reset(const std::string& adres);
  // Takes one attempt before the password or code is checked: counted as
  // a failure at once, so that a burst of parallel attempts from one
  // address gets no more checks than the limit; false when none is left.
  bool reserve(const std::string& adres);
  // Gives back the attempt of a check that succeeded.
  void release(const std::string& adres);

 private:
  std::vector<int64_t> prune(const std::string& adres, int64_t simdi);
  std::mutex mu_;
  std::map<std::string, std::vector<int64_t>> m_;
};
inline constexpr int64_t kLimiterPencere = 900;
inline constexpr size_t kLimiterSiniri = 5;

// Password checks at once. A bcrypt check holds a core for tens of
// milliseconds and its thread for as long: a few run, a few more wait their
// turn, and the rest are told at once to come back, so that sign-ins from
// many addresses can neither take every core nor grow the threads.
class parolaHavuzu {
 public:
  parolaHavuzu(unsigned calisan, unsigned bekleyen) : calisan_(calisan), bekleyen_(bekleyen) {}
  // Holds a place while it lives; false (empty) when the queue was full.
  class Yer {
   public:
    Yer() = default;
    explicit Yer(parolaHavuzu* h) : h_(h) {}
    Yer(Yer&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Yer& operator=(Yer&&) = delete;
    ~Yer() {
      if (h_) h_->Cik();
    }
    explicit operator bool() const { return h_ != nullptr; }

   private:
    parolaHavuzu* h_ = nullptr;
  };
  Yer Gir();

 private:
  void Cik();
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned calisan_, bekleyen_;
  unsigned calisiyor_ = 0, bekliyor_ = 0;
};

// What one limited check of a password or a code came to.
enum class denemeSonucu { Dogru, Yanlis, CokDeneme, Mesgul };

// One lock per site number: a settings change holds its site's lock across
// the agent call and the store, the start-up sync across reading the record
// and sending it, so neither sends a record older than one just applied.
class siteKilitleri {
 public:
  struct Kilit {
    std::shared_ptr<std::mutex> mu;
    std::unique_lock<std::mutex> l;
  };
  Kilit Al(int64_t site);

 private:
  std::mutex mu_;
  std::map<int64_t, std::weak_ptr<std::mutex>> m_;
};

// The update page's last release check, kept for an hour. The lock is held
// across the agent call, so views arriving during a check wait and read it.
struct guncellemeOnbellek {
  std::mutex mu;
  int64_t zaman = 0;  // Unix seconds of the last successful check; 0: none yet
  std::optional<ajanproto::Yayin> son;
  std::string hata;
};

class Durma;
class Server;
class dnsLookup;
class kayitKaynagi;
class autoSSL;
struct dnsblCache;
using authedHandler = std::function<void(Yanit&, Istek&, auth::Session&, auth::User&)>;
using Isleyici = std::function<void(Yanit&, Istek&)>;
// A page in two halves: the reads, run inside the stage gate's read of the
// database (only reads, nothing slow), return the writing half, which runs
// after the read is over and answers the request.
using Yazici = std::function<void(Yanit&)>;
using pageReader = std::function<Yazici(Istek&, auth::Session&, auth::User&)>;

// The server's public IPv4 address: the local address of a UDP socket
// connected (no packet sent) toward a public resolver; empty when that
// address is private, loopback, not IPv4, or the socket cannot be made.
std::string PublicIP(const std::string& cozucu = "8.8.8.8");
// True for an address that does not count as public (private, loopback, unspecified).
bool OzelIPv4(const std::string& ip);

class Server {
 public:
  // Starts the host sampler, parses every page template. Throws the first
  // template error.
  static std::unique_ptr<Server> New(db::DB& d, bool secure_cookie, const std::string& ajan_soket);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  db::DB& DB;
  bool SecureCookie = false;
  // The reverse proxy's addresses (canonical texts): only a request from one
  // of them may name its client in X-Real-IP. TrustProxy: there is one.
  std::vector<std::string> Vekiller;
  bool TrustProxy = false;
  ajanproto::Client Ajan;
  std::string PMAURL;
  std::string SFTPHost;
  std::string SFTPPort = "22";
  postaBaglanti Posta;
  std::string WebmailURL;
  std::string SunucuIP;
  std::string CFBaseURL;    // never set: empty means the built-in address
  // Lookups of the DNS checks and the certificate task; empty: the public resolver.
  std::shared_ptr<dnsLookup> DNS;
  // Where a zone import reads a domain's current records; empty: the domain's
  // own name server, asked directly.
  std::shared_ptr<kayitKaynagi> AuthDNS;
  // The host-name ending of Cloudflare's name servers: a domain served by them
  // has nothing to copy.
  std::string CFNSSonek = ".ns.cloudflare.com";
  std::string DNSBLCozucu;  // empty: the blocklist check uses 127.0.0.1:5335
  // The blocklist lookup; empty: the program's own resolver at DNSBLCozucu.
  std::shared_ptr<dnsLookup> DNSBL;
  std::shared_ptr<dnsblCache> dnsbl;  // the last blocklist check, made by New
  std::string WPAPI;        // never set: empty means the built-in address
  std::string EkranDir;     // never set: empty means /var/lib/norvik-ekran
  // Slots of the background screenshot queue (8); shared with the tasks,
  // which may outlive a request.
  std::shared_ptr<std::atomic<int>> ekranKuyruk = std::make_shared<std::atomic<int>>(0);
  std::mutex saglikMu;      // one health run at a time
  // Replaces where the health probe connects when set (tests only): given the
  // network, the "host:port" asked for and an error text, the "host:port" to
  // connect to, or empty with the error set.
  std::function<std::string(const std::string&, const std::string&, std::string&)> SaglikDial;
  // The latest WordPress version, kept for 6 hours; the lock is held across
  // the request, so a second caller reads the first one's answer.
  struct wpSonOnbellek {
    std::mutex mu;
    std::string surum;
    int64_t zaman = 0;               // Unix seconds of the fetch
    std::function<int64_t()> Saat;  // empty: the system clock
  } wpSon;
  guncellemeOnbellek guncelleme;
  std::unique_ptr<sysinfo::Sampler> Sys;
  sysinfo::SurumOnbellegi Surumler;
  serviceCache svc;
  limiter lim;
  parolaHavuzu parolaKontrol{std::max(2u, std::thread::hardware_concurrency() / 2), 16};
  siteKilitleri SiteKilit;

  // Seams for tests: the program that reads service states and versions.
  metin::Calistirici Calistirici = metin::GercekCalistirici();
  // Waits between looks at something that settles within seconds (an
  // application just started); empty: the real sleep.
  std::function<void(std::chrono::milliseconds)> Uyu;
  std::string EtcDizini = "/etc";

  // The start-up sync of every live site's settings, on a thread of its own
  // bound to the run context. The future is ready once the thread has let go
  // of the server; a sync still in an agent call when serving stops is not
  // waited for.
  std::future<void> SyncSites(Durma& dur);
  // Counts the stopped services once into svc.
  void ServisleriSay();
  // The layout's count in the background: at once, then every 20 seconds
  // until the stop; the future is ready once the thread has let go of the
  // server (a count still in systemctl at the stop is not waited for).
  std::future<void> ServisSayaci(Durma& dur);

  // The request chain (middleware and route table) for the HTTP server.
  std::unique_ptr<Uygulama> Handler();

  // Page rendering.
  void render(Yanit& w, const std::string& sayfa, pageData p);
  // The same with the layout's three counts already read (shellCounts), by a
  // page that reads them together with its own rows.
  void render(Yanit& w, const std::string& sayfa, pageData p, const shellData& sayilar);
  shellData shell(int64_t hesap);
  // The layout's three counts of the account into sh (errors leave them 0).
  void shellCounts(int64_t hesap, shellData& sh);
  bool SayfaVar(const std::string& sayfa) const { return pages_.count(sayfa) > 0; }
  // Draws n rows of the page's {{#List}} section straight into out, field f
  // of row i being alan(i, f) (in the order the page's fields are listed in
  // render.cpp), and the caller puts out into the page data as kListeHTML
  // instead of a List. False, with nothing drawn, when the page's rows go
  // through the template library.
  static constexpr const char* kListeHTML = "_ListeSatirlari";
  bool listeCiz(const std::string& sayfa, size_t n, const std::function<const std::string&(size_t, int)>& alan,
                std::string& out) const;
  // The same row by row, for a caller that draws each row while the row is
  // at hand (a statement stepping through the database): listeSatiri is the
  // page's row, null when its rows go through the template library, and
  // satirCiz draws one row, field f being alanlar[f].
  struct ListeSatiri;
  const ListeSatiri* listeSatiri(const std::string& sayfa) const;
  static void satirCiz(const ListeSatiri& l, const std::string_view* alanlar, std::string& out);
  // Renders the page with its n list rows drawn by listeCiz straight into
  // the answer where the list stands: no copy of the rows in the page data
  // and none into the answer (a folder's rows are megabytes). satir_boyu is
  // a guess of one row's bytes, for the answer's one allocation.
  void renderListe(Yanit& w, const std::string& sayfa, pageData p, size_t n,
                   const std::function<const std::string&(size_t, int)>& alan, size_t satir_boyu);

  // The stage gate and the session cookie.
  Isleyici requireStage(std::string asama, authedHandler h);
  // The gate for a page whose reads share the gate's read of the session.
  Isleyici requireStage(std::string asama, pageReader oku);
  void clearCookie(Yanit& w);
  void setCookie(Yanit& w, const std::string& token, auth::Zaman bitis);

  // Sign-in, second step, sign-out.
  void loginPage(Yanit& w, Istek& r);
  void loginSubmit(Yanit& w, Istek& r);
  void totpPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpSetupPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpSubmit(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void logout(Yanit& w, Istek& r);
  void pmaAuth(Yanit& w, Istek& r);
  void renderSetup(Yanit& w, auth::Session& s, auth::User& u, const std::string& hata);
  // Every check of a password or a second-factor code goes through these:
  // the limiter's attempt is taken first, passwords wait for the pool.
  denemeSonucu parolaDene(const std::string& ip, std::string_view ad, std::string_view parola,
                          std::optional<auth::User>* kullanici = nullptr);
  denemeSonucu kodDene(const std::string& ip, const std::function<bool()>& denetle);

  // Dashboard, server, audit and server-wide lists.
  void home(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void serverPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void auditPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  Yazici auditRead(Istek& r, auth::Session& s, auth::User& u);
  void databasesPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void sftpPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);

  // Account page.
  void accountPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void changePassword(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void changeUsername(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpChangeStart(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpChangePage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpChangeConfirm(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void totpChangeCancel(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void renderTOTPChange(Yanit& w, Istek& r, auth::Session& s, auth::User& u, const std::string& hata);

  // The browser terminal: the page and its WebSocket.
  void terminalPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void terminalWS(Yanit& w, Istek& r, auth::Session& s, auth::User& u);

  // Guide, feature catalogue, coming-soon.
  void kilavuzPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void ozelliklerPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);
  void comingSoonPage(Yanit& w, Istek& r, auth::Session& s, auth::User& u);

  struct Sayfa;

  // The automatic certificate task, once started; last, so it stops before
  // the rest of the object goes.
  std::shared_ptr<autoSSL> OtoSSL;

 private:
  explicit Server(db::DB& d) : DB(d) {}
  std::map<std::string, std::shared_ptr<Sayfa>> pages_;
  pageData sayfa(const std::string& baslik, const std::string& nav, auth::Session& s, auth::User& u);
  shellData shellDisi();
  void cizim(Yanit& w, const std::string& sayfa, pageData& p);
  void gate(Yanit& w, Istek& r, const std::string& asama, const authedHandler* h, const pageReader* oku);
  bool oturumKapisi(Yanit& w, const Istek& r, const std::string& asama, auth::Session& s, auth::User& u,
                    const std::function<void()>& icinde);
  friend class Zincir;
};

// The audit rows as the pages show them.
struct auditRow {
  int64_t Time = 0;
  std::string Action;
  std::string Level;
  std::string Detail;
  std::string IP;
  std::string User;
};
std::vector<auditRow> recentAudit(db::DB& d, int64_t limit, int64_t offset);
// The same rows handed to fn one at a time while the statement holds them,
// newest first: the texts are views valid only until fn returns.
struct auditGorunumu {
  int64_t Time = 0;
  std::string_view Action, Detail, IP, User;
};
void auditSatirlari(db::DB& d, int64_t limit, int64_t offset, const std::function<void(const auditGorunumu&)>& fn);
std::string_view AuditSeviyesi(std::string_view islem);

// The second-step page of a user: /2fa when enrolled, else /2fa-kurulum.
std::string secondStepPath(const auth::User& u);
void logLoginFailure(const std::string& adres);

// The five security headers every answer carries.
void securityHeaders(Yanit& w);
// The cross-origin check of unsafe methods; false after answering 403.
bool CrossOriginGecer(const Istek& r, Yanit& w);
// The client-address rule behind the proxy: X-Real-IP replaces the address
// of a request whose TCP peer is one of the proxies.
void realIP(Istek& r, const std::vector<std::string>& vekiller);
// An IP address in its canonical text (IPv4-mapped as IPv4); empty when the
// text is no address.
std::string KanonikIP(std::string_view metin);

// The checks of a WebSocket handshake the terminal's socket makes before it
// takes the connection over: the status and reason of a refusal, or nullopt.
// The Origin must be http:// or https:// followed by the request's Host.
struct wsRet {
  int kod = 400;
  std::string neden;
};
std::optional<wsRet> wsYukseltmeDenetle(const Istek& r);
// A text message of the terminal that is a resize: {"type":"resize","cols":c,
// "rows":r} with integers 1-65535; nullopt for anything to type instead.
struct termResizeMsg {
  std::string Type;
  uint16_t Cols = 0;
  uint16_t Rows = 0;
};
std::optional<termResizeMsg> boyutIletisi(std::string_view ileti);
// The shell's command: $SHELL (or /bin/bash) -l, our environment with
// TERM=xterm-256color and COLORTERM=truecolor last, our working folder.
metin::Komut terminalKabugu();

// Static files from the embedded table.
void StatikDosya(Yanit& w, Istek& r);
// Content with its modification time: Last-Modified, 304 for an unchanged
// If-Modified-Since, single byte ranges (If-Range by date).
void IcerikSun(Yanit& w, Istek& r, std::string_view veri, int64_t degisim, const std::string& tur);

}  // namespace web
