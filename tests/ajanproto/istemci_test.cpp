#include "ajanproto/istemci.h"
#include "ajanproto/soket_yardim.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using soketyardim::HepsiniOku;
using soketyardim::HepsiniYaz;

using namespace std::chrono_literals;
using ajanproto::Client;
using ajanproto::Request;
using ajanproto::Response;

constexpr const char* kCevapYok = "ajandan cevap alınamadı";

int AcikTanimlayiciSayisi() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (auto* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}

bool Acik(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
bool KapanistaKapanir(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A pipe whose read end yields `icerik` and then the end of the file.
metin::Fd Boru(const std::string& icerik) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  metin::Fd oku(p[0]), yaz(p[1]);
  if (::write(yaz.get(), icerik.data(), icerik.size()) != static_cast<ssize_t>(icerik.size()))
    return {};
  return oku;
}

// Sends one byte with the descriptors in a single rights message.
bool HaklariGonder(int baglanti, const std::vector<int>& fdler, char bayt) {
  std::vector<unsigned char> kontrol(CMSG_SPACE(sizeof(int) * fdler.size()));
  iovec iov{&bayt, 1};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = kontrol.data();
  m.msg_controllen = kontrol.size();
  auto* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * fdler.size());
  std::memcpy(CMSG_DATA(c), fdler.data(), sizeof(int) * fdler.size());
  return ::sendmsg(baglanti, &m, MSG_NOSIGNAL) == 1;
}

// An agent in a thread of the test: listens in a temporary folder, accepts
// `adet` connections one after another, reads each request up to the
// client's half-close and hands the connection to `isle`.
class SahteAjan {
 public:
  using Isleyici = std::function<void(int baglanti, const std::string& istek)>;

  // With `oku` false the connection goes to `isle` before anything is read.
  explicit SahteAjan(Isleyici isle, int adet = 1, bool oku = true) : isle_(std::move(isle)) {
    char sablon[] = "/tmp/ajanproto-test-XXXXXX";
    dizin_ = ::mkdtemp(sablon);
    yol_ = dizin_ + "/ajan.sock";
    dinle_ = metin::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, yol_.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(dinle_.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(dinle_.get(), 16) != 0) {
      ADD_FAILURE() << "dinlenemedi: " << std::strerror(errno);
      return;
    }
    is_ = std::thread([this, adet, oku] {
      for (int i = 0; i < adet; ++i) {
        metin::Fd b(::accept4(dinle_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!b) return;
        std::string istek = oku ? HepsiniOku(b.get()) : std::string();
        isle_(b.get(), istek);
      }
    });
  }
  ~SahteAjan() {
    if (is_.joinable()) is_.join();
    dinle_.Kapat();
    std::filesystem::remove_all(dizin_);
  }
  // Waits until every connection has been served and closed on this side.
  void Bitir() {
    if (is_.joinable()) is_.join();
  }
  const std::string& Yol() const { return yol_; }
  Client Istemci() const { return Client{yol_}; }

 private:
  Isleyici isle_;
  std::string dizin_, yol_;
  metin::Fd dinle_;
  std::thread is_;
};

Response Basarili() {
  Response r;
  r.OK = true;
  return r;
}

TEST(KomutSiniri, Tablo) {
  struct {
    const char* komut;
    int saniye;
  } vakalar[] = {
      {"ssl_al", 300},    {"posta_ssl", 300},  {"ekran_al", 180},  {"arsiv_ac", 1800},
      {"arsiv_yap", 1800}, {"dosya_sil", 1800}, {"kaynak", 120},     {"bilgi", 120},
      {"dosya_ac", 120},  {"ssl_all", 120},    {"", 120},          {"ARSIV_YAP", 120},
  };
  for (auto& v : vakalar)
    EXPECT_EQ(ajanproto::KomutSiniri(v.komut), std::chrono::seconds(v.saniye)) << v.komut;
}

TEST(Call, IstekTekSatirVeYarimKapatma) {
  std::string gelen;
  SahteAjan ajan([&](int b, const std::string& istek) {
    gelen = istek;  // read to the end: the client half-closed after the line
    Response r = Basarili();
    r.PHPSurumleri = {"8.2", "8.3"};
    r.HTTPPort = 8080;
    EXPECT_EQ(ajanproto::WriteResponse(b, r), std::nullopt);
  });
  Request istek;
  istek.Komut = "bilgi";
  auto s = ajan.Istemci().Call(istek);
  ajan.Bitir();
  EXPECT_EQ(gelen, ajanproto::Kodla(istek) + "\n");
  ASSERT_FALSE(s.hata) << *s.hata;
  ASSERT_TRUE(s.yanit);
  EXPECT_TRUE(s.yanit->OK);
  EXPECT_EQ(s.yanit->PHPSurumleri, (std::vector<std::string>{"8.2", "8.3"}));
  EXPECT_EQ(s.yanit->HTTPPort, 8080);
  EXPECT_FALSE(s.yanit->Dosya);
}

TEST(Call, GecirilenDosyaCagiraninOlur) {
  SahteAjan ajan([](int b, const std::string&) {
    Response r = Basarili();
    r.Dosya = Boru("indirilecek içerik");
    ASSERT_TRUE(r.Dosya);
    EXPECT_EQ(ajanproto::WriteResponse(b, r), std::nullopt);
    // The writer leaves the file open; the agent closes its own copy.
    EXPECT_TRUE(Acik(r.Dosya.get()));
  });
  int once = AcikTanimlayiciSayisi();  // the listener is open already
  Request istek;
  istek.Komut = "dosya_ac";
  auto s = ajan.Istemci().Call(istek);
  ajan.Bitir();  // the agent's copy is closed by now
  ASSERT_FALSE(s.hata) << *s.hata;
  ASSERT_TRUE(s.yanit && s.yanit->Dosya);
  int fd = s.yanit->Dosya.get();
  EXPECT_TRUE(KapanistaKapanir(fd));
  EXPECT_EQ(HepsiniOku(fd), "indirilecek içerik");
  EXPECT_EQ(AcikTanimlayiciSayisi(), once + 1);
  s.yanit->Dosya.Kapat();
  EXPECT_EQ(AcikTanimlayiciSayisi(), once);
}

TEST(Call, IkinciTanimlayiciKapanir) {
  SahteAjan ajan([](int b, const std::string&) {
    metin::Fd a = Boru("birinci"), c = Boru("ikinci");
    ASSERT_TRUE(HaklariGonder(b, {a.get(), c.get()}, '{'));
    HepsiniYaz(b, "\"ok\":true}\n");
  });
  int once = AcikTanimlayiciSayisi();  // the listener is open already
  Request istek;
  istek.Komut = "dosya_ac";
  auto s = ajan.Istemci().Call(istek);
  ajan.Bitir();
  ASSERT_FALSE(s.hata) << *s.hata;
  ASSERT_TRUE(s.yanit && s.yanit->Dosya);
  EXPECT_EQ(HepsiniOku(s.yanit->Dosya.get()), "birinci");
  // Only the returned file is left open in this process.
  EXPECT_EQ(AcikTanimlayiciSayisi(), once + 1);
}

TEST(Call, AjaninHatasi) {
  struct {
    const char* ad;
    bool dosya_ile;
  } vakalar[] = {{"dosyasız", false}, {"dosyayla", true}};
  for (auto& v : vakalar) {
    SahteAjan ajan([&](int b, const std::string&) {
      Response r;
      r.Hata = "geçersiz site bilgisi";
      if (v.dosya_ile) r.Dosya = Boru("x");
      EXPECT_EQ(ajanproto::WriteResponse(b, r), std::nullopt);
    });
    int once = AcikTanimlayiciSayisi();  // the listener is open already
    Request istek;
    istek.Komut = "kaynak";
    auto s = ajan.Istemci().Call(istek);
    ajan.Bitir();
    ASSERT_TRUE(s.hata) << v.ad;
    EXPECT_EQ(*s.hata, "geçersiz site bilgisi") << v.ad;
    ASSERT_TRUE(s.yanit) << v.ad;
    EXPECT_FALSE(s.yanit->OK);
    EXPECT_EQ(s.yanit->Hata, "geçersiz site bilgisi");
    EXPECT_FALSE(s.yanit->Dosya) << v.ad;
    EXPECT_EQ(AcikTanimlayiciSayisi(), once) << v.ad;
  }
}

TEST(Call, OkunamayanCevap) {
  // White space before the object: the answer decodes only when it was read
  // to its end, so these show where the client stops reading.
  const std::string kucuk = "{\"ok\":true}\n";
  const std::string tam_sinir = std::string((32u << 20) - kucuk.size(), ' ') + kucuk;
  const std::string fazla = std::string(33u << 20, ' ') + kucuk;
  struct {
    const char* ad;
    std::string_view cevap;
    bool dosya_ile;
    bool cozulur;
  } vakalar[] = {
      {"boş cevap", "", false, false},
      {"yarım cevap", "{\"ok\":tr", false, false},
      {"yarım cevap ve dosya", "{\"ok\":tr", true, false},
      {"nesne değil", "[true]\n", false, false},
      {"iki nesne", "{\"ok\":true}\n{\"ok\":true}\n", false, false},
      {"tam 32 MiB cevap", tam_sinir, false, true},
      {"32 MiB'ı aşan cevap", fazla, false, false},
  };
  for (auto& v : vakalar) {
    SahteAjan ajan([&](int b, const std::string&) {
      if (v.dosya_ile) {
        metin::Fd f = Boru("x");
        ASSERT_TRUE(HaklariGonder(b, {f.get()}, v.cevap[0]));
        HepsiniYaz(b, v.cevap.substr(1));
      } else {
        HepsiniYaz(b, v.cevap);
      }
    });
    int once = AcikTanimlayiciSayisi();  // the listener is open already
    Request istek;
    istek.Komut = "dosya_liste";
    auto s = ajan.Istemci().Call(istek);
    ajan.Bitir();
    if (v.cozulur) {
      EXPECT_FALSE(s.hata) << v.ad;
      ASSERT_TRUE(s.yanit) << v.ad;
      EXPECT_TRUE(s.yanit->OK);
    } else {
      EXPECT_EQ(s.hata, std::optional<std::string>(kCevapYok)) << v.ad;
      EXPECT_FALSE(s.yanit) << v.ad;
    }
    EXPECT_EQ(AcikTanimlayiciSayisi(), once) << v.ad;
  }
}

TEST(Call, AjanCevapsizKapatir) {
  // A refused peer is closed at once: depending on who is first, the client
  // fails writing (the system's text) or reads nothing.
  SahteAjan ajan([](int b, const std::string&) { ::shutdown(b, SHUT_RDWR); }, 1, false);
  Request istek;
  istek.Komut = "bilgi";
  istek.Icerik = std::string(1 << 20, 'x');  // more than the socket buffer holds
  auto s = ajan.Istemci().Call(istek);
  ajan.Bitir();
  ASSERT_TRUE(s.hata);
  EXPECT_FALSE(s.yanit);
  EXPECT_THAT(*s.hata, testing::AnyOf(kCevapYok, std::strerror(EPIPE), std::strerror(ECONNRESET)));
}

TEST(Call, BaglanmaHatalari) {
  char sablon[] = "/tmp/ajanproto-test-XXXXXX";
  std::string dizin = ::mkdtemp(sablon);
  std::string dosya = dizin + "/soket-degil";
  metin::Fd(::open(dosya.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  // A socket file whose listener is gone: the connection is refused.
  std::string olu = dizin + "/olu.sock";
  {
    metin::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, olu.c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  struct {
    std::string soket, hata;
  } vakalar[] = {
      {"", "ajan yapılandırılmamış"},
      {dizin + "/yok.sock", "ajana bağlanılamadı"},
      {dosya, "ajana bağlanılamadı"},
      {olu, "ajana bağlanılamadı"},
      {dizin, "ajana bağlanılamadı"},
      {"/" + std::string(200, 'u'), "ajana bağlanılamadı"},
  };
  Request istek;
  istek.Komut = "bilgi";
  for (auto& v : vakalar) {
    auto s = Client{v.soket}.Call(istek);
    EXPECT_EQ(s.hata, std::optional<std::string>(v.hata)) << v.soket;
    EXPECT_FALSE(s.yanit) << v.soket;
  }
  std::filesystem::remove_all(dizin);
}

TEST(Call, SureSiniri) {
  // The agent sends half an answer and then waits until the client has given
  // up; the command's (shortened) limit ends the exchange.
  std::promise<void> bitti;
  auto bekle = bitti.get_future();
  SahteAjan ajan([&](int b, const std::string&) {
    HepsiniYaz(b, "{\"ok\":true,");
    bekle.wait();
  });
  std::vector<std::string> sorulan;
  Client c = ajan.Istemci();
  c.Sinir = [&](std::string_view komut) {
    sorulan.emplace_back(komut);
    return 200ms;
  };
  Request istek;
  istek.Komut = "arsiv_yap";
  auto s = c.Call(istek);
  bitti.set_value();
  ajan.Bitir();
  EXPECT_EQ(s.hata, std::optional<std::string>(kCevapYok));
  EXPECT_EQ(sorulan, std::vector<std::string>{"arsiv_yap"});
}

TEST(Call, EsZamanliCagrilar) {
  constexpr int kAdet = 8;
  SahteAjan ajan(
      [](int b, const std::string& istek) {
        Request r = ajanproto::IstekCoz(istek);
        Response c = Basarili();
        c.Mesaj = r.Domain;
        ajanproto::WriteResponse(b, c);
      },
      kAdet);
  Client c = ajan.Istemci();
  std::vector<std::thread> isler;
  std::vector<std::string> alinan(kAdet);
  for (int i = 0; i < kAdet; ++i) {
    isler.emplace_back([&, i] {
      Request r;
      r.Komut = "bilgi";
      r.Domain = "site" + std::to_string(i) + ".example";
      auto s = c.Call(r);
      if (s.yanit) alinan[i] = s.yanit->Mesaj;
    });
  }
  for (auto& t : isler) t.join();
  ajan.Bitir();
  for (int i = 0; i < kAdet; ++i) EXPECT_EQ(alinan[i], "site" + std::to_string(i) + ".example");
}

TEST(WriteResponse, KapanmisBaglantiHatasi) {
  int p[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  metin::Fd a(p[0]), b(p[1]);
  b.Kapat();
  Response r = Basarili();
  // No SIGPIPE: the error comes back as text.
  EXPECT_EQ(ajanproto::WriteResponse(a.get(), r), std::optional<std::string>(std::strerror(EPIPE)));
  r.Dosya = Boru("x");
  EXPECT_EQ(ajanproto::WriteResponse(a.get(), r), std::optional<std::string>(std::strerror(EPIPE)));
  EXPECT_TRUE(Acik(r.Dosya.get()));
}

TEST(WriteResponse, SureDolunca) {
  // A peer that never reads: on a non-blocking socket the deadline ends the
  // write with the system's time-out text.
  int p[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, p), 0);
  metin::Fd a(p[0]), b(p[1]);
  Response r = Basarili();
  r.Mesaj = std::string(8 << 20, 'm');
  auto son = std::chrono::steady_clock::now() + 100ms;
  EXPECT_EQ(ajanproto::WriteResponse(a.get(), r, son),
            std::optional<std::string>(std::strerror(ETIMEDOUT)));
}

TEST(WriteResponse, DosyaIlkBaytla) {
  int p[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  metin::Fd a(p[0]), b(p[1]);
  Response r = Basarili();
  r.Dosya = Boru("veri");
  ASSERT_EQ(ajanproto::WriteResponse(a.get(), r), std::nullopt);
  a.Kapat();
  // The first read returns exactly the first byte together with the file.
  char bayt[64];
  alignas(cmsghdr) unsigned char kontrol[CMSG_SPACE(sizeof(int))];
  iovec iov{bayt, sizeof(bayt)};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = kontrol;
  m.msg_controllen = sizeof(kontrol);
  ASSERT_EQ(::recvmsg(b.get(), &m, MSG_CMSG_CLOEXEC), 1);
  EXPECT_EQ(bayt[0], '{');
  metin::Fd f = ajanproto::parseRights(kontrol, m.msg_controllen);
  ASSERT_TRUE(f);
  EXPECT_EQ(HepsiniOku(f.get()), "veri");
  EXPECT_EQ("{" + HepsiniOku(b.get()), ajanproto::Kodla(r) + "\n");
}

// Control bytes built by hand: messages of the given kinds, each with its
// descriptors, laid out as the kernel lays them out.
std::vector<unsigned char> Kontrol(
    const std::vector<std::tuple<int, int, std::vector<int>>>& mesajlar) {
  std::vector<unsigned char> b;
  for (auto& [duzey, tur, fdler] : mesajlar) {
    size_t bas = b.size();
    b.resize(bas + CMSG_SPACE(sizeof(int) * fdler.size()));
    cmsghdr h{};
    h.cmsg_len = CMSG_LEN(sizeof(int) * fdler.size());
    h.cmsg_level = duzey;
    h.cmsg_type = tur;
    std::memcpy(b.data() + bas, &h, sizeof(h));
    std::memcpy(b.data() + bas + CMSG_LEN(0), fdler.data(), sizeof(int) * fdler.size());
  }
  return b;
}

int AcikKopya() { return ::open("/dev/null", O_RDONLY); }  // without close-on-exec

TEST(ParseRights, IlkTanimlayiciDonerDigerleriKapanir) {
  int a = AcikKopya(), b = AcikKopya(), c = AcikKopya();
  auto bayt = Kontrol({{SOL_SOCKET, SCM_CREDENTIALS, {}},
                       {SOL_SOCKET, SCM_RIGHTS, {a, b}},
                       {SOL_SOCKET, SCM_RIGHTS, {c}}});
  metin::Fd f = ajanproto::parseRights(bayt.data(), bayt.size());
  EXPECT_EQ(f.get(), a);
  EXPECT_TRUE(KapanistaKapanir(a));
  EXPECT_FALSE(Acik(b));
  EXPECT_FALSE(Acik(c));
}

TEST(ParseRights, CozulemeyenBaytlar) {
  {
    auto bos = ajanproto::parseRights(nullptr, 0);
    EXPECT_FALSE(bos);
  }
  {
    // A header that claims more than there is: nothing is returned, and the
    // descriptor already received is not left open.
    int a = AcikKopya(), b = AcikKopya();
    auto bayt = Kontrol({{SOL_SOCKET, SCM_RIGHTS, {a}}, {SOL_SOCKET, SCM_RIGHTS, {b}}});
    cmsghdr h;
    size_t ikinci = CMSG_SPACE(sizeof(int));
    std::memcpy(&h, bayt.data() + ikinci, sizeof(h));
    h.cmsg_len = 4096;
    std::memcpy(bayt.data() + ikinci, &h, sizeof(h));
    EXPECT_FALSE(ajanproto::parseRights(bayt.data(), bayt.size()));
    EXPECT_FALSE(Acik(a));
    ::close(b);  // never reached by the parser
  }
  {
    // Shorter than one header.
    auto bayt = Kontrol({{SOL_SOCKET, SCM_RIGHTS, {}}});
    EXPECT_FALSE(ajanproto::parseRights(bayt.data(), sizeof(cmsghdr) - 1));
  }
  {
    // Only other kinds of message.
    auto bayt = Kontrol({{SOL_SOCKET, SCM_CREDENTIALS, {1, 2, 3}}, {IPPROTO_IP, 1, {0}}});
    EXPECT_FALSE(ajanproto::parseRights(bayt.data(), bayt.size()));
    EXPECT_TRUE(Acik(0));
  }
}

}  // namespace
