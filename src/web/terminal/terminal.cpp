// The browser terminal: a login shell of the panel's own user on a pseudo
// terminal, joined to a WebSocket by two pumps. The only place the panel runs
// a program itself rather than through the agent.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "metin/gunluk.h"
#include "metin/json.h"
#include "metin/surec.h"
#include "web/server.h"
#include "web/websoket.h"

extern char** environ;

namespace web {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr const char* kTerminalCSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// Whether the comma-separated header value holds the token (any case).
bool JetonVar(std::string_view deger, std::string_view jeton) {
  while (!deger.empty()) {
    size_t v = deger.find(',');
    std::string_view p = deger.substr(0, v);
    while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == ' ' || p.back() == '\t')) p.remove_suffix(1);
    if (p.size() == jeton.size() &&
        std::equal(p.begin(), p.end(), jeton.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
    if (v == std::string_view::npos) break;
    deger.remove_prefix(v + 1);
  }
  return false;
}

// A Sec-WebSocket-Key: base64 of 16 bytes, so 24 characters ending in "==".
bool AnahtarGecerli(std::string_view k) {
  if (k.size() != 24 || k.substr(22) != "==") return false;
  for (size_t i = 0; i < 22; ++i) {
    char c = k[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

}  // namespace

std::optional<wsRet> wsYukseltmeDenetle(const Istek& r) {
  if (r.yontem != "GET") return wsRet{405, "websocket: the handshake's method is not GET"};
  auto hepsi = [&](std::string_view ad) {
    std::string out;
    auto [a, b] = r.basliklar.equal_range(std::string(ad));
    for (auto it = a; it != b; ++it) out += (out.empty() ? "" : ",") + it->second;
    return out;
  };
  if (!JetonVar(hepsi("Connection"), "upgrade"))
    return wsRet{400, "websocket: the client is not using the websocket protocol: no 'upgrade' token in 'Connection'"};
  if (!JetonVar(hepsi("Upgrade"), "websocket"))
    return wsRet{400, "websocket: the client is not using the websocket protocol: no 'websocket' token in 'Upgrade'"};
  if (r.Baslik("Sec-WebSocket-Version") != "13") return wsRet{400, "websocket: unsupported version: 13 is required"};
  std::string host = r.Baslik("Host");
  std::string origin = r.Baslik("Origin");
  if (!r.BaslikVar("Origin") || host.empty() || (origin != "http://" + host && origin != "https://" + host))
    return wsRet{403, "websocket: request origin not allowed"};
  if (!AnahtarGecerli(r.Baslik("Sec-WebSocket-Key")))
    return wsRet{400, "websocket: 'Sec-WebSocket-Key' is missing or not valid"};
  return std::nullopt;
}

std::optional<termResizeMsg> boyutIletisi(std::string_view ileti) {
  // Only short objects are looked at: a resize is a few dozen bytes, and
  // nothing a user types gets parsed at length.
  size_t i = ileti.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || ileti[i] != '{' || ileti.size() > 256) return std::nullopt;
  auto j = metin::json::parse(ileti.begin(), ileti.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto tur = j.find("type");
  auto c = j.find("cols");
  auto r = j.find("rows");
  if (tur == j.end() || c == j.end() || r == j.end()) return std::nullopt;
  if (!tur->is_string() || *tur != "resize") return std::nullopt;
  auto sayi = [](const metin::json& v) -> int64_t {
    if (!v.is_number_integer()) return 0;
    int64_t n = v.is_number_unsigned() ? (v.get<uint64_t>() > 65535 ? 0 : int64_t(v.get<uint64_t>())) : v.get<int64_t>();
    return n >= 1 && n <= 65535 ? n : 0;
  };
  int64_t cols = sayi(*c), rows = sayi(*r);
  if (!cols || !rows) return std::nullopt;
  return termResizeMsg{"resize", uint16_t(cols), uint16_t(rows)};
}

metin::Komut terminalKabugu() {
  metin::Komut k;
  const char* sh = std::getenv("SHELL");
  k.argv = {(sh && *sh) ? sh : "/bin/bash", "-l"};
  // The two names are left out earlier on: many programs read the first of
  // two equal names, and these must win.
  std::vector<std::string> ortam;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (v.rfind("TERM=", 0) == 0 || v.rfind("COLORTERM=", 0) == 0) continue;
    ortam.emplace_back(v);
  }
  ortam.push_back("TERM=xterm-256color");
  ortam.push_back("COLORTERM=truecolor");
  k.ortam = std::move(ortam);
  return k;
}

namespace {

// A wait for the pseudo-terminal through an epoll set of its own, armed once
// per wait. Watched by the I/O threads' epoll directly, the terminal woke one
// of them for every few KiB the kernel handed over, also while the output
// pump was already reading them (a large output: a thread woken and put back
// to sleep per 4 KiB, taking processor time from the very program writing
// it). Here the watch fires once and stays off until the next wait.
class PtyBekleyici {
 public:
  PtyBekleyici(const asio::any_io_executor& ex, int pty, uint32_t olay) : d_(ex), pty_(pty), olay_(olay) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) throw boost::system::system_error(errno, boost::system::system_category(), "epoll_create1");
    d_.assign(ep);
  }
  // Ready (or ended: a hang-up counts as ready); an error once closed.
  awaitable<boost::system::error_code> Bekle() {
    // The set's own watch is edge-triggered: the wait must be queued before
    // the arming, which reports a terminal already ready as a new edge.
    auto [ec] = co_await asio::async_initiate<decltype(tuple_awaitable), void(boost::system::error_code)>(
        [this](auto h) {
          d_.async_wait(asio::posix::stream_descriptor::wait_read, std::move(h));
          epoll_event e{};
          e.events = olay_ | EPOLLONESHOT;
          if (::epoll_ctl(d_.native_handle(), ekli_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, pty_, &e) == 0) {
            ekli_ = true;
          } else {
            metin::Gunluk(std::string("terminal ws: epoll_ctl: ") + std::strerror(errno));
            boost::system::error_code yok;
            d_.close(yok);  // the wait ends with an error: so does the session
          }
        },
        tuple_awaitable);
    if (!ec) {
      // Taking the event turns the one-shot watch off until the next wait.
      epoll_event e;
      while (::epoll_wait(d_.native_handle(), &e, 1, 0) < 0 && errno == EINTR) {
      }
    }
    co_return ec;
  }
  void Kapat() {
    boost::system::error_code ec;
    d_.close(ec);
  }

 private:
  asio::posix::stream_descriptor d_;
  const int pty_;
  const uint32_t olay_;
  bool ekli_ = false;
};

// One terminal: the shell, its pseudo-terminal and the socket end together.
awaitable<void> TerminalOturumu(WebSoket& ws) {
  std::string hata;
  metin::PtySureci kabuk = metin::PtyBaslat(terminalKabugu(), hata);
  if (kabuk.pid() < 0) {
    metin::Gunluk("terminal ws: pty başlatılamadı: " + hata);
    co_await ws.Yaz(false, "\r\nKabuk başlatılamadı.\r\n");
    ws.Kes();
    co_return;
  }
  const pid_t pid = kabuk.pid();
  auto ex = ws.Yurutucu();
  metin::Fd pty = kabuk.AnaBirak();
  const int fd = pty.get();
  // A blocking read would hold an I/O thread: the session ends instead (the
  // shell with it, when kabuk goes).
  if (int f = ::fcntl(fd, F_GETFL); f < 0 || ::fcntl(fd, F_SETFL, f | O_NONBLOCK) < 0)
    throw boost::system::system_error(errno, boost::system::system_category(), "terminal O_NONBLOCK");
  PtyBekleyici okunur(ex, fd, EPOLLIN), yazilir(ex, fd, EPOLLOUT);
  // Readable once the shell has ended (a pidfd); absent on old kernels.
  asio::posix::stream_descriptor bitis(ex);
  if (int pfd = int(::syscall(SYS_pidfd_open, pid, 0)); pfd >= 0) bitis.assign(pfd);

  // Every way out ends the whole session: a background job (`sleep 600 &`)
  // would otherwise hold the terminal open and outlive the browser. A program
  // that made a session of its own is left alone. Only the input pump (and
  // the end) get here; the output pump looks at pty after each of its own
  // waits (which fail from now on): the number, closed, may already belong
  // to another file.
  auto bitir = [&] {
    ::kill(pid, SIGKILL);
    metin::OturumuOldur(pid);
    okunur.Kapat();
    yazilir.Kapat();
    pty.Kapat();
    boost::system::error_code ec;
    bitis.close(ec);
  };

  auto cikti = [&]() -> awaitable<void> {
    // The terminal hands over at most 4 KiB per read; a large output sent
    // one frame per read spent its time on frames. After the wait that woke
    // us, whatever else is already there goes into the same frame, without
    // waiting for more, so a keystroke's echo leaves at once. A frame of
    // less than 64 KiB leaves in a single send: the write stops at 64 KiB
    // per call, header included (4 bytes at this size).
    // After a full frame more is most likely there already: it is read
    // without arming a wait first.
    std::vector<char> tampon(64 * 1024 - 4);  // one buffer for the terminal's whole life
    bool dolu = false;
    for (;;) {
      if (!dolu && co_await okunur.Bekle()) break;
      if (!pty) break;  // ended while the last frame was going out
      size_t n = 0;
      bool son = false;
      while (n < tampon.size()) {
        ssize_t m = ::read(fd, tampon.data() + n, tampon.size() - n);
        if (m > 0) {
          n += size_t(m);
        } else if (m < 0 && errno == EINTR) {
          continue;
        } else {
          son = m == 0 || errno != EAGAIN;  // EIO once the shell's side is gone
          break;
        }
      }
      dolu = n == tampon.size();
      if (n > 0 && co_await ws.Yaz(true, std::string_view(tampon.data(), n))) break;
      if (son) break;
    }
    co_await ws.Yaz(false, "\r\n[bağlantı kesildi]\r\n");
    ws.Kes();
  };
  auto girdi = [&]() -> awaitable<void> {
    std::string ileti;
    bool ikili = false;
    for (;;) {
      if (co_await ws.Oku(ileti, ikili)) break;
      if (!ikili) {
        if (auto b = boyutIletisi(ileti)) {
          metin::PtyBoyut(fd, b->Rows, b->Cols);
          continue;
        }
      }
      // A paste larger than the terminal takes at once waits for the shell.
      bool hata = false;
      for (std::string_view kalan = ileti; !kalan.empty() && !hata;) {
        ssize_t m = ::write(fd, kalan.data(), kalan.size());
        if (m > 0) kalan.remove_prefix(size_t(m));
        else if (m < 0 && errno == EAGAIN) hata = bool(co_await yazilir.Bekle());
        else hata = m == 0 || errno != EINTR;
      }
      if (hata) break;
    }
    bitir();
  };
  // When the shell ends, what is left of its session goes too, so the
  // output pump reads the last bytes and then the end.
  auto bekci = [&]() -> awaitable<void> {
    if (!bitis.is_open()) co_return;
    co_await bitis.async_wait(asio::posix::stream_descriptor::wait_read, tuple_awaitable);
    metin::OturumuOldur(pid);
  };
  co_await (cikti() && girdi() && bekci());
  bitir();
  kabuk.Bitir();  // reaps the shell
}

}  // namespace

void Server::terminalPage(Yanit& w, Istek&, auth::Session& s, auth::User& u) {
  w.Koy("Content-Security-Policy", kTerminalCSP);
  render(w, "terminal", sayfa("Terminal", "terminal", s, u));
}

void Server::terminalWS(Yanit& w, Istek& r, auth::Session&, auth::User&) {
  if (auto ret = wsYukseltmeDenetle(r)) {
    if (ret->kod == 400 && r.Baslik("Sec-WebSocket-Version") != "13") w.Koy("Sec-WebSocket-Version", "13");
    w.Metin(ret->kod, DurumMetni(ret->kod));
    metin::Gunluk("terminal ws: yükseltme hatası: " + ret->neden);
    return;
  }
  w.websoket = std::make_shared<WSDevir>(WSDevir{[](WebSoket& ws) { return TerminalOturumu(ws); }});
}

}  // namespace web
