// Certificates through the real agent on its socket, real certbot against
// the sandbox's pebble, real nginx answering the challenges and then HTTPS.
// Which names "resolve" for the reachability check is decided by the
// sandbox's private /etc/hosts.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ajan_sureci.h"
#include "ajanproto/kayitlar.h"

namespace {

namespace fs = std::filesystem;
using kumtest::Calistir;
using kumtest::OrtakAjan;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// An unset variable and an empty one both give "", so callers can compare or concatenate without a
// null check.
std::string Ortam(const char* ad) { return std::getenv(ad) ? std::getenv(ad) : ""; }

std::string Oku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string kChallenge = "/var/www/acme/.well-known/acme-challenge";

// No token file of the reachability check is left.
bool TokenYok() {
  // The error_code form of the iterator does not throw. If the directory is missing the loop has
  // nothing to visit, and the answer is true: no directory, no token left in it.
  std::error_code e;
  for (const auto& g : fs::directory_iterator(kChallenge, e))
    if (g.path().filename().string().starts_with("nk-kontrol-")) return false;
  return true;
}

// pebble up again after a test stopped it: a new issuing CA and no accounts,
// so certbot registers again.
void PebbleBaslat() {
  Calistir({"systemctl", "start", "pebble.service"});
  const std::string ca = Ortam("KUM_PEBBLE") + "/ca.pem";
  // Polls until the address answers over TLS verified with ca.pem, sleeping 100 ms after each
  // failed try, so up to about 10 seconds of sleep. Running out of tries is not reported here; the
  // tests that need pebble fail later instead.
  for (int i = 0; i < 100; i++) {
    if (Calistir({"curl", "-fsS", "--cacert", ca, "-o", "/dev/null", Ortam("KUM_PEBBLE_ADRES")}).Basarili()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Has to come after the wait, since the root is served by the restarted pebble itself. Https()
  // trusts only this kok.pem, so a copy from before the restart would not match newly issued
  // certificates.
  Calistir({"curl", "-fsS", "--cacert", ca, "-o", Ortam("KUM_PEBBLE") + "/kok.pem",
            Ortam("KUM_PEBBLE_YONETIM") + "/roots/0"});
  fs::remove_all("/etc/letsencrypt/accounts");
}

class SertifikaKum : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp at once, so outside the sandbox the agent is not asked for and the
    // test body does not run. Inside it, an agent that is not ready is a failure rather than a
    // skip.
    if (Ortam("KUM") != "1" || Ortam("KUM_PEBBLE").empty())
      GTEST_SKIP() << "yalnız kum içinde ve --pebble ile (scripts/kum/kum.sh --nginx --php --pebble)";
    ASSERT_TRUE(OrtakAjan().Hazir()) << OrtakAjan().Gunluk();
  }

  static void Hosts(const std::vector<std::string>& adlar) {
    std::ofstream f("/etc/hosts", std::ios::app);
    f << "127.0.0.1";
    for (const auto& a : adlar) f << ' ' << a;
    f << '\n';
  }
  static ajanproto::Request Istek(const std::string& komut, int64_t id, const std::string& domain) {
    ajanproto::Request r;
    r.Komut = komut;
    r.SiteID = id;
    r.Domain = domain;
    return r;
  }
  static void Ekle(int64_t id, const std::string& domain) {
    auto r = Istek("site_ekle", id, domain);
    r.PHP = "8.2";
    auto c = OrtakAjan().Cagir(r);
    ASSERT_FALSE(c.hata) << *c.hata;
  }
  static ajanproto::CallSonucu SSLAl(int64_t id, const std::string& domain) {
    auto r = Istek("ssl_al", id, domain);
    ajanproto::SiteAyar a;
    a.PHP = "8.2";
    a.Bellek = 256;
    a.Yukleme = 64;
    a.Sure = 120;
    a.InputVars = 3000;
    a.Kaynak = {1024, 100, 256, 10};
    r.Ayar = a;
    return OrtakAjan().Cagir(r);
  }
  // Certificates keyed by site domain. A failed call is recorded without stopping the test and
  // gives an empty map, so look a name up with count before reading its fields.
  static std::map<std::string, ajanproto::SSLBilgi> Durum() {
    auto c = OrtakAjan().Cagir("ssl_durum");
    EXPECT_FALSE(c.hata);
    return c.yanit ? c.yanit->SSL : std::map<std::string, ajanproto::SSLBilgi>{};
  }
  static std::string Hata(const ajanproto::CallSonucu& c) { return c.hata ? *c.hata : ""; }
  // Folds error and success into one string, so a single comparison checks both and a failing one
  // prints the agent's error after "hata: ". With neither an error nor an answer the result is "".
  static std::string Mesaj(const ajanproto::CallSonucu& c) {
    return c.hata ? "hata: " + *c.hata : c.yanit ? c.yanit->Mesaj : "";
  }
  // nginx's default server: plain HTTP closes without an answer, and the
  // TLS handshake is refused before any certificate (with the name as SNI,
  // or with no SNI for an address).
  static void BilinmeyenAdlar(const std::vector<std::string>& adlar) {
    const std::string http = "127.0.0.1:" + Ortam("KUM_HTTP_PORT"), tls = "127.0.0.1:" + Ortam("KUM_HTTPS_PORT");
    for (const auto& ad : adlar) {
      auto h = Calistir({"curl", "-sS", "--max-time", "10", "-H", "Host: " + ad, "http://" + http + "/"});
      EXPECT_FALSE(h.Basarili()) << ad << ": " << h.cikti;
      EXPECT_EQ(h.cikti, "") << ad;
      // Tells a connection that was accepted and then closed from one that was refused or timed
      // out, which would fail with empty output as well.
      EXPECT_THAT(h.hata_cikti, HasSubstr("Empty reply from server")) << ad;
      std::vector<std::string> s = {"openssl", "s_client", "-connect", tls};
      if (ad == "127.0.0.1") s.push_back("-noservername");
      else s.insert(s.end(), {"-servername", ad});
      auto t = Calistir(s);
      EXPECT_FALSE(t.Basarili()) << ad;
      EXPECT_THAT(t.cikti, HasSubstr("no peer certificate available")) << ad << ": " << t.cikti;
      EXPECT_THAT(t.cikti, Not(HasSubstr("example.test"))) << ad;
    }
  }
  static std::string Conf(const std::string& d) { return Oku("/etc/nginx/panel/sites/" + d + ".conf"); }
  // HTTPS through nginx, trusting only pebble's root.
  static metin::KomutSonucu Https(const std::string& host) {
    // The host is resolved normally, so it must have been passed to Hosts() first. Without -f curl
    // also succeeds on an HTTP error status: success means that the connection, the chain and the
    // name in the certificate were accepted, not that the page was found.
    return Calistir({"curl", "-sS", "--max-time", "10", "--cacert", Ortam("KUM_PEBBLE") + "/kok.pem",
                     "https://" + host + ":" + Ortam("KUM_HTTPS_PORT") + "/"});
  }
};

TEST_F(SertifikaKum, IssuesServesOverHttpsAndGoesWithTheSite) {
  const int64_t id = 601;
  const std::string d = "example.test";
  Hosts({d, "www." + d});
  Ekle(id, d);

  auto c = SSLAl(id, d);
  ASSERT_EQ(Mesaj(c), "SSL açıldı: example.test, www.example.test.") << OrtakAjan().Gunluk();
  EXPECT_TRUE(TokenYok());

  auto m = Durum();
  // Stops here if the entry is missing, because m[d] below would insert an empty one and its Adlar
  // would then be dereferenced.
  ASSERT_TRUE(m.count(d));
  EXPECT_THAT(*m[d].Adlar, ElementsAre("example.test", "www.example.test"));
  EXPECT_GT(m[d].Bitis, int64_t(std::time(nullptr)) + 86400);
  EXPECT_THAT(m[d].Veren, HasSubstr("Pebble"));
  auto tur = Calistir({"openssl", "x509", "-in", "/etc/letsencrypt/live/" + d + "/cert.pem", "-noout", "-text"});
  EXPECT_THAT(tur.cikti, HasSubstr("id-ecPublicKey"));

  EXPECT_THAT(Conf(d), HasSubstr("listen " + Ortam("KUM_HTTPS_PORT") + " ssl"));
  auto s = Https(d);
  ASSERT_TRUE(s.Basarili()) << s.hata_cikti;
  EXPECT_THAT(s.cikti, HasSubstr("<h1>example.test hazır</h1>"));
  EXPECT_TRUE(Https("www." + d).Basarili());
  // Plain HTTP now points at HTTPS.
  auto h = Calistir({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", "--max-time", "10",
                     "http://" + d + ":" + Ortam("KUM_HTTP_PORT") + "/yol?x=1"});
  // Path and query must survive the redirect, and the sandbox's HTTPS port must be named in it.
  EXPECT_EQ(h.cikti, "301 https://example.test:" + Ortam("KUM_HTTPS_PORT") + "/yol?x=1");

  // Names already covered: certbot keeps the certificate, the answer is the same.
  auto bitis = m[d].Bitis;
  EXPECT_EQ(Mesaj(SSLAl(id, d)), "SSL açıldı: example.test, www.example.test.");
  // A newly issued certificate would carry a later expiry, so an equal Bitis shows that the first
  // one is still in place.
  EXPECT_EQ(Durum()[d].Bitis, bitis);

  // A name the server does not host, its bare address, and then the deleted
  // site's own name: neither the site's page nor its certificate.
  BilinmeyenAdlar({"bilinmeyen.test", "127.0.0.1"});

  auto sil = OrtakAjan().Cagir(Istek("site_sil", id, d));
  ASSERT_FALSE(sil.hata) << *sil.hata;
  BilinmeyenAdlar({d});
  EXPECT_FALSE(fs::exists("/etc/letsencrypt/renewal/example.test.conf"));
  EXPECT_FALSE(fs::exists("/etc/letsencrypt/live/example.test"));
  EXPECT_FALSE(Durum().count(d));
}

TEST_F(SertifikaKum, UnresolvedNamesAreLeftOutOrStopTheRequest) {
  const std::string kismi = "kismi.test";
  Hosts({kismi});
  Ekle(602, kismi);
  EXPECT_EQ(Mesaj(SSLAl(602, kismi)),
            "SSL açıldı: kismi.test. Sertifikaya eklenemeyenler (DNS bu sunucuyu göstermiyor): "
            "www.kismi.test: DNS kaydı yok. DNS düzelince tekrar SSL al'a basın.");
  EXPECT_TRUE(TokenYok());
  EXPECT_THAT(*Durum()[kismi].Adlar, ElementsAre("kismi.test"));
  EXPECT_TRUE(Https(kismi).Basarili());
  // The uncovered name keeps its plain server block.
  auto www = Calistir({"curl", "-sS", "--max-time", "10", "http://www." + kismi + ":" + Ortam("KUM_HTTP_PORT") + "/",
                       "--resolve", "www." + kismi + ":" + Ortam("KUM_HTTP_PORT") + ":127.0.0.1"});
  EXPECT_THAT(www.cikti, HasSubstr("hazır"));

  const std::string hic = "hicbiri.test";
  Ekle(603, hic);
  std::error_code e;
  // Counts the log directory's entries before the request. The same count afterwards is the
  // evidence that the agent refused before starting certbot; a missing directory counts as 0 both
  // times.
  auto gunlukler = std::distance(fs::directory_iterator("/var/log/letsencrypt", e), fs::directory_iterator());
  EXPECT_EQ(Hata(SSLAl(603, hic)),
            "hiçbir ad bu sunucuya ulaşmıyor; DNS A kayıtları sunucu IP'sini göstermeli "
            "(hicbiri.test: DNS kaydı yok; www.hicbiri.test: DNS kaydı yok)");
  EXPECT_TRUE(TokenYok());
  EXPECT_EQ(std::distance(fs::directory_iterator("/var/log/letsencrypt", e), fs::directory_iterator()), gunlukler)
      << "certbot ran";
  EXPECT_FALSE(fs::exists("/etc/letsencrypt/renewal/hicbiri.test.conf"));
}

TEST_F(SertifikaKum, CertbotFailureChangesNothing) {
  const std::string d = "hata.test";
  Hosts({d, "www." + d});
  Ekle(604, d);
  // Taken after the site exists and before the failed request, to be compared byte for byte with
  // the configuration afterwards.
  const std::string once = Conf(d);
  ASSERT_TRUE(Calistir({"systemctl", "stop", "pebble.service"}).Basarili());
  auto c = SSLAl(604, d);
  // Brought back before anything is checked, so a failing expectation cannot leave pebble stopped
  // for the request at the end or for other tests.
  PebbleBaslat();
  EXPECT_THAT(Hata(c), ::testing::StartsWith("Let's Encrypt sertifika vermedi: ")) << Hata(c);
  // The prefix alone would satisfy the check above; the message must also carry some reason after
  // it.
  EXPECT_GT(Hata(c).size(), std::string("Let's Encrypt sertifika vermedi: ").size()) << "no detail";
  EXPECT_TRUE(TokenYok());
  EXPECT_EQ(Conf(d), once);
  EXPECT_FALSE(fs::exists("/etc/letsencrypt/live/" + d));
  // With pebble back the same request succeeds.
  EXPECT_EQ(Mesaj(SSLAl(604, d)), "SSL açıldı: hata.test, www.hata.test.");
}

}  // namespace
