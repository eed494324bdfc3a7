// The single call, its envelope, and the zone and record reads and writes.
#include "cloudflare/istemci.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <libpsl.h>

#include <memory>
#include <mutex>

#include "metin/metin.h"

namespace cloudflare {

namespace {

constexpr const char* kBaglanamadi = "Cloudflare'e bağlanılamadı";

// libcurl would otherwise initialise itself in the first curl_easy_init, which isn't guaranteed to
// be thread-safe; call_once makes concurrent first requests wait.
void CurlHazirla() {
  static std::once_flag bir;
  std::call_once(bir, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Query escaping of form values: space as '+', unreserved bytes kept.
std::string SorguKacir(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') o += char(c);
    else if (c == ' ') o += '+';
    else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// One path segment: ids come from answers and forms and must not be able to
// reach another path of the API.
std::string YolKacir(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string o;
  for (unsigned char c : s) {
    // "a/b?c" becomes "a%2Fb%3Fc" and so stays one segment. A space becomes %20 here, because '+'
    // stands for a space only in a query.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') o += char(c);
    else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
  return o;
}

// Shared by both libcurl callbacks of one transfer. baglam must be set before the transfer starts,
// as Ilerleme follows it without a check.
struct Alici {
  std::string govde;
  bool kesildi = false;
  const metin::Baglam* baglam = nullptr;
};

size_t Yaz(char* p, size_t boy, size_t n, void* u) {
  auto* a = static_cast<Alici*>(u);
  size_t k = boy * n;
  // A reply of exactly kCevapSiniri bytes is still whole; only a byte more marks it as cut. The
  // body never grows past the limit, so the subtraction below can't wrap.
  if (a->govde.size() + k > kCevapSiniri) {
    a->govde.append(p, kCevapSiniri - a->govde.size());
    a->kesildi = true;
    return 0;  // ends the transfer; what was read is judged as cut
  }
  a->govde.append(p, k);
  return k;
}

// A non-zero return makes libcurl abort the transfer, so a cancelled context ends a running
// request. do_ then reports it like a failed connection.
int Ilerleme(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* a = static_cast<Alici*>(u);
  return a->baglam->Iptal_edildi() ? 1 : 0;
}

struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListeSil {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A reply that parsed but has the wrong shape. The JSON library's own words
// (English, with its internal codes) stay out of what a page shows.
constexpr const char* kBicimDisi = "Cloudflare cevabı beklenen biçimde değil";

// A JSON list read into records of T; null is an empty list.
template <class T, class F>
Hata ListeOku(const json& j, std::vector<T>& out, size_t en_cok, F oku) {
  out.clear();
  try {
    if (j.is_null()) return std::nullopt;
    if (!j.is_array()) return std::string("json: sonuç bir liste değil");
    for (auto& e : j) {
      // Entries past en_cok are left out without an error, so a caller that wants only the first
      // one passes 1.
      if (out.size() >= en_cok) break;
      out.push_back(oku(e));
    }
  } catch (const std::exception&) {
    // One bad entry voids the whole list, so callers never see half of it.
    out.clear();
    return std::string(kBicimDisi);
  }
  return std::nullopt;
}

// A null value leaves v at its default, while any other non-object throws. ListeOku and the
// callers that read a single object turn that exception into kBicimDisi.
template <class T>
void Oku(const json& j, const char* k, T& v) {
  if (!j.is_object()) {
    if (!j.is_null()) throw std::runtime_error("json: nesne bekleniyordu");
    return;
  }
  metin::Al(j, k, v);
}

}  // namespace

json RecordJSON(const Record& r) {
  json j = json::object();
  if (!r.ID.empty()) j["id"] = r.ID;
  j["type"] = r.Type;
  j["name"] = r.Name;
  j["content"] = r.Content;
  j["ttl"] = r.TTL;
  // Unset optional fields are left out rather than sent as null.
  if (r.Proxied) j["proxied"] = *r.Proxied;
  if (r.Priority) j["priority"] = *r.Priority;
  return j;
}

Record RecordOku(const json& j) {
  Record r;
  Oku(j, "id", r.ID);
  Oku(j, "type", r.Type);
  Oku(j, "name", r.Name);
  Oku(j, "content", r.Content);
  Oku(j, "ttl", r.TTL);
  // Any non-object other than null has already thrown in the calls above, so this only skips the
  // optional fields of a null record.
  if (j.is_object()) {
    metin::Al(j, "proxied", r.Proxied);
    metin::Al(j, "priority", r.Priority);
  }
  return r;
}

Zone ZoneOku(const json& j) {
  Zone z;
  Oku(j, "id", z.ID);
  Oku(j, "name", z.Name);
  Oku(j, "status", z.Status);
  Oku(j, "name_servers", z.NameServers);
  return z;
}

// Works on its own copy, so the caller's record stays as it was. A TTL of 0 becomes 1,
// Cloudflare's value for automatic. For A, AAAA and CNAME the proxy is switched off whatever the
// caller set; other types keep their value.
Record prep(Record r) {
  if (r.TTL == 0) r.TTL = 1;
  if (r.Type == "A" || r.Type == "AAAA" || r.Type == "CNAME") r.Proxied = false;
  if (r.Type == "TXT") r.Content = TXTContent(r.Content);
  return r;
}

std::string TXTContent(const std::string& v) {
  // A value holding a quote or backslash is taken as already written in quoted form and passed on
  // unchanged.
  if (v.find('"') != std::string::npos || v.find('\\') != std::string::npos) return v;
  if (v.empty()) return "\"\"";
  std::string o;
  // A DNS character string holds at most 255 bytes, so longer text is cut into quoted pieces: 300
  // bytes become one piece of 255 and one of 45, with a space between.
  for (size_t i = 0; i < v.size(); i += 255) {
    if (i) o += ' ';
    o += '"';
    o += v.substr(i, 255);
    o += '"';
  }
  return o;
}

bool TXTQuoted(const std::string& c) { return metin::BasliyorMu(metin::Kirp(c), "\""); }

// Undoes the quoting of TXTContent: once the outer quotes are off, each quote-space-quote between
// pieces is dropped, so "ab" "cd" reads as abcd. Text without the outer pair comes back trimmed
// only, and backslash escapes are not resolved.
std::string TXTValue(const std::string& c) {
  std::string t(metin::Kirp(c));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    t = t.substr(1, t.size() - 2);
    std::string o;
    for (size_t i = 0; i < t.size();) {
      if (t.compare(i, 3, "\" \"") == 0) {
        i += 3;
        continue;
      }
      o += t[i++];
    }
    return o;
  }
  return t;
}

Apex ApexOf(const std::string& ad) {
  // The suffix list is loaded once and kept for the life of the process; the list built into
  // libpsl serves when no newer one can be loaded.
  static const psl_ctx_t* psl = [] {
    const psl_ctx_t* p = psl_latest(nullptr);
    return p ? p : psl_builtin();
  }();
  Apex a;
  std::string kucuk = metin::Kucuk(ad);
  const char* r = (psl && !kucuk.empty()) ? psl_registrable_domain(psl, kucuk.c_str()) : nullptr;
  if (!r) {
    a.hata = "alan adının kayıt edilebilir kısmı bulunamadı: " + metin::Q(ad);
    return a;
  }
  // Lower-casing keeps the length, so the same tail of the original is taken.
  a.alan = ad.substr(size_t(r - kucuk.c_str()));
  return a;
}

Client Client::New(std::string token) {
  Client c;
  c.Token = std::move(token);
  return c;
}

// Every request of the client passes through here. The result is empty on success and otherwise a
// message ready to show; sonuc is written only on success. The envelope's success flag decides the
// outcome, while the HTTP status appears only in messages.
Hata Client::do_(const metin::Baglam& b, const std::string& yontem, const std::string& yol, const json* govde,
                 json* sonuc) const {
  std::string veri;
  if (govde) {
    try {
      // dump throws on text that isn't valid UTF-8, so such a request is refused before any
      // connection is made.
      veri = govde->dump();
    } catch (const std::exception&) {
      return std::string("istek yazılamadı: içinde UTF-8 olmayan bir metin var");
    }
  }
  CurlHazirla();
  std::unique_ptr<CURL, CurlSil> c(curl_easy_init());
  if (!c) return std::string("istek hazırlanamadı");
  // The shorter of the client's own limit and the time left in the context applies. Zero must be
  // turned away here, because libcurl reads a timeout of 0 as no limit at all.
  auto sure = std::min<std::chrono::milliseconds>(Sure, b.Kalan());
  if (sure.count() <= 0) return std::string(kBaglanamadi);

  std::string url = BaseURL + yol;
  std::string yetki = "Authorization: Bearer " + Token;
  std::unique_ptr<curl_slist, ListeSil> basliklar;
  {
    curl_slist* l = curl_slist_append(nullptr, yetki.c_str());
    if (l) {
      // On failure curl_slist_append returns null and leaves the old list intact, so l must not be
      // overwritten blindly or the first node would leak.
      curl_slist* l2 = curl_slist_append(l, "Content-Type: application/json");
      if (l2) l = l2;
    }
    basliklar.reset(l);
  }
  // The token's copy on the stack goes as soon as libcurl has its own.
  Alici al;
  al.baglam = &b;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, basliklar.get());
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  // A redirect is not followed; its body is judged like any other reply.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CAFile.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(sure.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Yaz);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &al);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Ilerleme);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &al);
  // Despite its name this enables the progress callback: with the default of 1 libcurl never calls
  // Ilerleme, and cancelling would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (yontem == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // Replaces only the method word; a body, where there is one, comes from the POSTFIELDS options
    // below.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, yontem.c_str());
  }
  if (govde) {
    // libcurl keeps the pointer and makes no copy, so veri has to live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, veri.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(veri.size()));
  }
  CURLcode sonuc_kodu = curl_easy_perform(h);
  long durum = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &durum);
  // A transfer stopped by Yaz at the size limit did get a reply, so it is reported as unreadable
  // with its HTTP code and not as a failed connection.
  bool cevap_var = sonuc_kodu == CURLE_OK || (sonuc_kodu == CURLE_WRITE_ERROR && al.kesildi);
  if (!cevap_var) return std::string(kBaglanamadi);

  auto okunamadi = [&] { return fmt::format("Cloudflare cevabı okunamadı (HTTP {})", durum); };
  if (al.kesildi) return okunamadi();
  json zarf;
  try {
    zarf = json::parse(al.govde);
  } catch (const std::exception&) {
    return okunamadi();
  }
  // A null envelope passes, but basari stays false, so it ends below as a refusal naming the HTTP
  // status.
  if (!zarf.is_object() && !zarf.is_null()) return okunamadi();
  bool basari = false;
  std::vector<std::pair<std::string, int64_t>> hatalar;
  try {
    if (zarf.is_object()) {
      metin::Al(zarf, "success", basari);
      // The error list is checked even when success is true, so a malformed one makes the whole
      // reply unreadable.
      if (auto it = zarf.find("errors"); it != zarf.end() && !it->is_null()) {
        if (!it->is_array()) return okunamadi();
        for (auto& e : *it) {
          std::string m;
          int64_t k = 0;
          if (e.is_object()) {
            metin::Al(e, "message", m);
            metin::Al(e, "code", k);
          } else if (!e.is_null()) {
            return okunamadi();
          }
          hatalar.emplace_back(std::move(m), k);
        }
      }
    }
  } catch (const std::exception&) {
    return okunamadi();
  }
  if (basari) {
    if (sonuc) {
      // A missing result becomes null, which ListeOku takes as an empty list.
      auto it = zarf.find("result");
      *sonuc = it == zarf.end() ? json() : *it;
    }
    return std::nullopt;
  }
  std::vector<std::string> parcalar;
  for (auto& [m, k] : hatalar) parcalar.push_back(fmt::format("{} ({})", m, k));
  // A refusal without listed errors still needs a text, so status 403 gives "HTTP 403".
  if (parcalar.empty()) parcalar.push_back(fmt::format("HTTP {}", durum));
  return "Cloudflare: " + metin::Birlestir(parcalar, "; ");
}

Hata Client::Verify(const metin::Baglam& b) const {
  json r;
  Hata h = do_(b, "GET", "/user/tokens/verify", nullptr, &r);
  std::string durum;
  if (!h) {
    try {
      Oku(r, "status", durum);
    } catch (const std::exception&) {
      h = std::string(kBicimDisi);
    }
  }
  // When the verify call fails, the token still passes if it can list zones. If that fails too,
  // the first error is returned, as it concerns the token itself. A readable status other than
  // "active" gets no second try.
  if (h) {
    json z;
    if (!do_(b, "GET", "/zones?per_page=1", nullptr, &z)) return std::nullopt;
    return h;
  }
  if (durum != "active") return fmt::format("Cloudflare anahtarı etkin değil ({})", durum);
  return std::nullopt;
}

Hata Client::zoneByName(const metin::Baglam& b, const std::string& ad, std::optional<Zone>& out) const {
  out.reset();
  json r;
  if (auto h = do_(b, "GET", "/zones?name=" + SorguKacir(ad), nullptr, &r)) return h;
  std::vector<Zone> l;
  if (auto h = ListeOku(r, l, 1, ZoneOku)) return h;
  // No match is not an error: the call succeeds and out stays empty.
  if (!l.empty()) out = std::move(l.front());
  return std::nullopt;
}

// Asks for the host and then for each parent until a zone is found: a.b.example.com,
// b.example.com, example.com. It stops at the registrable name, so a bare suffix is never asked
// for. Success with an empty out means that none of them is a zone.
Hata Client::FindZone(const metin::Baglam& b, const std::string& host, std::optional<Zone>& out) const {
  out.reset();
  Apex a = ApexOf(host);
  if (a.hata) return "alan adı çözümlenemedi: " + *a.hata;
  std::string aday = host;
  for (;;) {
    if (auto h = zoneByName(b, aday, out)) return h;
    if (out) return std::nullopt;
    // Tested after the lookup, so the registrable name itself is still asked for. a.alan is cut
    // from the host with its letter case kept, which lets this comparison match.
    if (aday == a.alan) return std::nullopt;
    size_t n = aday.find('.');
    if (n == std::string::npos) return std::nullopt;
    aday = aday.substr(n + 1);
  }
}

Hata Client::CreateZone(const metin::Baglam& b, const std::string& ad, Zone& out) const {
  Apex a = ApexOf(ad);
  if (a.hata) return a.hata;
  json r;
  if (auto h = do_(b, "GET", "/accounts", nullptr, &r)) return h;
  std::vector<std::string> hesaplar;
  // Only the first account is read, and the new zone is placed in it.
  if (auto h = ListeOku(r, hesaplar, 1, [](const json& e) {
        std::string id;
        Oku(e, "id", id);
        return id;
      }))
    return h;
  if (hesaplar.empty()) return std::string("Cloudflare hesabı bulunamadı (anahtarın hesap izni yok)");
  json govde = json::object();
  govde["account"] = json::object({{"id", hesaplar.front()}});
  govde["name"] = a.alan;
  govde["type"] = "full";
  json z;
  if (auto h = do_(b, "POST", "/zones", &govde, &z)) return h;
  try {
    out = ZoneOku(z);
  } catch (const std::exception&) {
    return std::string(kBicimDisi);
  }
  return std::nullopt;
}

Hata Client::Zones(const metin::Baglam& b, std::vector<Zone>& out) const {
  json r;
  out.clear();
  // One page is requested, and the limit given to ListeOku equals the page size.
  if (auto h = do_(b, "GET", "/zones?per_page=50&order=name", nullptr, &r)) return h;
  return ListeOku(r, out, 50, ZoneOku);
}

Hata Client::Records(const metin::Baglam& b, const std::string& zone, const std::string& tur, const std::string& ad,
                     std::vector<Record>& out) const {
  out.clear();
  std::string yol = "/zones/" + YolKacir(zone) + "/dns_records?name=" + SorguKacir(ad) + "&per_page=100";
  // An empty tur leaves the filter out, so records of every type under the name come back.
  if (!tur.empty()) yol += "&type=" + SorguKacir(tur);
  json r;
  if (auto h = do_(b, "GET", yol, nullptr, &r)) return h;
  return ListeOku(r, out, 100, RecordOku);
}

Hata Client::AllRecords(const metin::Baglam& b, const std::string& zone, std::vector<Record>& out) const {
  out.clear();
  json r;
  if (auto h = do_(b, "GET", "/zones/" + YolKacir(zone) + "/dns_records?per_page=100&order=name", nullptr, &r))
    return h;
  return ListeOku(r, out, 100, RecordOku);
}

Hata Client::CreateRecord(const metin::Baglam& b, const std::string& zone, const Record& r) const {
  Record p = prep(r);
  // With the id cleared, RecordJSON leaves the key out; the new record's id is not passed back to
  // the caller.
  p.ID.clear();
  json g = RecordJSON(p);
  return do_(b, "POST", "/zones/" + YolKacir(zone) + "/dns_records", &g, nullptr);
}

Hata Client::UpdateRecord(const metin::Baglam& b, const std::string& zone, const std::string& id,
                          const Record& r) const {
  Record p = prep(r);
  p.ID.clear();
  json g = RecordJSON(p);
  // PUT replaces the whole record, so r must carry all the fields to keep and not just the changed
  // ones. The id travels in the path only.
  return do_(b, "PUT", "/zones/" + YolKacir(zone) + "/dns_records/" + YolKacir(id), &g, nullptr);
}

Hata Client::DeleteRecord(const metin::Baglam& b, const std::string& zone, const std::string& id) const {
  return do_(b, "DELETE", "/zones/" + YolKacir(zone) + "/dns_records/" + YolKacir(id), nullptr, nullptr);
}

}  // namespace cloudflare
