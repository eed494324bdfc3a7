#pragma once
// The panel's HTTP/1.1 server. Beast stays inside sunucu_http.cpp; callers see
// only the plain Istek/Yanit records of web/http.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/http.h"

namespace web {

// Time limits of a connection. Tests pass shorter ones.
struct Sinirlar {
  std::chrono::milliseconds baslik{std::chrono::seconds(10)};  // reading a request's header
  std::chrono::milliseconds istek{std::chrono::seconds(30)};   // reading a whole request
  std::chrono::milliseconds yazma{std::chrono::seconds(60)};   // writing a response
  std::chrono::milliseconds bosta{std::chrono::seconds(120)};  // idle keep-alive connection
  std::chrono::milliseconds uzun{std::chrono::hours(3)};       // read/write on long routes
  // A WebSocket peer that answers nothing (pings go out at half of it) for
  // this long counts as gone.
  std::chrono::milliseconds ws_olu{std::chrono::seconds(60)};
  // Open connections at most, in all and from one address. A new client
  // past the total takes the place of a connection still waiting for its
  // request's header (the busiest address's oldest), so a flood of idle
  // connections cannot shut the administrator out.
  size_t baglanti = 1024;
  size_t adres_baglanti = 64;
  // Peers the per-address cap does not count (a reverse proxy speaks for
  // every client), as canonical address texts.
  std::vector<std::string> adres_muaf;
};

// A request's header as a whole, request line included; more answers 431.
inline constexpr size_t kBaslikSiniri = 1 << 20;

// Body cap of a normal route: a larger request is refused before its body is read.
inline constexpr int64_t kGovdeSiniri = 32ll << 20;

// Body cap of a route that takes no more than a small form.
inline constexpr int64_t kKucukGovdeSiniri = 1ll << 20;

// Body cap of what anyone may send without signing in (the sign-in forms,
// paths of no route): a thousand such connections hold 64 MiB at most.
inline constexpr int64_t kAcikGovdeSiniri = 64ll << 10;

// What the server needs to know about a request once its header is read and
// before its body is: whether the route is long (deadlines moved to
// Sinirlar::uzun), how large its body may be, and whether the head alone
// already decides the answer (no session for a gated route).
struct RotaSiniri {
  bool uzun = false;
  int64_t govde_siniri = kGovdeSiniri;  // 0: the default cap (kGovdeSiniri)
  std::string asim_metni;               // 413 text; empty: the default one
  // The body may spill to an unnamed temporary file past the memory limit;
  // otherwise the cap never exceeds that limit.
  bool diske = false;
  // Set: sent as it is, the body unread, and the connection ends.
  std::shared_ptr<Yanit> cevap;
  // The head carried a good session: the connection no longer gives its
  // place to a newcomer while its body is read. Anyone else's body is read
  // as a connection that still may.
  bool oturumlu = false;
};

class Uygulama {
 public:
  virtual ~Uygulama() = default;
  // Called with the header only (body empty; Istek::govdeli tells whether
  // one follows).
  virtual RotaSiniri Sinir(const Istek& istek) = 0;
  // The whole chain: middleware, routes, handlers. Runs on a worker thread.
  virtual void Isle(Istek& istek, Yanit& yanit) = 0;
  // Decorates an answer the server makes itself (413, 400) with the headers
  // every answer carries.
  virtual void Sonlandir(Yanit& yanit) = 0;
};

class HTTPSunucu {
 public:
  HTTPSunucu(Uygulama& uygulama, Sinirlar sinirlar = {});
  ~HTTPSunucu();
  HTTPSunucu(const HTTPSunucu&) = delete;
  HTTPSunucu& operator=(const HTTPSunucu&) = delete;

  // Binds and listens on "host:port" (port 0 picks a free one). Throws
  // metin::Hata with the system's reason.
  void Dinle(const std::string& adres);
  int Port() const;
  // Serves until Durdur has finished. Returns when all connections ended or
  // the shutdown deadline passed; true when every request finished in time.
  bool Calistir();
  // Thread-safe, may be called from a signal watcher: closes the listener at
  // once and idle connections, lets requests in progress finish until the
  // deadline, then ends Calistir.
  void Durdur(std::chrono::milliseconds sure);

  struct Ic;

 private:
  std::unique_ptr<Ic> ic_;
};

}  // namespace web
