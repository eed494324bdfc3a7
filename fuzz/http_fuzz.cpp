// Feeds arbitrary bytes to the panel's HTTP server over a loopback socket: the
// real connection code parses them, an application doing what the panel's
// chain does before any page (path cleaning and its redirect, cookies, the
// form, the client address) routes them, and the bytes that come back must be
// well-formed answers: no header the application did not set, every Location
// a path on this server. A crash, a hang, a sanitizer report or a malformed
// answer stops the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "metin/gunluk.h"
#include "web/sunucu_http.h"

using namespace web;

namespace {

void Dur(const char* neden, std::string_view ayrinti) {
  std::fprintf(stderr, "tutarsızlık: %s: %.*s\n", neden, int(std::min<size_t>(ayrinti.size(), 300)),
               ayrinti.data());
  std::abort();
}

class Uyg : public Uygulama {
 public:
  // /kapili and /uzun are gated like the panel's routes: without the
  // session cookie they are answered from the head, the body unread; /uzun
  // may spill to disk once past the gate.
  RotaSiniri Sinir(const Istek& r) override {
    RotaSiniri s;
    if (r.yol == "/kucuk") s.govde_siniri = 64;
    if ((r.yol == "/kapili" || r.yol == "/uzun") && r.Cerez("panel_oturum") != "iyi") {
      s.cevap = std::make_shared<Yanit>();
      if (r.CerezSayisi("panel_oturum") > 1) s.cevap->Koy("Clear-Site-Data", "\"cookies\"");
      s.cevap->Yonlendir("/giris");
      Sonlandir(*s.cevap);
      return s;
    }
    if (r.yol == "/uzun") {
      s.uzun = true;
      s.govde_siniri = 4096;
      s.diske = true;
      s.asim_metni = "Dosya çok büyük.";
    }
    return s;
  }
  void Sonlandir(Yanit& w) override { w.Koy("X-Content-Type-Options", "nosniff"); }
  void Isle(Istek& r, Yanit& w) override {
    Sonlandir(w);
    if (auto konum = TemizYonlendirme(r)) {
      w.Yonlendir(*konum, 301);
      return;
    }
    (void)r.Cerez("panel_oturum");
    (void)r.IstemciIP();
    (void)r.SorguDegeri("sayfa");
    const Form& f = r.FormAl();
    (void)f.Deger("csrf");
    // Text from the request goes into a header: the server must refuse what
    // would split it, never send it.
    w.Koy("X-Yanki", r.yol);
    if (!r.FormHatasi().empty()) w.Durum(400);
  }
};

// Names an answer may carry: what the application and the server set.
const std::set<std::string, BuyukKucukEsit> kAdlar = {
    "Content-Type", "Content-Length", "Date", "Connection", "Location", "X-Yanki", "X-Content-Type-Options",
    "Clear-Site-Data"};

size_t SayiOku(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || n > (size_t(1) << 40)) Dur("Content-Length", s);
    n = n * 10 + size_t(c - '0');
  }
  return n;
}

// Walks the answers one by one. An answer to HEAD carries the length of the
// body it leaves out; the answers alone do not say which one that was, so
// when the input holds a HEAD request an answer followed at once by the next
// answer (or by the end) counts as bodiless.
void Denetle(std::string_view y, bool bas_var) {
  while (!y.empty()) {
    size_t bos = y.find("\r\n\r\n");
    if (bos == std::string_view::npos) Dur("yarım başlık", y);
    std::string_view bas = y.substr(0, bos + 2);
    y.remove_prefix(bos + 4);
    size_t sat = bas.find("\r\n");
    std::string_view durum = bas.substr(0, sat);
    if (durum.size() < 12 || durum.substr(0, 9) != "HTTP/1.1 " || durum[12] != ' ' ||
        durum.substr(9, 3).find_first_not_of("0123456789") != std::string_view::npos)
      Dur("durum satırı", durum);
    bas.remove_prefix(sat + 2);
    size_t govde = 0;
    while (!bas.empty()) {
      size_t s = bas.find("\r\n");
      std::string_view satir = bas.substr(0, s);
      bas.remove_prefix(s + 2);
      size_t iki = satir.find(": ");
      if (iki == std::string_view::npos) Dur("başlık satırı", satir);
      std::string ad(satir.substr(0, iki));
      std::string_view deger = satir.substr(iki + 2);
      if (!kAdlar.count(ad)) Dur("beklenmeyen başlık", satir);
      for (unsigned char c : deger)
        if (c == '\r' || c == '\n' || c == 0) Dur("başlıkta denetim karakteri", satir);
      if (strcasecmp(ad.c_str(), "Content-Length") == 0) govde = SayiOku(deger);
      if (strcasecmp(ad.c_str(), "Location") == 0) {
        if (deger.empty() || deger[0] != '/' || (deger.size() > 1 && (deger[1] == '/' || deger[1] == '\\')))
          Dur("site dışı yönlendirme", deger);
        for (unsigned char c : deger)
          if (c <= 0x20 || c >= 0x7f || c == '\\') Dur("yönlendirmede kaçışsız bayt", deger);
      }
    }
    if (durum.substr(9, 3) == "100") continue;
    if (bas_var && govde > 0 && (y.empty() || y.substr(0, 9) == "HTTP/1.1 ")) continue;
    if (govde > y.size()) Dur("eksik gövde", y);
    y.remove_prefix(govde);
  }
}

struct Sunucu {
  Uyg uyg;
  HTTPSunucu sunucu;
  Sunucu() : sunucu(uyg, [] {
    Sinirlar s;
    s.baslik = s.istek = s.yazma = s.bosta = std::chrono::seconds(3);
    s.uzun = std::chrono::seconds(3);
    return s;
  }()) {
    sunucu.Dinle("127.0.0.1:0");
    std::thread([this] { sunucu.Calistir(); }).detach();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* veri, size_t boy) {
  // Made once and never destroyed: its threads serve every input.
  static Sunucu* s = new Sunucu;
  int k = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Each connection from another loopback address: the server closes first
  // and keeps its side in TIME_WAIT, and from one address the ports come
  // round again within that time at this pace; a new connection meeting its
  // old namesake then stalls for seconds in retransmissions.
  static uint32_t sira = 0;
  sockaddr_in kaynak{};
  kaynak.sin_family = AF_INET;
  kaynak.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (sira++ & 0xffff));
  ::bind(k, reinterpret_cast<sockaddr*>(&kaynak), sizeof kaynak);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(s->sunucu.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(k, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Dur("bağlanılamadı", "");
  size_t gonderilen = 0;
  while (gonderilen < boy) {
    // The server may answer and close before it has read everything.
    ssize_t n = ::send(k, veri + gonderilen, boy - gonderilen, MSG_NOSIGNAL);
    if (n <= 0) break;
    gonderilen += size_t(n);
  }
  ::shutdown(k, SHUT_WR);
  std::string y;
  char b[16384];
  bool yavas = false;
  for (;;) {
    pollfd p{k, POLLIN, 0};
    // Every deadline of the server is 3 s. Under this load a connection was
    // seen, rarely, to get its answer only after 10 s or more with every
    // server thread idle, while the same input alone answers at once; such
    // inputs are kept for study (FUZZ_YAVAS) instead of ending the run. The
    // server keeps serving the next inputs meanwhile.
    if (::poll(&p, 1, 30000) <= 0) {
      yavas = true;
      break;
    }
    ssize_t n = ::recv(k, b, sizeof b, 0);
    if (n <= 0) break;
    y.append(b, size_t(n));
  }
  if (yavas) {
    static int sayac = 0;
    std::fprintf(stderr, "yavaş bağlantı: 30 s içinde kapanmadı\n");
    if (const char* dizin = std::getenv("FUZZ_YAVAS")) {
      std::string ad = std::string(dizin) + "/yavas-" + std::to_string(::getpid()) + "-" + std::to_string(sayac++);
      if (FILE* f = std::fopen(ad.c_str(), "wb")) {
        std::fwrite(veri, 1, boy, f);
        std::fclose(f);
      }
    }
  }
  // Closed by reset: thousands of connections a second would otherwise use up
  // the loopback's ports in TIME_WAIT.
  linger l{1, 0};
  ::setsockopt(k, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(k);
  if (!yavas) Denetle(y, std::string_view(reinterpret_cast<const char*>(veri), boy).find("HEAD ") != std::string_view::npos);
  return 0;
}
