// Talking to the release server: where it is, the bounded download every
// update request goes through, and the signed release check.
#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <regex>

#include "ajan/guncelleme/guncelleme.h"
#include "ajan/ortak.h"
#include "metin/hata.h"
#include "surum/surum.h"

namespace ajan::guncelleme {

namespace {

// The once_flag keeps the global libcurl setup to a single run even when several threads start a
// request together.
void CurlHazirla() {
  static std::once_flag bayrak;
  std::call_once(bayrak, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Aktarim {
  CURL* e = nullptr;
  int64_t sinir = 0;
  int64_t alinan = 0;
  long durum = 0;        // set when the first body bytes arrive with another status
  bool buyuk = false;
  std::exception_ptr yazma_hatasi;
  const Yazici* yaz = nullptr;
};

// A return value other than n makes libcurl abort the transfer with a write error that says
// nothing of the cause. The cause is therefore left in Aktarim first, where sinirliIndir looks for
// it after the transfer.
size_t GovdeYaz(char* veri, size_t boyut, size_t adet, void* p) {
  auto* a = static_cast<Aktarim*>(p);
  size_t n = boyut * adet;
  if (a->alinan == 0) {
    long kod = 0;
    curl_easy_getinfo(a->e, CURLINFO_RESPONSE_CODE, &kod);
    // A body that is not the answer asked for is not read at all.
    if (kod != 200) {
      a->durum = kod;
      return 0;
    }
  }
  // The room left is computed by subtraction, so the test cannot overflow. With a limit of 1024
  // and 1000 bytes taken, a piece of 24 passes and one of 25 ends the transfer before yaz sees it.
  if (static_cast<int64_t>(n) > a->sinir - a->alinan) {
    a->buyuk = true;
    return 0;
  }
  // An exception must not unwind through libcurl's C frames, so it is parked here and rethrown by
  // sinirliIndir.
  try {
    (*a->yaz)(veri, n);
  } catch (...) {
    a->yazma_hatasi = std::current_exception();
    return 0;
  }
  a->alinan += static_cast<int64_t>(n);
  return n;
}

}  // namespace

std::string UserAgent() { return std::string("NORVIKANT-Panel/") + surum::ProgramSurumu(); }

// The first acceptable line wins, and a refused one does not end the search. Plain http is
// accepted only for the loopback host and only with a port; no form may carry a path. Quotes are
// stripped before slashes, so a slash just inside the closing quote goes too.
std::string guncellemeAdresi(const std::string& dosya) {
  static const std::regex https(R"(^https://[a-z0-9.-]+(:[0-9]+)?$)");
  static const std::regex yerel(R"(^http://(127\.0\.0\.1|localhost):[0-9]+$)");
  static constexpr std::string_view onek = "GUNCELLEME_ADRESI=";
  std::string icerik;
  DosyaOku(dosya, icerik);  // a missing file reads as empty
  std::string_view kalan = icerik;
  while (!kalan.empty()) {
    size_t n = kalan.find('\n');
    std::string_view satir = kalan.substr(0, n);
    // The last line may lack a newline. Without the npos case, n + 1 would wrap to 0 and the loop
    // would read that line forever.
    kalan = n == std::string_view::npos ? std::string_view{} : kalan.substr(n + 1);
    if (satir.substr(0, onek.size()) != onek) continue;
    std::string_view d = satir.substr(onek.size());
    while (!d.empty() && (d.front() == '\'' || d.front() == '"')) d.remove_prefix(1);
    while (!d.empty() && (d.back() == '\'' || d.back() == '"')) d.remove_suffix(1);
    while (!d.empty() && d.back() == '/') d.remove_suffix(1);
    std::string deger(d);
    if (std::regex_match(deger, https) || std::regex_match(deger, yerel)) return deger;
  }
  return surum::YayinAdresi();
}

void sinirliIndir(Son son, std::chrono::milliseconds istemci_siniri, const std::string& adres, int64_t sinir,
                  const Yazici& yaz) {
  using namespace std::chrono;
  // The shorter of the two limits applies. A passed deadline must be refused here, because libcurl
  // takes a timeout of 0 as no timeout.
  auto kalan = duration_cast<milliseconds>(son - steady_clock::now());
  if (istemci_siniri.count() > 0 && istemci_siniri < kalan) kalan = istemci_siniri;
  if (kalan.count() <= 0) throw metin::Hata(adres + ": süre doldu");

  CurlHazirla();
  std::unique_ptr<CURL, CurlSil> h(curl_easy_init());
  if (!h) throw metin::Hata(adres + ": HTTP istemcisi kurulamadı");
  CURL* e = h.get();
  Aktarim a;
  a.e = e;
  a.sinir = sinir;
  a.yaz = &yaz;
  std::string ua = UserAgent();
  char hata[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, adres.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, ua.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A release server on this machine is reached directly even when the environment names a proxy.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(kalan.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hata);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, GovdeYaz);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);
  CURLcode rc = curl_easy_perform(e);
  // The reasons left by GovdeYaz come before rc, which would only report a write error. An error
  // answer without a body never reaches GovdeYaz, so its status is read from the handle: an empty
  // 404 ends with rc OK and still throws.
  if (a.yazma_hatasi) std::rethrow_exception(a.yazma_hatasi);
  if (a.buyuk) throw metin::Hata(adres + " beklenenden büyük");
  long kod = a.durum;
  if (kod == 0 && rc == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &kod);
  if (kod != 0 && kod != 200) throw metin::Hata(adres + ": HTTP " + std::to_string(kod));
  if (rc != CURLE_OK) throw metin::Hata(adres + ": " + (hata[0] ? std::string(hata) : curl_easy_strerror(rc)));
}

// Both downloads share the deadline `son` and get at most 15 seconds each. Their errors are
// replaced by a message naming the server, while whatever surum::coz throws passes through
// unchanged.
surum::Yayin sonYayin(Son son) {
  using namespace std::chrono_literals;
  std::string taban = guncellemeAdresi();
  auto bellege = [&](const std::string& yol, int64_t sinir) {
    std::string govde;
    sinirliIndir(son, 15s, taban + yol, sinir, [&](const char* v, size_t n) { govde.append(v, n); });
    return govde;
  };
  std::string manifest, imza;
  try {
    manifest = bellege("/son.json", kManifestSiniri);
  } catch (const std::exception&) {
    throw metin::Hata("sürüm bilgisi alınamadı (" + taban + ")");
  }
  try {
    imza = bellege("/son.json.imza", kImzaSiniri);
  } catch (const std::exception&) {
    throw metin::Hata("sürüm imzası alınamadı (" + taban + ")");
  }
  return surum::coz(manifest, imza, surum::YayinAnahtari());
}

}  // namespace ajan::guncelleme
