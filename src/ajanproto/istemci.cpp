#include "ajanproto/istemci.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace ajanproto {

namespace {

using Saat = std::chrono::steady_clock;

constexpr auto kBaglanmaSiniri = std::chrono::seconds(3);
constexpr size_t kOkumaTamponu = 65536;
// Room for exactly one rights message with one descriptor.
constexpr size_t kDenetimTamponu = CMSG_SPACE(sizeof(int));
static_assert(kDenetimTamponu == 24);
constexpr size_t kEnCokCevap = 32u << 20;

constexpr const char* kYapilandirilmamis = "ajan yapılandırılmamış";
constexpr const char* kBaglanilamadi = "ajana bağlanılamadı";
constexpr const char* kCevapYok = "ajandan cevap alınamadı";

std::string SistemHatasi(int e) { return std::system_category().message(e); }

// Waits for the socket to become ready until the deadline. Returns 0 when it
// is ready, otherwise the error number (ETIMEDOUT when the deadline passed).
int Bekle(int fd, short olay, std::optional<Saat::time_point> son) {
  for (;;) {
    int ms = -1;
    if (son) {
      auto kalan = std::chrono::ceil<std::chrono::milliseconds>(*son - Saat::now());
      if (kalan.count() <= 0) return ETIMEDOUT;
      ms = kalan.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(kalan.count());
    }
    pollfd p{fd, olay, 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return 0;  // ready, or an error the next call will report
    if (n == 0) continue;  // the loop re-checks the deadline
    if (errno != EINTR) return errno;
  }
}

bool Engellemesiz(int fd) {
  int f = ::fcntl(fd, F_GETFL);
  return f >= 0 && (f & O_NONBLOCK);
}

// Sends all bytes; the first `ilk` bytes go out in a message of their own
// carrying `kontrol` as ancillary data. Returns 0 or the error number.
int HepsiniGonder(int fd, std::string_view veri, const void* kontrol, size_t kontrol_boy,
                  std::optional<Saat::time_point> son, bool engellemesiz) {
  size_t gonderilen = 0;
  while (gonderilen < veri.size()) {
    if (son && Saat::now() >= *son) return ETIMEDOUT;
    ssize_t n;
    if (kontrol && gonderilen == 0) {
      iovec iov{const_cast<char*>(veri.data()), 1};
      msghdr m{};
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = const_cast<void*>(kontrol);
      m.msg_controllen = kontrol_boy;
      n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    } else {
      n = ::send(fd, veri.data() + gonderilen, veri.size() - gonderilen, MSG_NOSIGNAL);
    }
    if (n >= 0) {
      gonderilen += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // On a blocking socket EAGAIN means its own send time-out ran out.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && engellemesiz) {
      if (int e = Bekle(fd, POLLOUT, son)) return e;
      continue;
    }
    return errno;
  }
  return 0;
}

// Connects within the connect limit; the socket comes back non-blocking.
metin::Fd Baglan(const std::string& yol) {
  sockaddr_un adres{};
  adres.sun_family = AF_UNIX;
  if (yol.size() >= sizeof(adres.sun_path) || yol.find('\0') != std::string::npos) return {};
  std::memcpy(adres.sun_path, yol.data(), yol.size());
  metin::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return {};
  auto* a = reinterpret_cast<const sockaddr*>(&adres);
  if (::connect(s.get(), a, sizeof(adres)) == 0) return s;
  if (errno == EINPROGRESS) {
    if (Bekle(s.get(), POLLOUT, Saat::now() + kBaglanmaSiniri) != 0) return {};
    int hata = 0;
    socklen_t boy = sizeof(hata);
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &hata, &boy) != 0 || hata != 0) return {};
    return s;
  }
  if (errno != EAGAIN) return {};
  // The agent's backlog is full: wait for room in a blocking connect bounded
  // by the send time-out, which is what bounds a Unix connect.
  timeval tv{static_cast<time_t>(kBaglanmaSiniri.count()), 0};
  if (::fcntl(s.get(), F_SETFL, O_RDWR) != 0 ||
      ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
    return {};
  while (::connect(s.get(), a, sizeof(adres)) != 0) {
    if (errno != EINTR) return {};
  }
  if (::fcntl(s.get(), F_SETFL, O_RDWR | O_NONBLOCK) != 0) return {};
  return s;
}

}  // namespace

std::chrono::seconds KomutSiniri(std::string_view komut) {
  using std::chrono::seconds;
  if (komut == "ssl_al" || komut == "posta_ssl") return seconds(300);
  if (komut == "ekran_al") return seconds(180);
  if (komut == "arsiv_ac" || komut == "arsiv_yap" || komut == "dosya_sil") return seconds(1800);
  return seconds(120);
}

metin::Fd parseRights(const void* veri, std::size_t uzunluk) {
  const auto* b = static_cast<const unsigned char*>(veri);
  const size_t baslik = CMSG_LEN(0);  // header with the padding before the data
  std::vector<int> alinan;
  size_t i = 0;
  bool bozuk = false;
  while (uzunluk - i >= baslik) {
    cmsghdr h;
    std::memcpy(&h, b + i, sizeof(h));
    if (h.cmsg_len < baslik || h.cmsg_len > uzunluk - i) {
      bozuk = true;
      break;
    }
    if (h.cmsg_level == SOL_SOCKET && h.cmsg_type == SCM_RIGHTS) {
      for (size_t k = baslik; k + sizeof(int) <= h.cmsg_len; k += sizeof(int)) {
        int fd;
        std::memcpy(&fd, b + i + k, sizeof(fd));
        alinan.push_back(fd);
      }
    }
    size_t ileri = CMSG_ALIGN(h.cmsg_len);
    if (ileri > uzunluk - i) break;
    i += ileri;
  }
  // Descriptors the kernel already installed are never left open, even when
  // the rest of the bytes make no sense.
  metin::Fd ilk;
  for (int fd : alinan) {
    if (fd < 0) continue;
    if (bozuk || ilk) {
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ilk = metin::Fd(fd);
  }
  return ilk;
}

std::optional<std::string> WriteResponse(int fd, const Response& cevap,
                                         std::optional<Saat::time_point> son) {
  std::string satir;
  try {
    satir = Kodla(cevap);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  satir.push_back('\n');
  bool engellemesiz = Engellemesiz(fd);
  int e;
  if (cevap.Dosya) {
    alignas(cmsghdr) unsigned char kontrol[CMSG_SPACE(sizeof(int))] = {};
    auto* c = reinterpret_cast<cmsghdr*>(kontrol);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    int dosya = cevap.Dosya.get();
    std::memcpy(CMSG_DATA(c), &dosya, sizeof(int));
    e = HepsiniGonder(fd, satir, kontrol, sizeof(kontrol), son, engellemesiz);
  } else {
    e = HepsiniGonder(fd, satir, nullptr, 0, son, engellemesiz);
  }
  if (e) return SistemHatasi(e);
  return std::nullopt;
}

CallSonucu Client::Call(const Request& istek) const {
  CallSonucu sonuc;
  if (Socket.empty()) {
    sonuc.hata = kYapilandirilmamis;
    return sonuc;
  }
  metin::Fd s = Baglan(Socket);
  if (!s) {
    sonuc.hata = kBaglanilamadi;
    return sonuc;
  }
  auto sinir = Sinir ? Sinir(istek.Komut)
                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                           KomutSiniri(istek.Komut));
  const auto son = Saat::now() + sinir;

  std::string satir;
  try {
    satir = Kodla(istek);
  } catch (const std::exception& e) {
    sonuc.hata = e.what();
    return sonuc;
  }
  satir.push_back('\n');
  if (int e = HepsiniGonder(s.get(), satir, nullptr, 0, son, true)) {
    sonuc.hata = SistemHatasi(e);
    return sonuc;
  }
  ::shutdown(s.get(), SHUT_WR);

  // Each read lands straight in the reply's tail.
  std::string cevap;
  metin::Fd dosya;
  alignas(cmsghdr) unsigned char kontrol[kDenetimTamponu];
  while (cevap.size() <= kEnCokCevap) {
    // A deadline that passed ends the exchange even while data keeps coming.
    if (Saat::now() >= son) break;
    size_t eski = cevap.size();
    if (cevap.capacity() < eski + kOkumaTamponu) cevap.reserve(2 * (eski + kOkumaTamponu));
    cevap.resize(eski + kOkumaTamponu);
    iovec iov{cevap.data() + eski, kOkumaTamponu};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = kontrol;
    m.msg_controllen = sizeof(kontrol);
    ssize_t n = ::recvmsg(s.get(), &m, MSG_CMSG_CLOEXEC);
    int e = errno;
    cevap.resize(eski + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) {
      if (e == EINTR) continue;
      if ((e == EAGAIN || e == EWOULDBLOCK) && Bekle(s.get(), POLLIN, son) == 0) continue;
      break;  // an error or the deadline: decode what arrived
    }
    if (m.msg_controllen > 0) {
      // A later descriptor has no use and is closed at once.
      metin::Fd f = parseRights(kontrol, m.msg_controllen);
      if (!dosya) dosya = std::move(f);
    }
    if (n == 0) break;
  }
  s.Kapat();

  Response yanit;
  try {
    yanit = CevapCoz(cevap);
  } catch (const std::exception&) {
    sonuc.hata = kCevapYok;
    return sonuc;  // the passed file closes with `dosya`
  }
  if (!yanit.OK) {
    sonuc.hata = yanit.Hata;
    yanit.Dosya = metin::Fd();
    sonuc.yanit = std::move(yanit);
    return sonuc;
  }
  yanit.Dosya = std::move(dosya);
  sonuc.yanit = std::move(yanit);
  return sonuc;
}

}  // namespace ajanproto
