// The public resolver against a real dnsmasq on a loopback port: address,
// MX and TXT answers, a missing name, a TXT answer too large for UDP (TCP
// fallback), and a resolver that does not answer.
#include <gtest/gtest.h>

#include "web/dns/dns.h"
#include "web/dnsmasq.h"

namespace {

using namespace web;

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
