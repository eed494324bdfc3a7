// The real `panel serve` tried as an attacker would before signing in: raw
// requests over a socket, each followed by a plain page view that the same
// process must still answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "db/db.h"

namespace fs = std::filesystem;

namespace {

const std::string kPanel = std::string(NORVIK_DERLEME) + "/cmd/panel/panel";

// Port 0, left by the zeroed address, lets the kernel pick a free loopback port, which getsockname
// then reads back. The socket is closed before returning so that the panel can bind the port
// itself.
int BosPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

int Baglan(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends the bytes, closes the sending side and reads until the server closes.
std::string Ham(int port, const std::string& istek) {
  // No connection gives an empty answer instead of a failure, which lets SetUpTestSuite call this
  // repeatedly until the panel listens.
  int s = Baglan(port);
  if (s < 0) return "";
  // The server may answer and close before it has read everything: the
  // write then fails, and the answer is still there to read.
  size_t gonderilen = 0;
  // send may take only part of a large request, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test program.
  while (gonderilen < istek.size()) {
    ssize_t n = ::send(s, istek.data() + gonderilen, istek.size() - gonderilen, MSG_NOSIGNAL);
    if (n <= 0) break;
    gonderilen += size_t(n);
  }
  ::shutdown(s, SHUT_WR);
  std::string out;
  char b[8192];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    // Twenty seconds of silence end the read, so a stuck server yields a short or empty answer
    // that the caller's checks reject.
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(s, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, size_t(n));
  }
  ::close(s);
  return out;
}

std::string DurumSatiri(const std::string& y) { return y.substr(0, y.find("\r\n")); }

// Every value of the header in the answer's head.
std::vector<std::string> Basliklar(const std::string& y, const std::string& ad) {
  std::vector<std::string> v;
  std::string bas = y.substr(0, y.find("\r\n\r\n"));
  // i stands on the line break before the next header, so the status line is skipped. The value
  // starts two characters past the name, after the colon and one space: "Location: /giris" gives
  // "/giris". Names match without regard to case.
  size_t i = bas.find("\r\n");
  while (i != std::string::npos) {
    size_t j = bas.find("\r\n", i + 2);
    std::string satir = bas.substr(i + 2, j == std::string::npos ? std::string::npos : j - i - 2);
    if (satir.size() > ad.size() && strncasecmp(satir.c_str(), (ad + ":").c_str(), ad.size() + 1) == 0)
      v.push_back(satir.substr(ad.size() + 2));
    i = j;
  }
  return v;
}

// Reads a field such as VmRSS from the process's status file. stoll skips the blanks before the
// number and stops at the unit, so the result is in KiB; -1 means that the process or the field is
// not there.
int64_t SurecKB(pid_t pid, const std::string& alan) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string satir;
  while (std::getline(f, satir))
    if (satir.rfind(alan + ":", 0) == 0) return std::stoll(satir.substr(alan.size() + 1));
  return -1;
}

// One panel process and one database serve the whole suite, so rows and sessions left by one test
// are still there in the next. The members are static because the suite set-up runs without a test
// object.
class PanelKenar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    klasor_ = fs::temp_directory_path() / ("panel-kenar-" + std::to_string(::getpid()));
    fs::create_directories(klasor_);
    {
      // The user is added and the connection closed at the end of this block, before the fork, so
      // the child inherits no open database and the panel finds an account ready.
      auto d = db::DB::Open((klasor_ / "panel.db").string());
      auth::CreateUser(*d, "yonetici", "kenar-parolasi-12");
    }
    port_ = BosPort();
    std::string kayit = (klasor_ / "panel.log").string();
    pid_ = ::fork();
    // The child sends its standard error to the log file and becomes the panel. If exec fails,
    // _exit leaves at once, without running the test program's exit handlers in the copy.
    if (pid_ == 0) {
      ::setenv("PANEL_DB", (klasor_ / "panel.db").c_str(), 1);
      ::setenv("PANEL_LISTEN", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
      ::setenv("PANEL_SUNUCU_IP", "192.0.2.1", 1);
      FILE* g = std::fopen(kayit.c_str(), "w");
      if (g) ::dup2(fileno(g), 2);
      ::execl(kPanel.c_str(), kPanel.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 200 tries with 50 ms between them, about ten seconds of pauses; the first page
    // answered with 200 ends the wait.
    for (int i = 0; i < 200; ++i) {
      if (DurumSatiri(Ham(port_, "GET /giris HTTP/1.1\r\nHost: x\r\n\r\n")) == "HTTP/1.1 200 OK") return;
      ::usleep(50000);
    }
  }
  static void TearDownTestSuite() {
    // Before a successful fork pid_ is -1, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    fs::remove_all(klasor_, ec);
  }

  // The panel is still the same process and still answers a page.
  void HalaAyakta(const std::string& ad) {
    // With WNOHANG, waitpid returns 0 only while the child still runs; a panel that has ended
    // would give its pid here. A page answered on the port alone would not prove that it is the
    // same process.
    ASSERT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << ad << ": panel ended";
    EXPECT_EQ(DurumSatiri(Ham(port_, "GET /giris HTTP/1.1\r\nHost: x\r\n\r\n")), "HTTP/1.1 200 OK") << ad;
  }

  static inline fs::path klasor_;
  static inline int port_ = 0;
  static inline pid_t pid_ = -1;
};

TEST_F(PanelKenar, HamIstekler) {
  ASSERT_GT(pid_, 0);
  auto a = [](size_t n) { return std::string(n, 'A'); };
  const std::string h = "Host: x\r\n";
  struct D {
    std::string ad, istek, durum;
    // Left empty by the rows that expect no redirect; the loop then requires that there is no
    // Location at all.
    std::string konum = {};  // the Location expected, when there is one
  };
  // The redirect rows check that the path is cleaned without decoding what is dangerous in a
  // header: %0d%0a comes back as %0D%0A, never as a real line break, and %5C stays encoded.
  // Repeated slashes, also those sent as %2F, shrink to one, because a browser reads a Location
  // that starts with two slashes as another host. A query is handed on as it was sent. The gzip
  // row places a second request behind the first, which must not get an answer of its own.
  std::vector<D> durumlar = {
      {"64 KiB alan değeri", "GET / HTTP/1.1\r\n" + h + "X-A: " + a(65534) + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"64 KiB alan adı", "GET / HTTP/1.1\r\n" + h + a(65534) + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"büyük ek alan", "POST /giris HTTP/1.1\r\n" + h +
                            "Transfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
                            "1\r\na\r\n0\r\nX-T: " + a(70000) + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"1 MiB üstü başlık", "GET /giris HTTP/1.1\r\n" + h + [&] {
         // Each field is below 64 KiB, so only the sum can be refused: 18 times 60007 bytes is
         // 1080126, above the 1048576 of 1 MiB.
         std::string s;
         for (int i = 0; i < 18; ++i) s += "X-A: " + a(60000) + "\r\n";
         return s;
       }() + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"çok sayıda alan", "GET /giris HTTP/1.1\r\n" + h + [] {
         // 200000 fields of 4 bytes are 800000 bytes, still under 1 MiB, so their number alone
         // must not cause a refusal.
         std::string s;
         for (int i = 0; i < 200000; ++i) s += "a:\r\n";
         return s;
       }() + "\r\n", "HTTP/1.1 200 OK"},
      {"yolda CRLF", "GET /x%0d%0aSet-Cookie:%20a=b// HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/x%0D%0ASet-Cookie:%20a=b/"},
      {"yolda ters bölü", "GET /%5Cevil.example// HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/%5Cevil.example/"},
      {"yolda sekme", "GET /%09/evil.example// HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/%09/evil.example/"},
      {"çift bölü", "GET //evil.example/a/.. HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/evil.example"},
      {"kaçışlı bölüler", "GET /%2F%2Fevil.example/ HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/evil.example/"},
      {"yolda NUL ve sorgu", "GET /a%00b//?x=%0d%0a HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 301 Moved Permanently",
       "/a%00b/?x=%0d%0a"},
      {"gzip aktarım ve kaçak istek",
       "POST /giris HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip\r\n\r\nGET /giris HTTP/1.1\r\n" + h + "\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked, identity", "POST /giris HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bilinmeyen kodlama", "POST /giris HTTP/1.1\r\n" + h + "Transfer-Encoding: br, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"uzunluk ve aktarım", "POST /giris HTTP/1.1\r\n" + h +
                                 "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Host yok", "GET /giris HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& d : durumlar) {
    std::string y = Ham(port_, d.istek);
    EXPECT_EQ(DurumSatiri(y), d.durum) << d.ad;
    // Exactly one answer: nothing of the body was read as a request.
    EXPECT_EQ(y.find("HTTP/1.1", 1), std::string::npos) << d.ad;
    EXPECT_TRUE(Basliklar(y, "Set-Cookie").empty()) << d.ad;
    auto konum = Basliklar(y, "Location");
    if (d.konum.empty()) {
      EXPECT_TRUE(konum.empty()) << d.ad;
    } else {
      ASSERT_EQ(konum.size(), 1u) << d.ad;
      EXPECT_EQ(konum[0], d.konum) << d.ad;
      // Always a path on this server.
      EXPECT_TRUE(std::regex_match(konum[0], std::regex("/[A-Za-z0-9%._~!$&'()*+,;=:@-][^\\\\\\s]*|/"))) << konum[0];
    }
    HalaAyakta(d.ad);
  }
}

TEST_F(PanelKenar, MilyonlarcaBosAlanBellegiSisirmez) {
  ASSERT_GT(pid_, 0);
  // A signed-in client's form may be large (anyone else's is refused past
  // a small cap before it is read): eight million empty fields, and no
  // form token among them.
  auto d = db::DB::Open((klasor_ / "panel.db").string());
  // The session is written straight into the database that the panel uses, so its token works as a
  // cookie without a sign-in.
  auto o = auth::NewSession(*d, auth::UserByName(*d, "yonetici").ID, auth::StageTam);
  int64_t once = SurecKB(pid_, "VmRSS");
  std::string govde;
  govde.reserve(16 << 20);
  while (govde.size() < (16u << 20)) govde += "a&";
  std::string y = Ham(port_, "POST /cron HTTP/1.1\r\nHost: x\r\nCookie: panel_oturum=" + o.token +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " + std::to_string(govde.size()) + "\r\n\r\n" + govde);
  EXPECT_EQ(DurumSatiri(y), "HTTP/1.1 403 Forbidden");
  // The body itself is held once; eight million fields once cost half a
  // gigabyte on top of it.
  int64_t tepe = SurecKB(pid_, "VmHWM");
  // Both values are in KiB, so the limit is 128 MiB for a body of 16 MiB. VmHWM is the peak since
  // the process started, so it still shows memory that was freed before this read.
  EXPECT_LT(tepe - once, 128 * 1024) << "önce " << once << " KiB, tepe " << tepe << " KiB";
  HalaAyakta("boş alanlar");
}

TEST_F(PanelKenar, UzunKullaniciAdiKesilerekKaydedilir) {
  ASSERT_GT(pid_, 0);
  std::string ad(60 << 10, 'k');  // far past the audit field, within the sign-in form's body cap
  std::string govde = "kullanici=" + ad + "&parola=yanlis";
  std::string y = Ham(port_, "POST /giris HTTP/1.1\r\nHost: x\r\nX-Real-IP: 198.51.100.7\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(govde.size()) + "\r\n\r\n" + govde);
  EXPECT_EQ(DurumSatiri(y), "HTTP/1.1 401 Unauthorized");
  auto d = db::DB::Open((klasor_ / "panel.db").string());
  auto r = d->Query("SELECT detail FROM audit_log WHERE action = 'giris_hatali' ORDER BY id DESC LIMIT 1");
  ASSERT_EQ(r.size(), 1u);
  // The limit counts characters, and the ellipsis takes the place of the last one although it is
  // three bytes long.
  EXPECT_EQ(r[0].Metin(0), std::string(db::kDenetimSiniri - 1, 'k') + "\u2026");
  HalaAyakta("uzun ad");
}

TEST_F(PanelKenar, YanlisBelirtecleCikisReddedilir) {
  ASSERT_GT(pid_, 0);
  auto d = db::DB::Open((klasor_ / "panel.db").string());
  auto u = auth::UserByName(*d, "yonetici");
  auto o = auth::NewSession(*d, u.ID, auth::StageTam);
  std::string csrf = auth::GetSession(*d, o.token).CSRF;
  auto cikis = [&](const std::string& govde) {
    return Ham(port_, "POST /cikis HTTP/1.1\r\nHost: x\r\nCookie: panel_oturum=" + o.token +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(govde.size()) + "\r\n\r\n" + govde);
  };
  // No token, a wrong one, and the right one without its first character, which a comparison of
  // only part of the token could accept. The correct token comes last because it ends the session.
  for (const std::string& govde : std::vector<std::string>{"", "csrf=yanlis", "csrf=" + csrf.substr(1)}) {
    std::string y = cikis(govde);
    EXPECT_EQ(DurumSatiri(y), "HTTP/1.1 403 Forbidden") << govde;
    EXPECT_TRUE(Basliklar(y, "Set-Cookie").empty()) << govde;
    // GetSession throws for a session that is gone, as the last check of this test shows, so no
    // exception means that the refused request left it open.
    EXPECT_NO_THROW(auth::GetSession(*d, o.token)) << govde;
  }
  std::string y = cikis("csrf=" + csrf);
  EXPECT_EQ(DurumSatiri(y), "HTTP/1.1 303 See Other");
  EXPECT_EQ(Basliklar(y, "Location"), std::vector<std::string>{"/giris"});
  EXPECT_THROW(auth::GetSession(*d, o.token), std::exception);
  HalaAyakta("çıkış");
}

}  // namespace
