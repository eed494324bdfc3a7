// Whether a name reaches this server over plain HTTP: a token file in the
// shared ACME webroot, fetched back through every name at once.
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "ajan/sertifika/sertifika.h"
#include "metin/fd.h"
#include "metin/hata.h"

namespace ajan {

namespace {

constexpr size_t kGovdeSiniri = 256;

// Several probe threads can get here at the same moment. call_once lets one of them run the global
// setup while the others wait, so no handle is made before curl is ready.
void CurlHazirla() {
  static std::once_flag bayrak;
  std::call_once(bayrak, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlSil {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Keeps the first 256 bytes; more than that ends the transfer, and what was
// read stays.
size_t GovdeYaz(char* p, size_t boyut, size_t adet, void* hedef) {
  auto* g = static_cast<std::string*>(hedef);
  size_t n = boyut * adet;
  // The body never grows past the limit, so this subtraction cannot wrap. With 250 bytes held and
  // 10 arriving, 6 are kept and 0 is returned, a short count that curl treats as a write error.
  size_t yer = kGovdeSiniri - g->size();
  g->append(p, std::min(n, yer));
  return n <= yer ? n : 0;
}

bool Cozulur(const std::string& ad) {
  addrinfo ipucu{};
  // An IPv4 or an IPv6 address is enough; the addresses themselves are dropped, since curl
  // resolves the name again.
  ipucu.ai_family = AF_UNSPEC;
  ipucu.ai_socktype = SOCK_STREAM;
  addrinfo* sonuc = nullptr;
  if (::getaddrinfo(ad.c_str(), nullptr, &ipucu, &sonuc) != 0) return false;
  ::freeaddrinfo(sonuc);
  return true;
}

// Removes the token file on every way out.
struct DosyaSilici {
  std::string yol;
  ~DosyaSilici() { ::unlink(yol.c_str()); }
};

}  // namespace

std::string probeToken() {
  unsigned char b[16];
  size_t n = 0;
  while (n < sizeof b) {
    ssize_t r = ::getrandom(b + n, sizeof b - n, 0);
    // A signal may interrupt the call, and a short read is continued from offset n, so the loop
    // ends with all 16 bytes filled.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw metin::Hata(std::string("getrandom: ") + std::strerror(errno));
    n += size_t(r);
  }
  static const char* h = "0123456789abcdef";
  std::string s = "nk-kontrol-";
  for (unsigned char c : b) {
    // High half first: byte 0x3f adds "3f", so 16 bytes give 32 digits.
    s += h[c >> 4];
    s += h[c & 15];
  }
  return s;
}

std::string probeAddress(const std::string& name, int port, const std::string& token) {
  std::string host = port == 80 ? name : name + ":" + std::to_string(port);
  return "http://" + host + "/.well-known/acme-challenge/" + token;
}

std::string probe(const ProbeIstemci& c, const std::string& name, int port, const std::string& token) {
  if (!Cozulur(name)) return kDNSYok;
  CurlHazirla();
  const std::string url = probeAddress(name, port, token);

  std::unique_ptr<CURL, CurlSil> h(curl_easy_init());
  if (!h) return kBaglanilamadi;
  std::string govde;
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  // A proxy from the environment would answer for the name; the name itself must.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // A redirect is not followed, so a 301 to HTTPS ends as kBaskaSunucu even when this server sent
  // it.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Probes run on several threads, and curl's signal-based timeouts are unsuited to that.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(c.sinir.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, GovdeYaz);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &govde);
  // The result code is not needed: the status and the body decide. A body cut off at 256 bytes
  // still has its status, and it cannot equal the shorter token.
  curl_easy_perform(e);
  long durum = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &durum);
  // No status line means nothing answered: refused, unreachable, too slow or garbled.
  if (durum == 0) return kBaglanilamadi;
  if (durum == 200 && govde == token) return "";
  return kBaskaSunucu;
}

Erisim checkReachable(const std::vector<std::string>& names, int port, const std::string& dizin) {
  Erisim r;
  try {
    mkdirAll(dizin, 0755);
  } catch (const std::exception& e) {
    r.hatalar.push_back(std::string("doğrulama klasörü oluşturulamadı: ") + e.what());
    return r;
  }
  std::string token;
  try {
    token = probeToken();
  } catch (const std::exception& e) {
    r.hatalar.push_back(std::string("doğrulama dosyası yazılamadı: ") + e.what());
    return r;
  }
  const std::string yol = dizin + "/" + token;
  // O_EXCL makes the open fail if the name already exists, so an existing file is never
  // overwritten.
  metin::Fd f(::open(yol.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!f) {
    r.hatalar.push_back("doğrulama dosyası yazılamadı: open " + yol + ": " + std::strerror(errno));
    return r;
  }
  // Created after the open succeeded, so a failed open removes nothing. It is destroyed on return,
  // when the probe threads have already been joined.
  DosyaSilici silici{yol};
  // The umask may have narrowed the mode given to open, so it is set again. The token is written
  // and closed before the first probe asks for it.
  if (::fchmod(f.get(), 0644) != 0 || ::write(f.get(), token.data(), token.size()) != ssize_t(token.size()) ||
      f.Kapat() != 0) {
    r.hatalar.push_back("doğrulama dosyası yazılamadı: write " + yol + ": " + std::strerror(errno));
    return r;
  }

  const ProbeIstemci istemci;
  // One slot per name, sized before the threads start: each thread writes its own slot, so no lock
  // is needed.
  std::vector<std::string> nedenler(names.size());
  {
    std::vector<std::jthread> isler;
    isler.reserve(names.size());
    for (size_t i = 0; i < names.size(); i++)
      isler.emplace_back([&, i] {
        // An exception leaving a thread's function would terminate the process, so it becomes a
        // reason for this name.
        try {
          nedenler[i] = probe(istemci, names[i], port, token);
        } catch (...) {
          nedenler[i] = kBaglanilamadi;
        }
      });
  }
  // The threads were joined at the end of the block above, so each slot is final; an empty one
  // means the name was reached.
  for (size_t i = 0; i < names.size(); i++) {
    if (nedenler[i].empty()) r.ulasan.push_back(names[i]);
    else r.hatalar.push_back(names[i] + ": " + nedenler[i]);
  }
  return r;
}

Erisim checkReachable(const Ajan& a, const std::vector<std::string>& names) {
  return checkReachable(names, a.HTTPPort, kAcmeChallenge);
}

}  // namespace ajan
