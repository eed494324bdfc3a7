// Feeds arbitrary bytes to the agent's connection code over a socket pair: the
// real request reader, the real dispatcher (table lookup, operation lock,
// failure answers) and the real answer writer. Every command's handler is
// replaced by one that checks the request's names and echoes its text, so
// nothing on this machine is ever changed. The connection must end with at
// most one answer, and the process must survive every input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/dispatch.h"
#include "ajan/sunucu.h"
#include "ajanproto/kurallar.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace {

void Dur(const char* neden) {
  std::fprintf(stderr, "tutarsızlık: %s\n", neden);
  std::abort();
}

ajan::Ajan* Hazirla() {
  auto* a = new ajan::Ajan(80, 443);
  a->calistirici = [](const metin::Komut&) {
    metin::KomutSonucu s;
    s.baslama_hatasi = "sınamada program çalıştırılmaz";
    return s;
  };
  for (const auto& satir : ajan::KomutTablosu()) {
    a->isleyiciKoy(std::string(satir.ad), [](ajan::Ajan&, const ajan::Request& r, ajan::Response& c) {
      if (!r.Domain.empty() && !ajanproto::ValidDomain(r.Domain))
        throw metin::Hata("geçersiz alan adı: " + metin::Q(r.Domain));
      if (!r.Yol.empty() && !ajanproto::CleanPath(r.Yol)) throw metin::Hata("geçersiz yol: " + metin::Q(r.Yol));
      c.Icerik = r.Icerik;
      c.Mesaj = r.Ad;
      c.Gecici = r.Gecici;
    });
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* veri, size_t boy) {
  static ajan::Ajan* a = Hazirla();
  int ciftler[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ciftler) != 0) Dur("socketpair");
  // The connection is served on a thread of its own, as the daemon does;
  // this side writes the request, then reads until the agent closes.
  std::thread t(ajan::handle, std::ref(*a), ciftler[1], ::getuid());
  size_t gonderilen = 0;
  while (gonderilen < boy) {
    ssize_t n = ::send(ciftler[0], veri + gonderilen, boy - gonderilen, MSG_NOSIGNAL);
    if (n <= 0) break;
    gonderilen += size_t(n);
  }
  ::shutdown(ciftler[0], SHUT_WR);
  std::string y;
  char b[16384];
  for (;;) {
    ssize_t n = ::recv(ciftler[0], b, sizeof b, 0);
    if (n <= 0) break;
    y.append(b, size_t(n));
  }
  t.join();
  ::close(ciftler[0]);
  // One JSON answer at most, ending in a line feed.
  if (!y.empty() && (y.back() != '\n' || y.find('\n') != y.size() - 1)) Dur("cevap tek satır değil");
  return 0;
}
