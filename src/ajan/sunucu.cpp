/*
 * Runs the agent as root in one of two modes: with arguments it parses and runs a single job,
 * without them it serves requests on a Unix socket. The daemon blocks the stop signals, parses the
 * templates and looks up the panel's user before it opens the socket. Each connection gets a
 * detached thread that checks the peer's uid, reads one JSON request under a size, time and depth
 * limit, hands it to the shared Ajan object and writes one response. A signal thread sets
 * durduruldu and shuts the listening socket down, which ends the accept loop.
 */
#include "ajan/sunucu.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <thread>

#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/site_sablon.h"
#include "ajanproto/istemci.h"
#include "metin/fd.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/json.h"
#include "metin/metin.h"
#include "surum/surum.h"

namespace ajan {

namespace {

using Saat = std::chrono::steady_clock;

// The first letter is lowered so that the reason reads on after a prefix: "bind: " is followed by
// "permission denied", not "Permission denied".
std::string Neden(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// Reads the request from the connection up to a byte limit and a deadline;
// either one ends the stream, which the JSON reader then sees as cut short.
class IstekAkisi : public std::streambuf {
 public:
  IstekAkisi(int fd, Saat::time_point son, size_t sinir) : fd_(fd), son_(son), kalan_(sinir) {}
  const std::string& neden() const { return neden_; }

 protected:
  // Called by the stream when its buffer is used up. The byte limit is checked before the
  // deadline, and each of the two leaves its reason in neden_ before ending the stream.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (kalan_ == 0) {
      neden_ = "istek 16 MiB sınırını aşıyor";
      return traits_type::eof();
    }
    for (;;) {
      // The deadline is absolute and the rest is computed anew on each pass, so a peer that sends
      // one byte at a time gains no extra time. Less than a millisecond left is cut to 0 and
      // counts as expired.
      auto bekle = std::chrono::duration_cast<std::chrono::milliseconds>(son_ - Saat::now()).count();
      if (bekle <= 0) {
        neden_ = "istek zamanında okunamadı";
        return traits_type::eof();
      }
      pollfd p{fd_, POLLIN, 0};
      // The cap keeps the wait within an int. A poll that times out goes round once more, so that
      // the check above sets the reason.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(bekle, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) continue;
      if (r < 0) return traits_type::eof();
      // With 10 bytes left of the limit, at most 10 are asked for although the buffer holds 65536,
      // so kalan_ cannot wrap below zero.
      ssize_t n = ::read(fd_, buf_, std::min(sizeof buf_, kalan_));
      // The descriptor is non-blocking, so a wake-up without data comes back as EAGAIN and returns
      // to the deadline check instead of hanging in read.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A closed or failed connection leaves neden_ empty; the caller then logs the JSON reader's
      // own message.
      if (n <= 0) return traits_type::eof();
      kalan_ -= static_cast<size_t>(n);
      setg(buf_, buf_, buf_ + n);
      // The conversion keeps a byte 0xFF apart from the end-of-stream value.
      return traits_type::to_int_type(buf_[0]);
    }
  }

 private:
  int fd_;
  Saat::time_point son_;
  size_t kalan_;
  std::string neden_;
  char buf_[65536];
};

// Builds the value as the library's own reader does, but refuses nesting far
// deeper than any request has: every level costs an allocation, so 16 MiB of
// '[' would otherwise take a gigabyte or more.
class SinirliOkuyucu : public nlohmann::detail::json_sax_dom_parser<metin::json> {
  using Ust = nlohmann::detail::json_sax_dom_parser<metin::json>;

 public:
  // The second argument makes the base class throw on a syntax error, which brings it to the same
  // catch as the depth error.
  explicit SinirliOkuyucu(metin::json& j) : Ust(j, true) {}
  // The base methods are not virtual: these hide them, and they are reached because sax_parse is a
  // template that works on this exact type. A pointer to the base would skip the depth count.
  bool start_object(std::size_t n) {
    Derin();
    return Ust::start_object(n);
  }
  bool end_object() {
    --derinlik_;
    return Ust::end_object();
  }
  bool start_array(std::size_t n) {
    Derin();
    return Ust::start_array(n);
  }
  bool end_array() {
    --derinlik_;
    return Ust::end_array();
  }

 private:
  void Derin() {
    // Objects and arrays share one counter: 64 open levels pass and the 65th throws before the
    // base class allocates anything for it.
    if (++derinlik_ > kIstekDerinligi) throw metin::Hata("istek çok derin iç içe");
  }
  int derinlik_ = 0;
};

// The whole text must be a number: "12" and "+12" give 12, while "", "+" and "12a" fail.
// from_chars takes no plus sign, so one is removed first; a number too large for int64_t fails as
// well.
bool SiteNumarasi(const std::string& s, int64_t& v) {
  std::string_view g = s;
  if (!g.empty() && g[0] == '+') g.remove_prefix(1);
  if (g.empty()) return false;
  auto [p, ec] = std::from_chars(g.data(), g.data() + g.size(), v);
  return ec == std::errc() && p == g.data() + g.size();
}

// A variable that is set but empty counts as unset.
std::string Ortam(const char* ad, const char* varsayilan) {
  const char* v = std::getenv(ad);
  return v && *v ? v : varsayilan;
}

// Set by the signal thread and read by the accept loop, hence atomic.
std::atomic<bool> durduruldu{false};

}  // namespace

// A line with a bad value is passed over, not an error: "HTTP_PORT=0" followed by "HTTP_PORT=8080"
// gives 8080. A file that cannot be read gives the default.
int readPort(const std::string& key, int varsayilan, const std::string& dosya) {
  std::string icerik;
  if (!DosyaOku(dosya, icerik)) return varsayilan;
  size_t bas = 0;
  while (bas < icerik.size()) {
    size_t son = icerik.find('\n', bas);
    if (son == std::string::npos) son = icerik.size();
    std::string_view satir(icerik.data() + bas, son - bas);
    // On a last line without a newline this moves past the end, and the loop stops.
    bas = son + 1;
    if (satir.size() > 64 * 1024) break;  // longer lines end the reading
    // The key must start the line and be followed directly by "=", so HTTP_PORT does not match an
    // HTTPS_PORT line, and an indented or commented line is ignored.
    if (!metin::BasliyorMu(satir, key + "=")) continue;
    auto deger = metin::Kirp(satir.substr(key.size() + 1));
    if (!deger.empty() && deger[0] == '+') deger.remove_prefix(1);
    long long v = 0;
    auto [p, ec] = std::from_chars(deger.data(), deger.data() + deger.size(), v);
    if (deger.empty() || ec != std::errc() || p != deger.data() + deger.size()) continue;
    if (v < 1 || v > 65535) continue;
    return static_cast<int>(v);
  }
  return varsayilan;
}

std::optional<uid_t> peerUID(int fd, std::string& hata) {
  ucred cr{};
  socklen_t n = sizeof cr;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &n) != 0) {
    hata = "getsockopt: " + Neden(errno);
    return std::nullopt;
  }
  // The kernel recorded this uid when the peer connected; nothing the peer sends can change it.
  return cr.uid;
}

bool KomutLoglanir(const std::string& komut) {
  return komut != "dosya_liste" && komut != "dosya_oku" && komut != "yedek_durum";
}

// The duration is rounded to the nearest millisecond, so 1.6 ms is logged as 2 ms.
std::string KomutSatiri(const Request& r, const Response& c, std::chrono::nanoseconds sure) {
  auto ms = std::chrono::round<std::chrono::milliseconds>(sure);
  return "komut=" + r.Komut + " site_id=" + std::to_string(r.SiteID) + " domain=" + metin::Q(r.Domain) +
         " php=" + metin::Q(r.PHP) + " yol=" + metin::Q(r.Yol) + " ad=" + metin::Q(r.Ad) +
         " ok=" + (c.OK ? "true" : "false") + " süre=" + metin::Sure(ms) + " hata=" + metin::Q(c.Hata);
}

namespace {

// The peer is checked before a single byte of the request is read. A refused peer and a malformed
// request both get no response, just a log line and a closed connection.
void Hizmet(Ajan& a, metin::Fd& fd, uid_t panel_uid) {
  std::string hata;
  auto uid = peerUID(fd.get(), hata);
  if (!uid || !PeerIzinli(*uid, panel_uid)) {
    metin::Gunluk("REDDEDİLDİ: izinsiz bağlantı (uid=" + std::to_string(uid ? *uid : 0) +
                  ", hata=" + (uid ? std::string("<nil>") : hata) + ")");
    return;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

  Request r;
  {
    IstekAkisi akis(fd.get(), Saat::now() + std::chrono::seconds(120), kIstekSiniri);
    std::istream giris(&akis);
    try {
      metin::json j;
      SinirliOkuyucu okuyucu(j);
      // Not strict: the value ends the request, whatever follows it.
      metin::json::sax_parse(giris, &okuyucu, metin::json::input_format_t::json, false);
      // A bare number or an array is valid JSON too, but has no fields to fill a Request from.
      if (!j.is_object()) throw metin::Hata("istek bir JSON nesnesi değil");
      j.get_to(r);
    } catch (const std::exception& e) {
      // The stream's own reason goes first, because after a limit or a timeout the parser would
      // only report an unexpected end of input.
      metin::Gunluk("geçersiz istek: " + (akis.neden().empty() ? std::string(e.what()) : akis.neden()));
      return;
    }
  }

  // Fixed before Handle runs, so the command's own time and the sending of its response share one
  // limit.
  auto son = Saat::now() + ajanproto::KomutSiniri(r.Komut);
  auto basla = Saat::now();
  Response c = a.Handle(r);
  auto sure = Saat::now() - basla;
  // Logged before the response is sent, so a command leaves its line even when the panel has
  // already hung up.
  if (KomutLoglanir(r.Komut)) metin::Gunluk(KomutSatiri(r, c, sure));
  if (auto e = ajanproto::WriteResponse(fd.get(), c, son)) metin::Gunluk("cevap gönderilemedi: " + *e);
  // c's file, if any, is closed with c: the panel holds its own descriptor now.
}

}  // namespace

// Takes over conn: the Fd is made first, so the descriptor is closed on each way out, exceptions
// included.
void handle(Ajan& a, int conn, uid_t panel_uid) {
  metin::Fd fd(conn);
  // Each connection runs on a thread of its own: anything it throws past
  // here would end the whole daemon.
  try {
    Hizmet(a, fd, panel_uid);
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("bağlantı hatası: ") + e.what());
  } catch (...) {
    metin::Gunluk("bağlantı hatası: bilinmeyen istisna");
  }
}

// Returns 1 when a start-up step fails and 0 after a stop signal.
int Daemon() {
  // Only the signal task takes SIGINT and SIGTERM; every thread made below
  // inherits the mask, and programs started later get a clean one.
  sigset_t sinyaller;
  sigemptyset(&sinyaller);
  sigaddset(&sinyaller, SIGINT);
  sigaddset(&sinyaller, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinyaller, nullptr);

  // A template that does not parse stops the daemon here, not at a site's
  // first change.
  try {
    SablonlariHazirla();
  } catch (const std::exception& e) {
    metin::Gunluk(std::string("şablonlar hazırlanamadı: ") + e.what());
    return 1;
  }

  std::string yol = Ortam("AJAN_SOCKET", "/run/norvik-ajan/ajan.sock");
  std::string panel = Ortam("AJAN_PANEL_USER", "norvik-panel");
  passwd pw{}, *bulunan = nullptr;
  std::vector<char> tampon(16384);
  int e = getpwnam_r(panel.c_str(), &pw, tampon.data(), tampon.size(), &bulunan);
  // An unknown user is no error to getpwnam_r: it returns 0 and leaves the pointer null. The
  // pointer is therefore tested, and e only chooses the message.
  if (!bulunan) {
    metin::Gunluk("panel kullanıcısı bulunamadı: " +
                  (e ? Neden(e) : "user: unknown user " + panel));
    return 1;
  }
  uid_t panel_uid = pw.pw_uid;
  gid_t panel_gid = pw.pw_gid;

  int http = readPort("HTTP_PORT", 80);
  int https = readPort("HTTPS_PORT", 443);
  // Connection tasks may outlive the accept loop; the object is never freed.
  Ajan* a = new Ajan(http, https);

  ::unlink(yol.c_str());
  // The path was removed just before because bind fails on a name that already exists, such as the
  // socket of an earlier run. SOCK_CLOEXEC keeps the listener out of the programs the agent
  // starts.
  metin::Fd dinle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!dinle) {
    metin::Gunluk("listen unix " + yol + ": socket: " + Neden(errno));
    return 1;
  }
  sockaddr_un adres{};
  adres.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, which the copy below includes.
  if (yol.size() >= sizeof adres.sun_path) {
    metin::Gunluk("listen unix " + yol + ": bind: " + Neden(EINVAL));
    return 1;
  }
  std::memcpy(adres.sun_path, yol.c_str(), yol.size() + 1);
  if (::bind(dinle.get(), reinterpret_cast<sockaddr*>(&adres), sizeof adres) != 0) {
    metin::Gunluk("listen unix " + yol + ": bind: " + Neden(errno));
    return 1;
  }
  if (::listen(dinle.get(), SOMAXCONN) != 0) {
    metin::Gunluk("listen unix " + yol + ": listen: " + Neden(errno));
    return 1;
  }
  // Connecting takes write permission on the socket file: root as owner, the panel's group and
  // mode 0660 shut out other users before peerUID is even asked.
  int r;
  while ((r = ::chown(yol.c_str(), 0, panel_gid)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    metin::Gunluk("chown " + yol + ": " + Neden(errno));
    return 1;
  }
  if (::chmod(yol.c_str(), 0660) != 0) {
    metin::Gunluk("chmod " + yol + ": " + Neden(errno));
    return 1;
  }

  int dinle_fd = dinle.get();
  // sigwait works because both signals were blocked before this thread was made. The thread
  // borrows the descriptor number; dinle stays the owner.
  std::thread([sinyaller, dinle_fd] {
    int sig = 0;
    while (sigwait(&sinyaller, &sig) != 0) {
    }
    // The flag must be set before the shutdown wakes accept, so that the loop finds it already
    // true.
    durduruldu = true;
    ::shutdown(dinle_fd, SHUT_RDWR);
  }).detach();

  // The socket is listening by now, so connections that arrive during this call wait in the
  // backlog.
  CleanTimeMachineIfIdle(*a);
  metin::Gunluk("ajan hazır: " + yol + " (HTTP portu " + std::to_string(http) + ", HTTPS portu " +
                std::to_string(https) + ", PHP " + metin::Liste(PHPVersions()) + ")");

  for (;;) {
    int baglanti = ::accept4(dinle.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (baglanti < 0) {
      int hata = errno;
      // accept on a listening socket that was shut down fails with EINVAL.
      if (durduruldu || hata == EINVAL || hata == EBADF) break;
      if (hata == EINTR || hata == ECONNABORTED) continue;
      metin::Gunluk("bağlantı hatası: accept unix " + yol + ": " + Neden(hata));
      // A lasting error, such as no free descriptors, would otherwise spin the loop and flood the
      // log.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      // std::thread copies its arguments, so the shared Ajan goes in by std::ref. If no thread can
      // be made, handle never took the descriptor over and the catch has to close it.
      std::thread(handle, std::ref(*a), baglanti, panel_uid).detach();
    } catch (const std::exception& ex) {
      ::close(baglanti);
      metin::Gunluk(std::string("bağlantı hatası: ") + ex.what());
    }
  }
  dinle.Kapat();
  ::unlink(yol.c_str());
  metin::Gunluk("ajan durduruldu");
  return 0;
}

Is ParseJob(const std::vector<std::string>& args) {
  static const std::string kullanim =
      "kullanım: ajan [yedek-al | geri-yukle <yedek-id> <site-id> <domain> <kapsam> [once-yedek] | zaman-ac "
      "<yedek-id> <site-id> <domain> <php> <panel-adresi> | posta-tasi <adres> | guncelle <sürüm> | surum]";
  if (args.empty()) throw metin::Hata(kullanim);
  Is is;
  is.ad = args[0];
  is.args.assign(args.begin() + 1, args.end());
  size_t n = is.args.size();
  // Reads args[1], so it may be called only after the argument count was checked.
  auto site = [&] {
    if (!SiteNumarasi(is.args[1], is.site_id)) throw metin::Hata("geçersiz site numarası");
  };
  if ((is.ad == "yedek-al" || is.ad == "surum") && n == 0) return is;
  if ((is.ad == "posta-tasi" || is.ad == "guncelle") && n == 1) return is;
  // A fifth argument other than the literal word falls through to the usage text instead of being
  // ignored.
  if (is.ad == "geri-yukle" && (n == 4 || (n == 5 && is.args[4] == "once-yedek"))) {
    is.once_yedek = n == 5;
    site();
    return is;
  }
  if (is.ad == "zaman-ac" && n == 5) {
    site();
    return is;
  }
  throw metin::Hata(kullanim);
}

void runJob(const std::vector<std::string>& args) {
  Is is = ParseJob(args);
  const auto& g = is.args;
  // g[1] is left out below because ParseJob has already turned it into site_id.
  if (is.ad == "yedek-al") RunBackup();
  else if (is.ad == "geri-yukle") RunRestore(g[0], is.site_id, g[2], g[3], is.once_yedek);
  else if (is.ad == "zaman-ac") RunTimeMachine(g[0], is.site_id, g[2], g[3], g[4]);
  else if (is.ad == "posta-tasi") RunMailMigration(g[0]);
  else if (is.ad == "guncelle") RunGuncelleme(g[0]);
  else if (is.ad == "surum") {
    std::printf("%s\n", surum::ProgramSurumu());
    std::fflush(stdout);
  }
}

// SIGPIPE is ignored so that writing to a peer that has gone returns an error instead of ending
// the process. The root check comes before both modes, so even "surum" needs root.
int Ana(int argc, char** argv) {
  metin::GunlukOnekiKullan(false);
  ::signal(SIGPIPE, SIG_IGN);
  if (::geteuid() != 0) {
    metin::Gunluk("ajan root olarak çalışmalı");
    return 1;
  }
  if (argc > 1) {
    try {
      runJob(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
      metin::Gunluk(std::string("hata: ") + e.what());
      return 1;
    }
    return 0;
  }
  return Daemon();
}

}  // namespace ajan
