// The home-page check: one GET of the site's home page through this server's
// own web server, judged on its security headers and on its answer and speed;
// and the mail DNS check.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "metin/fd.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/posta/dns_kayit.h"
#include "web/saglik/saglik.h"

namespace web {

namespace {

constexpr const char* kAjanAdi = "NORVIKANT-Panel-Saglik/1.0";
// Counts the first request too, so at most four redirects are followed.
constexpr int kEnCokIstek = 5;

// libcurl's global setup must be done before handles are used, and call_once keeps concurrent
// checks from running it twice.
void CurlHazirla() {
  static std::once_flag bir;
  std::call_once(bir, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlSil {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListeSil {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request's state, shared with curl's callbacks.
struct Tur {
  // Points at the time-limited context in Getir, which outlives each transfer.
  const metin::Baglam* baglam = nullptr;
  std::chrono::steady_clock::time_point basla;
  std::chrono::steady_clock::time_point son;  // when the last answer's headers ended
  int64_t durum = 0;
  std::map<std::string, std::string> basliklar;
  bool govde = false;  // the body began: the transfer was ended on purpose
};

// Curl calls this once per header line, with a length and no terminating zero. Returning anything
// but k would abort the transfer.
size_t BaslikAl(char* p, size_t boy, size_t n, void* u) {
  auto* t = static_cast<Tur*>(u);
  size_t k = boy * n;
  std::string_view satir(p, k);
  if (metin::BasliyorMu(satir, "HTTP/")) {
    t->basliklar.clear();  // a new answer (after 1xx or on a redirect)
    return k;
  }
  std::string_view kirp = metin::Kirp(satir);
  if (kirp.empty()) {
    // The blank line ends a header block. A later block overwrites the time, so the final answer's
    // stands.
    t->son = std::chrono::steady_clock::now();
    return k;
  }
  auto iki = kirp.find(':');
  if (iki == std::string_view::npos) return k;
  // Names are lower-cased because Baslik lower-cases the name it looks up. The cap of 256 names
  // bounds what one answer can make this process store.
  std::string ad = metin::Kucuk(metin::Kirp(kirp.substr(0, iki)));
  // The first value counts, as a header lookup gives it.
  if (t->basliklar.size() < 256) t->basliklar.emplace(ad, std::string(metin::Kirp(kirp.substr(iki + 1))));
  return k;
}

// Returning 0 for a chunk makes curl stop with CURLE_WRITE_ERROR. The flag lets Getir tell this
// wanted stop from a real failure; an answer without a body never gets here and ends with
// CURLE_OK.
size_t GovdeAl(char*, size_t, size_t, void* u) {
  static_cast<Tur*>(u)->govde = true;
  return 0;  // the body is not read
}

// A nonzero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, so a cancelled context also
// ends a transfer that is still waiting for its answer.
int Ilerleme(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Tur*>(u)->baglam->Iptal_edildi() ? 1 : 0;
}

struct Adres {
  std::string sema, host;
  int64_t port = 0;
};
// Splits an address into the parts Getir compares, scheme and host in lower case. Text that curl
// cannot parse as a full URL gives no value. Each string curl hands out is copied and then
// released with curl_free.
std::optional<Adres> AdresCoz(const std::string& url) {
  std::unique_ptr<CURLU, UrlSil> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Adres a;
  char* p = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &p, 0) != CURLUE_OK) return std::nullopt;
  a.sema = metin::Kucuk(p);
  curl_free(p);
  if (curl_url_get(u.get(), CURLUPART_HOST, &p, 0) != CURLUE_OK) return std::nullopt;
  a.host = metin::Kucuk(p);
  curl_free(p);
  // The flag fills in the scheme's default when the URL names no port, so an https address without
  // one yields 443 and can be compared as a number.
  if (curl_url_get(u.get(), CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  a.port = std::atoll(p);
  curl_free(p);
  return a;
}

// Other 3xx codes, such as 304, count as final answers.
bool Yonlendirme(int64_t d) { return d == 301 || d == 302 || d == 303 || d == 307 || d == 308; }

}  // namespace

// A missing header and an empty one both come back as empty text, so the checks treat them alike.
std::string yoklamaCevap::Baslik(const std::string& ad) const {
  auto it = Basliklar.find(metin::Kucuk(ad));
  return it == Basliklar.end() ? std::string() : it->second;
}

// Each turn of the loop makes one request with a fresh handle. It ends with an error in Hata, or
// with the last answer when that is no redirect, leads elsewhere or uses up the request count.
// Adresler collects the addresses tried, in order.
yoklamaCevap saglikIstemci::Getir(const metin::Baglam& b, const std::string& ilk) const {
  CurlHazirla();
  yoklamaCevap c;
  // One limit covers the whole chain of requests, not each of them.
  metin::Baglam bb = b.Sinirla(Sinir);
  auto basla = std::chrono::steady_clock::now();
  std::string adres = ilk;
  int64_t http = HTTPPort ? HTTPPort : 80, https = HTTPSPort ? HTTPSPort : 443;
  for (int istek = 1;; ++istek) {
    auto a = AdresCoz(adres);
    if (!a || (a->sema != "http" && a->sema != "https")) {
      c.Hata = yoklamaHata{"geçersiz adres: " + adres, false};
      return c;
    }
    c.Adresler.push_back(adres);
    std::unique_ptr<CURL, CurlSil> h(curl_easy_init());
    if (!h) {
      c.Hata = yoklamaHata{"istemci kurulamadı", false};
      return c;
    }
    Tur t;
    t.baglam = &bb;
    char hata[CURL_ERROR_SIZE] = {0};
    CURL* e = h.get();
    curl_easy_setopt(e, CURLOPT_URL, adres.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The loop follows redirects itself, because each target's host and port must be checked
    // first.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy also overrides proxy settings from the environment, which would otherwise
    // take the request off this server.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, kAjanAdi);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hata);
    // Whatever the name resolves to, the site is fetched from this server
    // (or from where the dial seam says).
    std::string yonlendir = "::127.0.0.1:";
    // The entry reads host:port:connect-host:connect-port. Empty leading fields match every
    // request and an empty last one keeps the URL's port. Only the connection is redirected: the
    // Host header and the TLS name still come from the URL.
    if (Dial) {
      std::string hata_;
      std::string hedef = Dial("tcp", a->host + ":" + std::to_string(a->port), hata_);
      auto iki = hedef.rfind(':');
      if (hedef.empty() || iki == std::string::npos) {
        c.Hata = yoklamaHata{hata_.empty() ? "bağlanılamadı" : hata_, false};
        return c;
      }
      yonlendir = "::" + hedef;
    }
    std::unique_ptr<curl_slist, ListeSil> yon(curl_slist_append(nullptr, yonlendir.c_str()));
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, yon.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, BaslikAl);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, GovdeAl);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Curl calls the progress function only when this is turned off, and cancelling depends on it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Ilerleme);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    auto kalan = bb.Kalan();
    // Must come before the timeout is set: curl reads 0 as no limit at all.
    if (kalan.count() <= 0) {
      c.Hata = yoklamaHata{bb.Iptal_edildi() ? "iptal edildi" : "zaman aşımı", !bb.Iptal_edildi()};
      return c;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(kalan.count()));
    // Marks that no header block has ended yet; BaslikAl replaces it.
    t.son = std::chrono::steady_clock::time_point::min();
    CURLcode r = curl_easy_perform(e);
    // An answer whose header block never ended counts until now.
    if (t.son == std::chrono::steady_clock::time_point::min()) t.son = std::chrono::steady_clock::now();
    long durum = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &durum);
    // A write error counts as success only if GovdeAl caused it. A status of 0 means that no HTTP
    // answer came, whatever the result code says.
    bool tamam = r == CURLE_OK || (r == CURLE_WRITE_ERROR && t.govde);
    if (!tamam || durum == 0) {
      std::string m = hata[0] ? hata : curl_easy_strerror(r);
      bool zaman = r == CURLE_OPERATION_TIMEDOUT;
      if (r == CURLE_ABORTED_BY_CALLBACK) m = "iptal edildi";
      c.Hata = yoklamaHata{m, zaman};
      return c;
    }
    c.Durum = durum;
    c.Basliklar = std::move(t.basliklar);
    c.Sema = a->sema;
    // Measured from before the first request, so redirects add up: 300 ms for a redirect and 600
    // ms for the page give 900. The body is not included.
    c.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.son - basla).count();
    if (!Yonlendirme(durum) || istek >= kEnCokIstek) return c;
    char* yeni = nullptr;
    // Curl resolves a relative Location against the current URL here, and gives null when the
    // answer has none.
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &yeni) != CURLE_OK || !yeni) return c;
    auto y = AdresCoz(yeni);
    if (!y) return c;
    // Only the domain itself and its www name are followed, each on the port this server uses for
    // that scheme.
    bool ad = y->host == metin::Kucuk(Domain) || y->host == "www." + metin::Kucuk(Domain);
    bool port = (y->sema == "http" && y->port == http) || (y->sema == "https" && y->port == https);
    if (!ad || !port) return c;  // judged on the redirect itself
    // Copies the text, which belongs to the handle and is gone once this turn ends.
    adres = yeni;
  }
}

// Keeps only the innermost cause, the part after the last colon and space: "a: b: refused" becomes
// "refused". A timeout has its own text whatever the message says.
std::string kisaHata(const yoklamaHata& h) {
  if (h.ZamanAsimi) return "zaman aşımı";
  auto i = h.Metin.rfind(": ");
  return i == std::string::npos ? h.Metin : h.Metin.substr(i + 2);
}

std::string anaSayfaAdresi(const std::string& domain, bool https, const saglikOrtam& o) {
  if (https)
    return (o.HTTPSPort == 443 || o.HTTPSPort == 0) ? "https://" + domain + "/"
                                                    : fmt::format("https://{}:{}/", domain, o.HTTPSPort);
  return (o.HTTPPort == 80 || o.HTTPPort == 0) ? "http://" + domain + "/"
                                               : fmt::format("http://{}:{}/", domain, o.HTTPPort);
}

// Nothing missing is ok. When the panel adds the headers itself, a gap is at most a warning;
// otherwise three or more make an error. HSTS is asked for only over https, so over http all three
// others must be missing for that.
saglikDenetim baslikDenetim(const yoklamaCevap& c, bool panel_basliklari) {
  std::vector<std::string> eksik;
  if (metin::Kucuk(metin::Kirp(c.Baslik("X-Content-Type-Options"))) != "nosniff")
    eksik.push_back("X-Content-Type-Options");
  // A frame-ancestors rule in the content policy does the same job, so either one is enough.
  if (c.Baslik("X-Frame-Options").empty() &&
      c.Baslik("Content-Security-Policy").find("frame-ancestors") == std::string::npos)
    eksik.push_back("X-Frame-Options");
  if (c.Baslik("Referrer-Policy").empty()) eksik.push_back("Referrer-Policy");
  if (c.Sema == "https" && c.Baslik("Strict-Transport-Security").empty()) eksik.push_back("HSTS");
  if (eksik.empty()) return {"baslik", "ok", "Tarayıcı güvenlik başlıkları tam."};
  std::string l = metin::Birlestir(eksik, ", ");
  if (panel_basliklari)
    return {"baslik", "uyari",
            "Eksik: " + l + " (panel başlıkları ekliyor; site uygulaması bazılarını eziyor olabilir)."};
  return {"baslik", eksik.size() >= 3 ? "hata" : "uyari", "Eksik: " + l + "."};
}

// The status is judged before the time, so a fast 404 is still a warning. For the rest, 800 ms is
// ok, 801 to 2000 a warning and 2001 an error; a redirect that was not followed is judged on time
// alone.
saglikDenetim hizDenetim(int64_t durum, int64_t ms) {
  if (durum >= 500) return {"hiz", "hata", fmt::format("Ana sayfa {} hatası veriyor.", durum)};
  if (durum >= 400) return {"hiz", "uyari", fmt::format("Ana sayfa {} döndürüyor ({} ms).", durum, ms)};
  if (ms > 2000) return {"hiz", "hata", fmt::format("Ana sayfa çok yavaş: {:.1f} saniye.", double(ms) / 1000.0)};
  if (ms <= 800) return {"hiz", "ok", fmt::format("Ana sayfa {} ms'de yanıt veriyor.", ms)};
  return {"hiz", "uyari", fmt::format("Ana sayfa yavaş: {} ms (800 ms altı önerilir).", ms)};
}

// Both results come from a single fetch. When it fails, the headers cannot be judged and get
// "yok", so the failure is reported once, under speed.
std::pair<saglikDenetim, saglikDenetim> anaSayfaDenetim(Server& s, const metin::Baglam& b, const std::string& domain,
                                                        bool https, bool panel_basliklari, const saglikOrtam& o) {
  saglikIstemci i;
  i.Domain = domain;
  i.HTTPPort = o.HTTPPort;
  i.HTTPSPort = o.HTTPSPort;
  if (s.SaglikDial) i.Dial = s.SaglikDial;
  auto c = i.Getir(b, anaSayfaAdresi(domain, https, o));
  if (c.Hata)
    return {{"baslik", "yok", "Ana sayfa açılamadı."}, {"hiz", "hata", "Ana sayfa açılamadı: " + kisaHata(*c.Hata)}};
  return {baslikDenetim(c, panel_basliklari), hizDenetim(c.Durum, c.Ms)};
}

saglikDenetim postaDenetim(Server& s, const metin::Baglam& b, const std::string& domain, const saglikOrtam& o) {
  if (!o.Posta.count(domain) || s.Posta.Sunucu.empty())
    return {"posta", "yok", "Bu sitenin e-postası bu sunucuda değil."};
  metin::Baglam bb = b.Sinirla(std::chrono::seconds(8));
  std::string dkim;
  // Without a key for the domain dkim stays empty, and the expected records are built from that.
  if (o.DKIM)
    if (auto it = o.DKIM->find(domain); it != o.DKIM->end()) dkim = it->second;
  dnsLookup& kaynak = s.DNS ? *s.DNS : static_cast<dnsLookup&>(disCozucu());
  std::vector<std::string> adlar;
  // Taken by reference because the outcome of denetle is read back from the record's own Durum.
  for (auto& k : beklenenKayitlar(s.Posta.Sunucu, dkim)) {
    denetle(bb, kaynak, domain, s.Posta.Sunucu, k);
    if (k.Durum == "ok") continue;
    // SPF, DMARC and DKIM are all published as TXT records, so value and name tell them apart; the
    // type is enough for the rest.
    if (metin::BasliyorMu(k.Deger, "v=spf1")) adlar.push_back("SPF");
    else if (metin::BasliyorMu(k.Ad, "_dmarc")) adlar.push_back("DMARC");
    else if (k.Ad.find("_domainkey") != std::string::npos) adlar.push_back("DKIM");
    else adlar.push_back(k.Tur);
  }
  if (adlar.empty()) return {"posta", "ok", "MX, SPF, DKIM ve DMARC doğru."};
  // A bad MX is an error even alone, and so are any two bad records. A single other one is a
  // warning.
  bool mx = std::find(adlar.begin(), adlar.end(), "MX") != adlar.end();
  if (mx || adlar.size() >= 2)
    return {"posta", "hata", "Eksik veya yanlış: " + metin::Birlestir(adlar, ", ") + ". Postalar spama düşebilir."};
  return {"posta", "uyari", "Eksik veya yanlış: " + adlar.front() + "."};
}

}  // namespace web
