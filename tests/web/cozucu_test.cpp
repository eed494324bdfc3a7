// The public resolver against a real dnsmasq on a loopback port: address,
// MX and TXT answers, a missing name, a TXT answer too large for UDP (TCP
// fallback), and a resolver that does not answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "metin/fd.h"
#include "web/dns/dns.h"

extern char** environ;

namespace {

using namespace web;

uint16_t BosPort() {
  metin::Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

class Dnsmasq {
 public:
  explicit Dnsmasq(std::vector<std::string> kayitlar) {
    port_ = BosPort();
    std::vector<std::string> argv = {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                     "--no-hosts", "--bind-interfaces", "--listen-address=127.0.0.1",
                                     "--port=" + std::to_string(port_), "--pid-file", "--user=root",
                                     "--log-facility=/dev/null"};
    argv.insert(argv.end(), kayitlar.begin(), kayitlar.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::string yol = ::access("/usr/sbin/dnsmasq", X_OK) == 0 ? "/usr/sbin/dnsmasq" : "dnsmasq";
    if (posix_spawnp(&pid_, yol.c_str(), nullptr, nullptr, a.data(), environ) != 0) pid_ = 0;
    // Ready once it answers on TCP.
    for (int i = 0; i < 300; ++i) {
      metin::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in h{};
      h.sin_family = AF_INET;
      h.sin_port = htons(port_);
      h.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s.get(), reinterpret_cast<sockaddr*>(&h), sizeof h) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  uint16_t Port() const { return port_; }
  bool Calisiyor() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

TEST(GenelCozucu, Sorgular) {
  std::string uzun = "--txt-record=uzun.example.test";
  for (int i = 0; i < 4; ++i) uzun += "," + std::string(200, char('a' + i));
  Dnsmasq d({"--host-record=example.test,192.0.2.10,2001:db8::10", "--host-record=www.example.test,192.0.2.11",
             "--mx-host=example.test,mail.example.test,10", "--txt-record=example.test,v=spf1 mx ~all",
             "--txt-record=parca.example.test,ab,cd", uzun});
  ASSERT_TRUE(d.Calisiyor());
  Cozucu c("127.0.0.1", d.Port());
  metin::Baglam b = metin::Baglam::Sureli(std::chrono::seconds(10));

  std::vector<std::string> adresler;
  ASSERT_EQ(c.LookupHost(b, "example.test", adresler), std::nullopt);
  EXPECT_EQ(adresler, (std::vector<std::string>{"192.0.2.10", "2001:db8::10"}));
  ASSERT_EQ(c.LookupHost(b, "www.example.test", adresler), std::nullopt);
  EXPECT_EQ(adresler, std::vector<std::string>{"192.0.2.11"});
  EXPECT_TRUE(c.LookupHost(b, "yok.example.test", adresler).has_value());

  std::vector<mxCevap> mx;
  ASSERT_EQ(c.LookupMX(b, "example.test", mx), std::nullopt);
  ASSERT_EQ(mx.size(), 1u);
  EXPECT_EQ(mx[0].Host, "mail.example.test.");
  EXPECT_EQ(mx[0].Pref, 10);

  std::vector<std::string> txt;
  ASSERT_EQ(c.LookupTXT(b, "example.test", txt), std::nullopt);
  EXPECT_EQ(txt, std::vector<std::string>{"v=spf1 mx ~all"});
  ASSERT_EQ(c.LookupTXT(b, "parca.example.test", txt), std::nullopt);
  EXPECT_EQ(txt, std::vector<std::string>{"abcd"});
  // Over 512 bytes: truncated over UDP, read again over TCP.
  ASSERT_EQ(c.LookupTXT(b, "uzun.example.test", txt), std::nullopt);
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_EQ(txt[0].size(), 800u);
}

TEST(GenelCozucu, CevapsizCozucu) {
  uint16_t port = BosPort();  // nothing listens there
  Cozucu c("127.0.0.1", port);
  std::vector<std::string> a;
  auto bas = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.LookupHost(metin::Baglam::Sureli(std::chrono::seconds(2)), "example.test", a).has_value());
  EXPECT_TRUE(a.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(15));
  // An expired deadline asks nothing.
  EXPECT_TRUE(c.LookupHost(metin::Baglam::Sureli(std::chrono::seconds(0)), "example.test", a).has_value());
}

}  // namespace
