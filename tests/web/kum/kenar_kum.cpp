// What a client can do to the real panel before signing in, over raw sockets
// from several loopback addresses: bodies the panel must not read, parked
// and piled-up connections, bursts of wrong passwords, forged client
// addresses and cookies set by other sites on the same host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>

#include "auth/auth.h"
#include "db/db.h"
#include "web/kum/panel_sureci.h"

namespace kumweb {
namespace {

// A client connection from a chosen loopback address.
class Ham {
 public:
  explicit Ham(int port, const char* kaynak = "127.0.0.1") {
    s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in k{};
    k.sin_family = AF_INET;
    ::inet_pton(AF_INET, kaynak, &k.sin_addr);
    ::bind(s_, reinterpret_cast<sockaddr*>(&k), sizeof k);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bagli_ = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Ham() { ::close(s_); }
  Ham(const Ham&) = delete;
  Ham& operator=(const Ham&) = delete;

  bool bagli() const { return bagli_; }
  bool Yaz(const std::string& v) { return ::send(s_, v.data(), v.size(), MSG_NOSIGNAL) == ssize_t(v.size()); }
  // Sends `parca` again and again until the server stops taking bytes (it
  // ended the connection, or nothing drained for a second) or `en_cok` went
  // out; returns how much went out.
  int64_t Doldur(const std::string& parca, int64_t en_cok) {
    int64_t giden = 0;
    while (giden < en_cok) {
      pollfd p{s_, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
      ssize_t n = ::send(s_, parca.data(), parca.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      giden += n;
    }
    return giden;
  }
  // The answer's head (status line and headers), read within the time.
  std::string Bas(std::chrono::milliseconds sure = 10s) {
    auto son = std::chrono::steady_clock::now() + sure;
    while (gelen_.find("\r\n\r\n") == std::string::npos && Oku(son)) {
    }
    return gelen_.substr(0, gelen_.find("\r\n\r\n"));
  }
  int Kod(std::chrono::milliseconds sure = 10s) {
    std::string b = Bas(sure);
    return b.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(b.c_str() + 9) : 0;
  }
  // True when the server ended the connection within the time.
  bool Kapandi(std::chrono::milliseconds sure) {
    auto son = std::chrono::steady_clock::now() + sure;
    while (Oku(son)) {
    }
    return kapandi_;
  }
  const std::string& gelen() const { return gelen_; }

 private:
  bool Oku(std::chrono::steady_clock::time_point son) {
    auto kalan = std::chrono::duration_cast<std::chrono::milliseconds>(son - std::chrono::steady_clock::now());
    if (kalan.count() <= 0 || kapandi_) return false;
    pollfd p{s_, POLLIN, 0};
    if (::poll(&p, 1, int(kalan.count())) <= 0) return false;
    char b[16384];
    ssize_t n = ::recv(s_, b, sizeof b, 0);
    if (n <= 0) {
      kapandi_ = true;
      return false;
    }
    gelen_.append(b, size_t(n));
    return true;
  }
  int s_ = -1;
  bool bagli_ = false;
  bool kapandi_ = false;
  std::string gelen_;
};

// Descriptors of the process that are files under /tmp (a spooled body
// shows as "/tmp/#123 (deleted)").
int GeciciDosyalar(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto& g : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto hedef = fs::read_symlink(g.path(), ec);
    if (!ec && hedef.string().rfind("/tmp/", 0) == 0) ++n;
  }
  return n;
}

// CPU time the process has used (user and system).
std::chrono::milliseconds Islemci(pid_t pid) {
  std::string s = Oku("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream ss(s.substr(s.rfind(')') + 2));
  std::string alan;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && ss >> alan; ++i) {
    if (i == 14) utime = std::atol(alan.c_str());
    if (i == 15) stime = std::atol(alan.c_str());
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

int64_t Say(const PanelSureci& p, const std::string& sql) {
  auto d = db::DB::Open(p.dizin() + "/panel.db");
  return d->QueryRow(sql)->Int(0);
}

std::string Csrf(const PanelSureci& p) {
  auto d = db::DB::Open(p.dizin() + "/panel.db");
  std::string cerez = p.TamCerez();
  return auth::GetSession(*d, cerez.substr(cerez.find('=') + 1)).CSRF;
}

std::string Form(const PanelSureci& p, const std::string& yol, const std::string& govde, const std::string& ek = "") {
  return "POST " + yol + " HTTP/1.1\r\nHost: " + p.Host() +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(govde.size()) +
         "\r\n" + ek + "\r\n" + govde;
}

TEST(Kenar, BodiesWithoutASessionAreAnsweredUnread) {
  PanelSureci p;
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  const int64_t beyan = 640ll << 20;
  const std::string parca(256 * 1024, 'x');
  struct Durum {
    std::string yontem, yol, cerez;
    int kod;
    std::string konum;
  } durumlar[] = {
      // Every long route, a site number that does not exist included.
      {"POST", "/siteler/999/dosyalar/sil", "", 303, "/giris"},
      {"POST", "/siteler/999/dosyalar/ac", "", 303, "/giris"},
      {"POST", "/siteler/999/dosyalar/sikistir", "", 303, "/giris"},
      {"POST", "/siteler/999/dosyalar/yukle", "", 303, "/giris"},
      {"GET", "/siteler/999/dosyalar/indir", "", 303, "/giris"},
      {"POST", "/siteler/999/zaman/kapat", "", 303, "/giris"},
      {"POST", "/siteler/999/zaman/don", "", 303, "/giris"},
      {"POST", "/siteler/999/onizleme", "", 303, "/giris"},
      {"POST", "/siteler/999/saglik", "", 303, "/giris"},
      // Normal routes, a session that is not (yet) full, a path of no route,
      // and the sign-in itself (a small cap).
      {"POST", "/siteler", "", 303, "/giris"},
      {"POST", "/hesap/parola", "panel_oturum=uydurma", 303, "/giris"},
      {"POST", "/siteler/999/dosyalar/yukle", p.ParolaCerez(), 303, "/2fa-kurulum"},
      {"POST", "/yok/boyle/bir/yol", "", 413, ""},
      {"POST", "/giris", "", 413, ""},
  };
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.yontem + " " + d.yol);
    Ham h(p.port());
    ASSERT_TRUE(h.bagli());
    std::string bas = d.yontem + " " + d.yol + " HTTP/1.1\r\nHost: " + p.Host() +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(beyan) +
                      "\r\n" + (d.cerez.empty() ? "" : "Cookie: " + d.cerez + "\r\n") + "\r\n";
    h.Yaz(bas + parca);
    EXPECT_EQ(GeciciDosyalar(p.pid()), 0);
    EXPECT_EQ(h.Kod(), d.kod) << h.gelen().substr(0, 300);
    std::string b = h.Bas();
    if (!d.konum.empty()) EXPECT_NE(b.find("Location: " + d.konum + "\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("Connection: close"), std::string::npos) << b;
    // The client keeps sending: beyond the sockets' buffers (a few MiB on
    // loopback) and the little the panel drops before closing, nothing more
    // goes in. A panel that read the body would take all of it.
    EXPECT_LT(h.Doldur(parca, beyan), 32 << 20);
    EXPECT_TRUE(h.Kapandi(10s));
    EXPECT_EQ(GeciciDosyalar(p.pid()), 0);
  }

  // A head alone on a long route: answered at once, not held for hours.
  Ham h(p.port());
  h.Yaz("POST /siteler/1/dosyalar/sil HTTP/1.1\r\nHost: " + p.Host() + "\r\nContent-Length: 100\r\n\r\n");
  EXPECT_EQ(h.Kod(), 303);
  EXPECT_TRUE(h.Kapandi(10s));

  // With the full session the upload is read (and spooled) as before: the
  // form token is checked once the body is in, so the 403 comes after all of it.
  {
    Ham y(p.port());
    const int64_t boy = 40 << 20;
    y.Yaz("POST /siteler/999/dosyalar/yukle HTTP/1.1\r\nHost: " + p.Host() + "\r\nCookie: " + p.TamCerez() +
          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(boy) + "\r\n\r\n");
    EXPECT_EQ(y.Doldur(parca, boy), boy);
    EXPECT_EQ(y.Kod(30s), 403);
  }
}

TEST(Kenar, ConnectionCapsHoldAndANewClientIsStillServed) {
  PanelSureci p({{"PANEL_BAGLANTI_SINIRI", "8"}, {"PANEL_ADRES_BAGLANTI_SINIRI", "4"}});
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  // Six idle connections from one address: the last two are closed at once.
  std::vector<std::unique_ptr<Ham>> a;
  for (int i = 0; i < 6; ++i) a.push_back(std::make_unique<Ham>(p.port(), "127.0.0.2"));
  int kapanan = 0;
  for (auto& h : a) kapanan += h->Kapandi(300ms);
  EXPECT_EQ(kapanan, 2);
  // Four more from another address fill the total.
  std::vector<std::unique_ptr<Ham>> b;
  for (int i = 0; i < 4; ++i) b.push_back(std::make_unique<Ham>(p.port(), "127.0.0.3"));
  for (auto& h : b) EXPECT_FALSE(h->Kapandi(100ms));
  // A new client still gets the sign-in page: an idle connection makes room.
  Ham yeni(p.port(), "127.0.0.4");
  yeni.Yaz("GET /giris HTTP/1.1\r\nHost: " + p.Host() + "\r\n\r\n");
  EXPECT_EQ(yeni.Kod(), 200);
  kapanan = 0;
  for (auto& h : a) kapanan += h->Kapandi(100ms);
  for (auto& h : b) kapanan += h->Kapandi(100ms);
  EXPECT_EQ(kapanan, 3);
}

TEST(Kenar, SignInBodiesTrickledInGiveTheirPlaceToo) {
  PanelSureci p({{"PANEL_BAGLANTI_SINIRI", "8"}, {"PANEL_ADRES_BAGLANTI_SINIRI", "4"}});
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  // Eight sign-ins from two addresses whose bodies never finish fill the total.
  const std::string form = Form(p, "/giris", "kullanici=" + std::string(60000, 'k') + "&parola=x");
  std::vector<std::unique_ptr<Ham>> yavas;
  for (const char* kaynak : {"127.0.0.5", "127.0.0.6"})
    for (int i = 0; i < 4; ++i) {
      yavas.push_back(std::make_unique<Ham>(p.port(), kaynak));
      EXPECT_TRUE(yavas.back()->Yaz(form.substr(0, form.size() - 50000)));
    }
  for (auto& h : yavas) EXPECT_FALSE(h->Kapandi(100ms));
  // A new client still gets the sign-in page: one of them makes room.
  Ham yeni(p.port(), "127.0.0.7");
  yeni.Yaz("GET /giris HTTP/1.1\r\nHost: " + p.Host() + "\r\n\r\n");
  EXPECT_EQ(yeni.Kod(), 200);
  int kapanan = 0;
  for (auto& h : yavas) kapanan += h->Kapandi(100ms);
  EXPECT_EQ(kapanan, 1);
  // Without a session a body past the small form's cap is refused from the head.
  Ham buyuk(p.port(), "127.0.0.7");
  buyuk.Yaz("POST /giris HTTP/1.1\r\nHost: " + p.Host() +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 70000\r\n\r\n");
  EXPECT_EQ(buyuk.Kod(), 413);
}

TEST(Kenar, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinning) {
  // The panel started under a hard limit of 64 descriptors, through a shell
  // that sets it and then becomes the panel.
  const std::string sarmal = "/run/kenar-panel-64.sh";
  const char* onceki = std::getenv("WEB_KUM_PANEL");
  const std::string program = onceki && *onceki ? onceki : NORVIK_DERLEME "/cmd/panel/panel";
  {
    std::ofstream(sarmal) << "#!/bin/sh\nulimit -n 64\nexec " << program << " \"$@\"\n";
    fs::permissions(sarmal, fs::perms(0755));
  }
  ::setenv("WEB_KUM_PANEL", sarmal.c_str(), 1);
  PanelSureci p({{"PANEL_BAGLANTI_SINIRI", "10000"}, {"PANEL_ADRES_BAGLANTI_SINIRI", "10000"}});
  if (onceki) ::setenv("WEB_KUM_PANEL", program.c_str(), 1);
  else ::unsetenv("WEB_KUM_PANEL");
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  ASSERT_NE(Oku("/proc/" + std::to_string(p.pid()) + "/limits").find("Max open files            64"),
            std::string::npos);
  std::vector<std::unique_ptr<Ham>> tut;
  for (int i = 0; i < 100; ++i) tut.push_back(std::make_unique<Ham>(p.port(), "127.0.0.5"));
  std::this_thread::sleep_for(300ms);
  auto once = Islemci(p.pid());
  std::this_thread::sleep_for(2s);
  // A spinning loop would take the whole two seconds of a core.
  EXPECT_LT((Islemci(p.pid()) - once).count(), 500);
  tut.clear();
  Ham h(p.port());
  h.Yaz("GET /giris HTTP/1.1\r\nHost: " + p.Host() + "\r\n\r\n");
  EXPECT_EQ(h.Kod(), 200);
}

TEST(Kenar, ABurstOfWrongPasswordsChecksNoMoreThanTheLimit) {
  // Connections per address are not what this measures.
  PanelSureci p(std::map<std::string, std::string>{{"PANEL_ADRES_BAGLANTI_SINIRI", "1000"}});
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  std::atomic<int> yanlis{0}, engel{0}, diger{0};
  std::atomic<bool> basla{false};
  std::vector<std::thread> t;
  for (int i = 0; i < 200; ++i)
    t.emplace_back([&] {
      Ham h(p.port(), "127.0.0.6");
      while (!basla) std::this_thread::yield();
      h.Yaz(Form(p, "/giris", "kullanici=yonetici&parola=yanlis-parola"));
      int k = h.Kod(60s);
      (k == 401 ? yanlis : k == 429 || k == 503 ? engel : diger)++;
    });
  basla = true;
  // The sign-in page still answers another client during the burst.
  Ham baska(p.port(), "127.0.0.7");
  baska.Yaz("GET /giris HTTP/1.1\r\nHost: " + p.Host() + "\r\n\r\n");
  EXPECT_EQ(baska.Kod(30s), 200);
  for (auto& x : t) x.join();
  EXPECT_LE(yanlis.load(), 5);
  EXPECT_EQ(yanlis + engel, 200);
  EXPECT_EQ(diger.load(), 0);
  EXPECT_LE(Say(p, "SELECT COUNT(*) FROM audit_log WHERE action = 'giris_hatali'"), 5);

  // The account page's checks are limited the same way: a stolen session
  // may not guess the password faster than the sign-in page.
  std::string csrf = Csrf(p);
  std::atomic<int> hesap_yanlis{0};
  t.clear();
  for (int i = 0; i < 30; ++i)
    t.emplace_back([&, i] {
      Ham h(p.port(), "127.0.0.8");
      std::string yol = i % 3 == 0 ? "/hesap/ad" : i % 3 == 1 ? "/hesap/parola" : "/hesap/2fa";
      h.Yaz(Form(p, yol, "csrf=" + csrf + "&ad=baska&mevcut=yanlis&yeni=yeni-parola-123&yeni2=yeni-parola-123",
                 "Cookie: " + p.TamCerez() + "\r\n"));
      if (h.Kod(60s) == 400) ++hesap_yanlis;
    });
  for (auto& x : t) x.join();
  EXPECT_LE(hesap_yanlis.load(), 5);
  EXPECT_LE(Say(p, "SELECT COUNT(*) FROM audit_log WHERE action = 'giris_hatali' AND user_id <> 0"), 5);
}

TEST(Kenar, OnlyTheConfiguredProxyNamesTheClient) {
  PanelSureci p(std::map<std::string, std::string>{{"PANEL_TRUST_PROXY", "127.0.0.1"}});
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  struct Durum {
    const char* kaynak;
    const char* xreal;
    const char* gorulen;
  } durumlar[] = {
      {"127.0.0.9", "198.51.100.7", "127.0.0.9"},  // a site's code on this machine
      {"127.0.0.1", "198.51.100.8", "198.51.100.8"},
  };
  for (auto& d : durumlar) {
    Ham h(p.port(), d.kaynak);
    h.Yaz(Form(p, "/giris", "kullanici=yonetici&parola=yanlis", std::string("X-Real-IP: ") + d.xreal + "\r\n"));
    EXPECT_EQ(h.Kod(30s), 401);
    EXPECT_EQ(Say(p, std::string("SELECT COUNT(*) FROM audit_log WHERE action = 'giris_hatali' AND ip = '") +
                         d.gorulen + "'"),
              1)
        << d.kaynak;
  }
}

TEST(Kenar, CookiesOfOtherSitesNeitherLockOutNorShadowTheSession) {
  PanelSureci p;
  ASSERT_TRUE(p.Hazir()) << p.Gunluk();
  auto yabanci = [](size_t boy) {
    std::string c;
    for (int i = 0; c.size() < boy; ++i) c += "site" + std::to_string(i) + "=" + std::string(3900, 'c') + "; ";
    return c;
  };
  {
    // 40 KB of foreign cookies: the pages still work.
    Ham h(p.port());
    h.Yaz("GET / HTTP/1.1\r\nHost: " + p.Host() + "\r\nCookie: " + yabanci(40000) + p.TamCerez() + "\r\n\r\n");
    EXPECT_EQ(h.Kod(), 200);
  }
  {
    // Too many to read: the browser is told to drop the host's cookies.
    Ham h(p.port());
    h.Yaz("GET /giris HTTP/1.1\r\nHost: " + p.Host() + "\r\nCookie: " + yabanci(80000) + "\r\n\r\n");
    EXPECT_EQ(h.Kod(), 431);
    EXPECT_NE(h.Bas().find("Clear-Site-Data: \"cookies\""), std::string::npos) << h.Bas();
  }
  // A second panel_oturum, before or after the real one, never counts as a
  // session, and the answer clears the cookies.
  for (std::string cerez : {"panel_oturum=sitenin; " + p.TamCerez(), p.TamCerez() + "; panel_oturum=sitenin"}) {
    Ham h(p.port());
    h.Yaz("GET / HTTP/1.1\r\nHost: " + p.Host() + "\r\nCookie: " + cerez + "\r\n\r\n");
    EXPECT_EQ(h.Kod(), 303) << cerez;
    EXPECT_NE(h.Bas().find("Location: /giris"), std::string::npos);
    EXPECT_NE(h.Bas().find("Clear-Site-Data: \"cookies\""), std::string::npos);
  }
}

}  // namespace
}  // namespace kumweb
