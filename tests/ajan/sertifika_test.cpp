// Certificates without the sandbox: reading certbot's store from a scratch
// folder, certbot's output, the certbot runner's limits and the reachability
// probe against small servers on loopback addresses.
#include "ajan/sertifika/sertifika.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "ajan/ajan.h"
#include "ajan/gecici.h"
#include "metin/surec.h"

namespace {

namespace fs = std::filesystem;
using ajantest::GeciciKlasor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ajan::certbotError;
using ajan::certNames;
using ajan::certStatus;
using ajan::readCert;

// A self-signed leaf with the given names, end and issuer common name, as PEM.
std::string SertifikaPEM(const std::vector<std::string>& adlar, int64_t bitis, const std::string& veren) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400L * 400);
  ASN1_TIME_set(X509_getm_notAfter(x), time_t(bitis));
  X509_set_pubkey(x, k);
  auto ekle = [](X509_NAME* n, const char* alan, const std::string& v) {
    X509_NAME_add_entry_by_txt(n, alan, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.c_str()), -1, -1, 0);
  };
  ekle(X509_get_subject_name(x), "CN", "leaf");
  X509_NAME* ver = X509_NAME_new();
  ekle(ver, "O", "Kurum");
  if (!veren.empty()) ekle(ver, "CN", veren);
  X509_set_issuer_name(x, ver);
  X509_NAME_free(ver);
  if (!adlar.empty()) {
    std::string san;
    for (const auto& a : adlar) san += (san.empty() ? "DNS:" : ",DNS:") + a;
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, k, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, size_t(n));
  BIO_free(b);
  X509_free(x);
  EVP_PKEY_free(k);
  return s;
}

const int64_t kBitis = 1893456000;  // 2030-01-01 00:00:00 UTC

// A lineage folder <kok>/live/<ad> as certbot leaves it.
void Soy(const GeciciKlasor& g, const std::string& ad, const std::string& cert) {
  g.Yaz("live/" + ad + "/cert.pem", cert);
  g.Yaz("live/" + ad + "/privkey.pem", "anahtar");
}

TEST(ReadCert, NamesEndAndIssuerOfTheLeaf) {
  GeciciKlasor g;
  Soy(g, "site.example", SertifikaPEM({"site.example", "www.site.example", "shop.site.example"}, kBitis, "Ara CA"));
  auto c = readCert("site.example", g.yol());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Adlar);
  EXPECT_THAT(*c->Adlar, ElementsAre("site.example", "www.site.example", "shop.site.example"));
  EXPECT_EQ(c->Bitis, kBitis);
  EXPECT_EQ(c->Veren, "Ara CA");
}

TEST(ReadCert, WhatCountsAsNoCertificate) {
  const std::string iyi = SertifikaPEM({"a.example"}, kBitis, "CA");
  const std::string anahtar = "-----BEGIN PRIVATE KEY-----\nTUlJ\n-----END PRIVATE KEY-----\n";
  struct Durum {
    const char* ad;
    std::function<void(const GeciciKlasor&)> kur;
    bool var;
  } durumlar[] = {
      {"ordinary", [&](const GeciciKlasor& g) { Soy(g, "a.example", iyi); }, true},
      {"text before the first block", [&](const GeciciKlasor& g) { Soy(g, "a.example", "yorum\n" + iyi); }, true},
      {"chain after the leaf", [&](const GeciciKlasor& g) { Soy(g, "a.example", iyi + iyi); }, true},
      {"key link pointing nowhere",
       [&](const GeciciKlasor& g) {
         g.Yaz("live/a.example/cert.pem", iyi);
         fs::create_symlink("../../archive/yok.pem", g.yol() + "/live/a.example/privkey.pem");
       },
       true},
      {"no key", [&](const GeciciKlasor& g) { g.Yaz("live/a.example/cert.pem", iyi); }, false},
      {"no certificate file", [&](const GeciciKlasor& g) { g.Yaz("live/a.example/privkey.pem", "k"); }, false},
      {"first block is a key", [&](const GeciciKlasor& g) { Soy(g, "a.example", anahtar + iyi); }, false},
      {"no PEM block", [&](const GeciciKlasor& g) { Soy(g, "a.example", "sertifika değil\n"); }, false},
      {"block of garbage",
       [&](const GeciciKlasor& g) { Soy(g, "a.example", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"); },
       false},
  };
  for (const auto& d : durumlar) {
    GeciciKlasor g;
    d.kur(g);
    EXPECT_EQ(readCert("a.example", g.yol()).has_value(), d.var) << d.ad;
  }
}

TEST(ReadCert, NamesOutsideTheStoreAreNeverRead) {
  GeciciKlasor g;
  Soy(g, "a.example", SertifikaPEM({"a.example"}, kBitis, "CA"));
  EXPECT_TRUE(readCert("a.example", g.yol()));
  EXPECT_FALSE(readCert("../live/a.example", g.yol()));
  EXPECT_FALSE(readCert("..", g.yol() + "/live/a.example/x"));
  EXPECT_FALSE(readCert("", g.yol()));
}

TEST(ReadCert, CertificateWithoutNamesHasAnEmptyList) {
  GeciciKlasor g;
  Soy(g, "a.example", SertifikaPEM({}, kBitis, ""));
  auto c = readCert("a.example", g.yol());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Adlar);
  EXPECT_TRUE(c->Adlar->empty());
  EXPECT_EQ(c->Veren, "");
}

TEST(CertStatus, OnlyReadableLineagesNamedAfterDomains) {
  GeciciKlasor g;
  EXPECT_TRUE(certStatus(g.yol()).empty()) << "no live folder";
  Soy(g, "bir.example", SertifikaPEM({"bir.example"}, kBitis, "CA"));
  Soy(g, "iki.example", SertifikaPEM({"iki.example", "www.iki.example"}, kBitis + 1, "CA"));
  g.Yaz("live/anahtarsiz.example/cert.pem", SertifikaPEM({"anahtarsiz.example"}, kBitis, "CA"));
  g.Yaz("live/dosya.example", "düz dosya");
  Soy(g, "alan_degil", SertifikaPEM({"x.example"}, kBitis, "CA"));
  g.Yaz("live/README", "certbot");
  fs::create_directory_symlink("bir.example", g.yol() + "/live/bag.example");
  auto m = certStatus(g.yol());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("bir.example").Bitis, kBitis);
  EXPECT_THAT(*m.at("iki.example").Adlar, ElementsAre("iki.example", "www.iki.example"));
}

TEST(CertbotError, KeepsTheUsefulLines) {
  struct Durum {
    std::string cikti, beklenen;
  } durumlar[] = {
      {"Saving debug log\n  Domain: a.example\n  Type:   unauthorized  \n  Detail: 404 at http://a.example\n\nHint: x\n",
       "Domain: a.example Type:   unauthorized Detail: 404 at http://a.example"},
      {"Type: x\nsomething\nDetail: y\n", "Type: x Detail: y"},
      {"Error: too many certificates already issued\nurn:ietf:params:acme:error:rateLimited: slow\n",
       "Error: too many certificates already issued urn:ietf:params:acme:error:rateLimited: slow"},
      {"type: lower case does not count\nToo Many neither\n\n", "Too Many neither"},
      {"  \nAn unexpected error occurred:\nConnectionError: refused  \n\n", "ConnectionError: refused"},
      {"  tek satır  ", "tek satır"},
      {"", ""},
      {"\n \n", ""},
  };
  for (const auto& d : durumlar) EXPECT_EQ(certbotError(d.cikti), d.beklenen) << d.cikti;
}

TEST(CertNames, DomainWwwThenSubdomainsInTheirOrder) {
  EXPECT_THAT(certNames("example.org", {"wiki", "shop"}),
              ElementsAre("example.org", "www.example.org", "wiki.example.org", "shop.example.org"));
  EXPECT_THAT(certNames("example.org", {}), ElementsAre("example.org", "www.example.org"));
}

// certbot replaced by a script of the test; the runner still goes through the seam.
struct SahteCertbot {
  GeciciKlasor g;
  std::vector<std::string> argv;
  ajan::Ajan a{8080, 8443};
  explicit SahteCertbot(const std::string& betik) {
    std::string yol = g.Yaz("certbot", "#!/bin/sh\n" + betik);
    ::chmod(yol.c_str(), 0755);
    a.calistirici = [this, yol](const metin::Komut& k) {
      argv = k.argv;
      metin::Komut kk = k;
      kk.argv[0] = yol;
      return metin::Calistir(kk);
    };
  }
};

TEST(RunCertbot, SuccessFailureAndTimeLimit) {
  {
    SahteCertbot c("exit 0\n");
    EXPECT_EQ(ajan::runCertbot(c.a, {"certonly", "-d", "a.example"}, std::chrono::seconds(30)), std::nullopt);
    EXPECT_THAT(c.argv, ElementsAre("certbot", "certonly", "-d", "a.example"));
  }
  {
    SahteCertbot c("echo 'Some challenges have failed.'\necho '  Type: connection' >&2\necho '  Detail: refused'\nexit 1\n");
    EXPECT_EQ(ajan::runCertbot(c.a, {}, std::chrono::seconds(30)), "Type: connection Detail: refused");
  }
  {
    // A stuck certbot is stopped at the limit and reported as its failure.
    SahteCertbot c("echo 'Requesting a certificate'\nexec sleep 30\n");
    auto h = ajan::runCertbot(c.a, {}, std::chrono::milliseconds(300));
    ASSERT_TRUE(h);
    EXPECT_THAT(*h, HasSubstr("Requesting a certificate"));
    EXPECT_THAT(*h, HasSubstr("bitmedi, durduruldu"));
  }
  {
    ajan::Ajan a(8080, 8443);
    a.calistirici = [](const metin::Komut&) {
      metin::KomutSonucu s;
      s.baslama_hatasi = "Permission denied";
      return s;
    };
    EXPECT_EQ(ajan::runCertbot(a, {}, std::chrono::seconds(1)), "Permission denied");
  }
}

TEST(DeleteCert, OnlyExistingLineagesAndFailureIsNotPassedOn) {
  GeciciKlasor g;
  ajan::Ajan a(8080, 8443);
  std::vector<std::vector<std::string>> cagrilar;
  a.calistirici = [&](const metin::Komut& k) {
    cagrilar.push_back(k.argv);
    metin::KomutSonucu s;
    s.basladi = true;
    s.cikis = 1;
    s.cikti = "No certificate found with name a.example";
    return s;
  };
  ajan::deleteCert(a, "a.example", g.yol());
  EXPECT_TRUE(cagrilar.empty()) << "no renewal file, nothing to run";
  g.Yaz("renewal/a.example.conf", "version = 2.1.0\n");
  EXPECT_NO_THROW(ajan::deleteCert(a, "a.example", g.yol()));
  ASSERT_EQ(cagrilar.size(), 1u);
  EXPECT_THAT(cagrilar[0], ElementsAre("certbot", "delete", "--non-interactive", "--cert-name", "a.example"));
  ajan::deleteCert(a, "../a.example", g.yol() + "/renewal/x");
  EXPECT_EQ(cagrilar.size(), 1u);
}

TEST(ObtainCert, RequestWithoutSettingsFailsFirst) {
  ajan::Ajan a(8080, 8443);
  ajanproto::Request r;
  r.Komut = "ssl_al";
  r.SiteID = 99999;
  r.Domain = "olmayan.example";
  auto c = a.Handle(r);
  EXPECT_FALSE(c.OK);
  EXPECT_EQ(c.Hata, "ayar gönderilmedi");
}

// The panel waits 300 s for ssl_al from the moment it asked; certbot only
// gets what is left of that after the reconfiguration's margin.
TEST(CertbotSuresi, SharesThePanelsWait) {
  using std::chrono::seconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto son = t0 + seconds(300);
  struct {
    int gecen;
    int beklenen;
  } tablo[] = {{0, 280}, {10, 270}, {250, 30}, {290, -10}, {400, -120}};
  for (auto& t : tablo)
    EXPECT_EQ(ajan::certbotSuresi(t0 + seconds(t.gecen), son), seconds(t.beklenen)) << t.gecen;
}

// A request that waited behind another command for the operation lock until
// too little of the panel's wait is left: certbot is never started, so no
// certificate can arrive after the panel has reported a time-out.
TEST(ObtainCert, TooLateAfterTheLockNothingStarts) {
  for (const char* komut : {"ssl_al", "posta_ssl"}) {
    SCOPED_TRACE(komut);
    ajan::Ajan a(8080, 8443);
    const auto t0 = std::chrono::steady_clock::now();
    int cagri = 0;
    a.an = [&] { return cagri++ == 0 ? t0 : t0 + std::chrono::seconds(275); };
    std::vector<std::string> calisan;
    a.calistirici = [&](const metin::Komut& k) {
      calisan.push_back(k.argv.empty() ? "" : k.argv[0]);
      metin::KomutSonucu s;
      s.basladi = true;
      return s;
    };
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = 99999;
    r.Domain = "olmayan.example";
    r.Ayar = ajanproto::SiteAyar{};
    auto c = a.Handle(r);
    EXPECT_FALSE(c.OK);
    EXPECT_NE(c.Hata.find("süre kalmadı"), std::string::npos) << c.Hata;
    EXPECT_TRUE(calisan.empty());
  }
}

TEST(ProbeToken, FreshHexTokenEveryCall) {
  std::regex bicim("nk-kontrol-[0-9a-f]{32}");
  auto a = ajan::probeToken(), b = ajan::probeToken();
  EXPECT_TRUE(std::regex_match(a, bicim)) << a;
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
}

TEST(ProbeAddress, PortOnlyWhenNot80) {
  EXPECT_EQ(ajan::probeAddress("a.example", 80, "t"), "http://a.example/.well-known/acme-challenge/t");
  EXPECT_EQ(ajan::probeAddress("a.example", 8080, "t"), "http://a.example:8080/.well-known/acme-challenge/t");
}

// One small HTTP server per loopback address, all on the same port; each
// answers the token request its own way.
class Sunucular {
 public:
  using Cevap = std::function<std::string(const std::string& token)>;  // empty: hold the line open
  explicit Sunucular(const std::vector<std::pair<std::string, Cevap>>& adresler) {
    for (int deneme = 0; deneme < 20 && !Kur(adresler); deneme++) Kapat();
    for (auto& d : dinle_) isler_.emplace_back([this, &d] { Dongu(d); });
  }
  ~Sunucular() {
    dur_ = true;
    isler_.clear();
    Kapat();
  }
  int port() const { return port_; }

 private:
  struct Dinleyici {
    int fd;
    Cevap cevap;
  };
  bool Kur(const std::vector<std::pair<std::string, Cevap>>& adresler) {
    port_ = 0;
    for (const auto& [adres, cevap] : adresler) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int bir = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &bir, sizeof bir);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(uint16_t(port_));
      ::inet_pton(AF_INET, adres.c_str(), &sa.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
      }
      socklen_t n = sizeof sa;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
      port_ = ntohs(sa.sin_port);
      dinle_.push_back({fd, cevap});
    }
    return true;
  }
  void Kapat() {
    for (auto& d : dinle_) ::close(d.fd);
    dinle_.clear();
  }
  // Waits for the stop flag at most `ms`; true when stopped.
  bool Bekle(int fd, int ms) {
    for (int t = 0; t < ms && !dur_; t += 50) {
      pollfd p{fd, POLLIN, 0};
      if (fd >= 0 && ::poll(&p, 1, 50) > 0) return false;
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return dur_;
  }
  void Dongu(Dinleyici& d) {
    while (!dur_) {
      if (Bekle(d.fd, 1 << 30)) return;
      int c = ::accept4(d.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string istek;
      char buf[4096];
      while (istek.find("\r\n\r\n") == std::string::npos && istek.size() < 65536) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        istek.append(buf, size_t(n));
      }
      std::string yol = istek.substr(0, istek.find('\r'));
      auto b = yol.find("/acme-challenge/");
      std::string token = b == std::string::npos ? "" : yol.substr(b + 16, yol.find(' ', b) - b - 16);
      std::string cevap = d.cevap(token);
      if (cevap.empty()) {
        for (int t = 0; t < 12000 && !dur_; t += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      } else {
        (void)!::write(c, cevap.data(), cevap.size());
      }
      ::close(c);
    }
  }

  std::vector<Dinleyici> dinle_;
  std::vector<std::jthread> isler_;
  std::atomic<bool> dur_{false};
  int port_ = 0;
};

std::string Yanit(const std::string& durum, const std::string& govde, const std::string& ek = "") {
  return "HTTP/1.1 " + durum + "\r\nContent-Length: " + std::to_string(govde.size()) + "\r\n" + ek +
         "Connection: close\r\n\r\n" + govde;
}

TEST(CheckReachable, ReasonsInInputOrderAndSleepersInParallel) {
  Sunucular s({
      {"127.0.0.2", [](const std::string& t) { return Yanit("200 OK", t); }},
      {"127.0.0.3",
       [](const std::string& t) { return Yanit("301 Moved Permanently", t, "Location: https://127.0.0.2/\r\n"); }},
      {"127.0.0.4", [](const std::string& t) { return Yanit("200 OK", t + "\n"); }},
      {"127.0.0.5", [](const std::string& t) { return Yanit("200 OK", t + std::string(300, 'x')); }},
      {"127.0.0.7", [](const std::string&) { return std::string(); }},
      {"127.0.0.8", [](const std::string&) { return std::string(); }},
      {"127.0.0.9", [](const std::string&) { return std::string(); }},
      {"127.0.0.10", [](const std::string& t) { return Yanit("404 Not Found", t); }},
      {"127.0.0.11", [](const std::string&) { return std::string("merhaba\r\n\r\n"); }},
  });
  ASSERT_GT(s.port(), 0);
  GeciciKlasor g;
  const std::string dizin = g.yol() + "/.well-known/acme-challenge";
  // A proxy from the environment that would serve the token is never asked.
  ::setenv("http_proxy", ("http://127.0.0.2:" + std::to_string(s.port())).c_str(), 1);
  auto bas = std::chrono::steady_clock::now();
  auto r = ajan::checkReachable({"127.0.0.7", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6",
                                 "127.0.0.8", "127.0.0.9", "127.0.0.10", "127.0.0.11"},
                                s.port(), dizin);
  auto sure = std::chrono::steady_clock::now() - bas;
  ::unsetenv("http_proxy");

  EXPECT_THAT(r.ulasan, ElementsAre("127.0.0.2"));
  EXPECT_THAT(r.hatalar, ElementsAre("127.0.0.7: bağlanılamadı", "127.0.0.3: başka bir sunucuya gidiyor",
                                     "127.0.0.4: başka bir sunucuya gidiyor", "127.0.0.5: başka bir sunucuya gidiyor",
                                     "127.0.0.6: bağlanılamadı", "127.0.0.8: bağlanılamadı", "127.0.0.9: bağlanılamadı",
                                     "127.0.0.10: başka bir sunucuya gidiyor", "127.0.0.11: bağlanılamadı"));
  // Three servers that never answer cost one time limit, not three.
  EXPECT_LT(sure, std::chrono::seconds(25));
  EXPECT_TRUE(fs::is_directory(dizin));
  EXPECT_EQ((fs::status(dizin).permissions() & fs::perms::all), fs::perms(0755));
  EXPECT_TRUE(fs::is_empty(dizin)) << "the token file stays behind";
}

TEST(CheckReachable, EmptyListAndUnusableFolder) {
  GeciciKlasor g;
  auto r = ajan::checkReachable({}, 80, g.yol() + "/acme");
  EXPECT_TRUE(r.ulasan.empty());
  EXPECT_TRUE(r.hatalar.empty());
  EXPECT_TRUE(fs::is_empty(g.yol() + "/acme"));

  g.Yaz("dosya", "x");
  r = ajan::checkReachable({"127.0.0.1"}, 80, g.yol() + "/dosya/acme");
  EXPECT_TRUE(r.ulasan.empty());
  ASSERT_EQ(r.hatalar.size(), 1u);
  EXPECT_THAT(r.hatalar[0], ::testing::StartsWith("doğrulama klasörü oluşturulamadı: "));

  if (::geteuid() != 0) {
    fs::create_directory(g.yol() + "/salt");
    ::chmod((g.yol() + "/salt").c_str(), 0555);
    r = ajan::checkReachable({"127.0.0.1"}, 80, g.yol() + "/salt");
    ASSERT_EQ(r.hatalar.size(), 1u);
    EXPECT_THAT(r.hatalar[0], ::testing::StartsWith("doğrulama dosyası yazılamadı: "));
  }
}

}  // namespace
