// The WordPress check: the site's installation from the agent, compared with
// the latest version and the plugin updates the public WordPress API reports.
#include <curl/curl.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <mutex>

#include "metin/json.h"
#include "metin/metin.h"
#include "web/http.h"
#include "web/saglik/saglik.h"

namespace web {

using metin::json;

namespace {

constexpr size_t kCevapSiniri = 4 << 20;  // an API answer larger than this is cut and fails to parse

// libcurl's global setup has to come before any handle is made. call_once lets threads that arrive
// together wait for a single initialisation.
void CurlHazirla() {
  static std::once_flag bir;
  std::call_once(bir, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListeSil {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Shared by both curl callbacks through their void pointer. baglam must be set before the transfer
// starts, since Ilerleme uses it without a null test.
struct Alici {
  std::string govde;
  const metin::Baglam* baglam = nullptr;
};

// Tests the limit before appending, so govde never exceeds 4,194,304 bytes: with 4,194,000 held, a
// chunk of 304 fits and one of 305 does not. Returning less than k makes libcurl stop with
// CURLE_WRITE_ERROR, which Cagir reports as an answer that is too large.
size_t Yaz(char* p, size_t boy, size_t n, void* u) {
  auto* a = static_cast<Alici*>(u);
  size_t k = boy * n;
  if (a->govde.size() + k > kCevapSiniri) return 0;
  a->govde.append(p, k);
  return k;
}

// A nonzero result aborts the transfer. libcurl also calls this while no data arrives, so a
// cancelled context ends a silent connection too.
int Ilerleme(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Alici*>(u)->baglam->Iptal_edildi() ? 1 : 0;
}

// One call of the API: the body, or the error text.
std::optional<std::string> Cagir(const metin::Baglam& b, const std::string& url, const std::string* form,
                                 std::string& govde) {
  CurlHazirla();
  std::unique_ptr<CURL, CurlSil> h(curl_easy_init());
  if (!h) return "istemci kurulamadı";
  auto kalan = b.Kalan();
  // Must come before CURLOPT_TIMEOUT_MS is set: libcurl takes a timeout of 0 as no limit at all.
  if (kalan.count() <= 0) return b.Iptal_edildi() ? "iptal edildi" : "zaman aşımı";
  Alici a;
  a.baglam = &b;
  char hata[CURL_ERROR_SIZE] = {0};
  CURL* e = h.get();
  std::unique_ptr<curl_slist, ListeSil> basliklar;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which does not work in a program with many
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hata);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Yaz);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);
  // Progress reports are off by default; without this line Ilerleme would not run and cancelling
  // would have no effect.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Ilerleme);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &a);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(kalan.count()));
  if (form) {
    basliklar.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, basliklar.get());
    // libcurl does not copy the body, so the form must stay alive until the transfer ends. The
    // size is given explicitly so that it is not measured as a C string.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, form->data());
  }
  CURLcode r = curl_easy_perform(e);
  // Only transfer failures count here. An HTTP error status still hands its body over, and the
  // callers judge it by parsing.
  if (r != CURLE_OK) {
    if (r == CURLE_OPERATION_TIMEDOUT) return "zaman aşımı";
    if (r == CURLE_ABORTED_BY_CALLBACK) return "iptal edildi";
    if (r == CURLE_WRITE_ERROR) return "yanıt çok büyük";
    return std::string(hata[0] ? hata : curl_easy_strerror(r));
  }
  govde = std::move(a.govde);
  return std::nullopt;
}

// Trailing slashes go because the callers append paths that start with one.
std::string Taban(const Server& s) {
  std::string t = s.WPAPI.empty() ? std::string(kWPAPI) : s.WPAPI;
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

}  // namespace

// The lock is held during the request, so callers arriving together wait for one answer and share
// it for six hours. A failed call or unusable answer leaves surum and zaman alone: the old
// version, or "" if none was ever read, is returned and the next call asks again.
std::string wpSonSurum(Server& s, const metin::Baglam& b) {
  auto& c = s.wpSon;
  std::lock_guard l(c.mu);
  int64_t simdi = c.Saat ? c.Saat() : int64_t(::time(nullptr));
  if (!c.surum.empty() && simdi - c.zaman < 6 * 3600) return c.surum;
  std::string govde;
  if (Cagir(b.Sinirla(std::chrono::seconds(10)), Taban(s) + "/core/version-check/1.7/", nullptr, govde))
    return c.surum;
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so falls
  // through to the cached version.
  auto j = json::parse(govde, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("offers");
    if (it != j.end() && it->is_array() && !it->empty() && (*it)[0].is_object()) {
      auto cur = (*it)[0].find("current");
      if (cur != (*it)[0].end() && cur->is_string() && !cur->get<std::string>().empty()) {
        c.surum = cur->get<std::string>();
        c.zaman = simdi;
      }
    }
  }
  return c.surum;
}

wpGuncelleme wpGuncellemeler(Server& s, const metin::Baglam& b, const std::vector<ajanproto::WPEklenti>& eklentiler) {
  wpGuncelleme g;
  std::map<std::string, std::string> kurulu;
  json ekler = json::object();
  for (auto& e : eklentiler) {
    ekler[e.Dosya] = json{{"Name", e.Ad}, {"Version", e.Surum}};
    kurulu[e.Dosya] = e.Surum;
  }
  json j = json::object();
  j["active"] = json::array();
  j["plugins"] = ekler;
  // Plugin names come from the site and may hold invalid UTF-8, on which dump would throw by
  // default; the replace handler substitutes those bytes.
  std::string eklenti_json = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string form = "all=true&locale=" + SorguKacis("[]") + "&plugins=" + SorguKacis(eklenti_json) +
                     "&translations=" + SorguKacis("[]");
  std::string govde;
  if (auto h = Cagir(b.Sinirla(std::chrono::seconds(15)), Taban(s) + "/plugins/update-check/1.1/", &form, govde)) {
    g.Hata = *h;
    return g;
  }
  auto c = json::parse(govde, nullptr, false);
  if (!c.is_object()) {
    g.Hata = "yanıt bir JSON nesnesi değil";
    return g;
  }
  auto p = c.find("plugins");
  if (p == c.end() || !p->is_object()) return g;  // an empty list: no updates
  std::map<std::string, std::string> yeni;
  for (auto& [dosya, v] : p->items()) {
    if (v.is_null()) continue;
    if (!v.is_object()) {
      g.Hata = "json: eklenti kaydı okunamadı";
      return g;
    }
    auto nv = v.find("new_version");
    if (nv == v.end() || nv->is_null()) continue;
    if (!nv->is_string()) {
      g.Hata = "json: new_version bir metin değil";
      return g;
    }
    yeni[dosya] = nv->get<std::string>();
  }
  for (auto& [dosya, surum] : yeni) {
    auto it = kurulu.find(dosya);
    // Any difference from the installed version counts, without ordering the two. Plugins that
    // were not sent and empty versions are dropped.
    if (it != kurulu.end() && !surum.empty() && surum != it->second) g.Yeni[dosya] = surum;
  }
  return g;
}

// Stops at the first part that is not a plain number: "6.4.2" gives 6, 4, 2, while "v6.5-beta1"
// gives only 6. Eighteen digits always fit in int64_t, so stoll cannot overflow.
std::vector<int64_t> surumParca(const std::string& surum) {
  std::vector<int64_t> l;
  for (auto& p : metin::Bol(surum, '.')) {
    size_t i = 0;
    while (i < p.size() && p[i] == 'v') ++i;
    std::string r = p.substr(i);
    if (r.empty() || r.size() > 18) break;
    bool sayi = true;
    for (char c : r)
      if (c < '0' || c > '9') sayi = false;
    if (!sayi) break;
    l.push_back(std::stoll(r));
  }
  return l;
}

saglikDenetim wpSonuc(const ajanproto::WPBilgi& wp, const std::string& son, const wpGuncelleme* guncel) {
  std::string durum = "ok";
  std::vector<std::string> parcalar;
  if (!son.empty() && son != wp.Surum) {
    auto a = surumParca(wp.Surum), b = surumParca(son);
    // A difference in the first two numbers is an error, a later one a warning: 6.4.2 against 6.5
    // gives "hata", 6.5.1 against 6.5.3 "uyari". Versions with fewer than two readable numbers
    // also give "uyari".
    durum = (a.size() >= 2 && b.size() >= 2 && (a[0] != b[0] || a[1] != b[1])) ? "hata" : "uyari";
    parcalar.push_back(fmt::format("WordPress {} (son sürüm {})", wp.Surum, son));
  }
  if (guncel) {
    // A failed plugin query is mentioned in the message but leaves the state as the core version
    // set it.
    if (guncel->Hata) {
      parcalar.push_back("eklentiler denetlenemedi");
    } else if (!guncel->Yeni.empty()) {
      std::vector<std::string> ogeler;
      for (auto& e : wp.Eklentiler)
        if (auto it = guncel->Yeni.find(e.Dosya); it != guncel->Yeni.end())
          ogeler.push_back(fmt::format("{} {} → {}", e.Ad, e.Surum, it->second));
      if (!ogeler.empty()) {
        // Three or more updates make an error; one or two only raise "ok" to a warning and never
        // lower an existing "hata".
        if (ogeler.size() >= 3) durum = "hata";
        else if (durum == "ok") durum = "uyari";
        parcalar.push_back(fmt::format("{} eklentinin güncellemesi var: {}", ogeler.size(),
                                       metin::Birlestir(ogeler, "; ")));
      }
    }
  }
  if (!parcalar.empty()) return {"wp", durum, metin::Birlestir(parcalar, ". ") + "."};
  return {"wp", "ok", fmt::format("WordPress {} ve {} eklenti güncel.", wp.Surum, wp.Eklentiler.size())};
}

saglikDenetim wpDenetim(Server& s, const metin::Baglam& b, const saglikOrtam& o, int64_t site,
                        const std::string& domain) {
  ajanproto::Request q;
  q.Komut = "wp_bilgi";
  q.SiteID = site;
  q.Domain = domain;
  auto c = s.Ajan.Call(q);
  if (c.hata || !c.yanit) return {"wp", "yok", "WordPress bilgisi okunamadı."};
  if (!c.yanit->WP) return {"wp", "yok", "Sitede WordPress yok."};
  const auto& wp = *c.yanit->WP;
  // Without plugins there is nothing to ask the API, and the null pointer makes wpSonuc skip that
  // part.
  if (wp.Eklentiler.empty()) return wpSonuc(wp, o.WPSon, nullptr);
  auto g = wpGuncellemeler(s, b, wp.Eklentiler);
  return wpSonuc(wp, o.WPSon, &g);
}

}  // namespace web
