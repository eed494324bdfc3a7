// The client against the stand-in over real HTTP: what goes out (from the
// stand-in's log) and how every kind of answer becomes an error text.
#include "cloudflare/istemci.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "cloudflare/sahte_cf.h"
#include "metin/surec.h"

using namespace cloudflare;
using json = nlohmann::ordered_json;

namespace {

const std::string kToken = "test-anahtari-0123456789abcdef";

json Fixture() {
  return {{"tokens", {{kToken, {{"verify", "active"}}}}},
          {"accounts", json::array({{{"id", "acc1"}}})},
          {"zones", json::array({{{"id", "z1"}, {"name", "example.test"}, {"status", "active"},
                                   {"name_servers", {"ns1.example", "ns2.example"}}}})},
          {"records", {{"z1", json::array()}}}};
}

Client Yeni(const SahteCF& cf, const std::string& token = kToken) {
  Client c = Client::New(token);
  c.BaseURL = cf.Taban();
  return c;
}

// Leaves ID, TTL, Priority and Proxied at their defaults; the expected bodies show an unset TTL
// sent as 1.
Record Kayit(std::string tur, std::string ad, std::string icerik) {
  Record r;
  r.Type = std::move(tur);
  r.Name = std::move(ad);
  r.Content = std::move(icerik);
  return r;
}

}  // namespace

// Bodies are compared as whole strings, so the order of the fields counts as well as their values.
TEST(CFIstemci, YazilanGovdeler) {
  SahteCF cf(Fixture());
  Client c = Yeni(cf);
  metin::Baglam b;
  // A single string in a TXT record holds at most 255 bytes. 255 therefore stays one quoted
  // string, while 256 is sent as two, of 255 bytes and 1 byte.
  std::string s255(255, 'a'), s256(256, 'b');
  struct Durum {
    Record r;
    std::string govde;
  };
  Record a = Kayit("A", "example.test", "192.0.2.10");
  // Neither this flag nor the ID below reaches the request: the expected body says proxied false
  // and has no id.
  a.Proxied = true;
  a.ID = "eski-id";
  Record mx = Kayit("MX", "example.test", "mail.example.test");
  mx.Priority = 10;
  mx.TTL = 300;
  Record cname = Kayit("CNAME", "www.example.test", "example.test");
  cname.TTL = 120;
  // Plain TXT text is wrapped in quotes, and empty text becomes a pair of quotes. Text that
  // contains a backslash or begins with a quote goes out unchanged. Of these types only A and
  // CNAME carry proxied, and only MX carries priority.
  std::vector<Durum> durumlar = {
      {Kayit("TXT", "t.example.test", s255),
       R"({"type":"TXT","name":"t.example.test","content":"\")" + s255 + R"(\"","ttl":1})"},
      {Kayit("TXT", "t.example.test", s256), R"({"type":"TXT","name":"t.example.test","content":"\")" +
                                                  s256.substr(0, 255) + R"(\" \"b\"","ttl":1})"},
      {Kayit("TXT", "t.example.test", "a\\b"), R"({"type":"TXT","name":"t.example.test","content":"a\\b","ttl":1})"},
      {Kayit("TXT", "t.example.test", "\"x"), R"({"type":"TXT","name":"t.example.test","content":"\"x","ttl":1})"},
      {Kayit("TXT", "t.example.test", ""), R"({"type":"TXT","name":"t.example.test","content":"\"\"","ttl":1})"},
      {a, R"({"type":"A","name":"example.test","content":"192.0.2.10","ttl":1,"proxied":false})"},
      {mx, R"({"type":"MX","name":"example.test","content":"mail.example.test","ttl":300,"priority":10})"},
      {cname, R"({"type":"CNAME","name":"www.example.test","content":"example.test","ttl":120,"proxied":false})"},
  };
  for (auto& d : durumlar) {
    cf.GunlukSil();
    // The client's calls return an optional error text, so an empty result means success.
    ASSERT_FALSE(c.CreateRecord(b, "z1", d.r)) << d.govde;
    auto g = cf.Gunluk();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]["method"], "POST");
    EXPECT_EQ(g[0]["path"], "/zones/z1/dns_records");
    EXPECT_EQ(g[0]["body"], d.govde);
  }
  // Replacing never sends the id either.
  cf.GunlukSil();
  ASSERT_FALSE(c.UpdateRecord(b, "z1", "r001001", a));
  EXPECT_EQ(cf.Gunluk()[0]["body"],
            R"({"type":"A","name":"example.test","content":"192.0.2.10","ttl":1,"proxied":false})");

  // Every request carries the bearer and the content type, with or without a body.
  cf.GunlukSil();
  std::vector<Record> l;
  std::vector<Zone> zl;
  // The empty third argument adds nothing to the query, which holds just name and per_page.
  ASSERT_FALSE(c.Records(b, "z1", "", "example.test", l));
  ASSERT_FALSE(c.Zones(b, zl));
  ASSERT_FALSE(c.DeleteRecord(b, "z1", "r001001"));
  for (auto& g : cf.Gunluk()) {
    EXPECT_EQ(g["headers"]["Authorization"], "Bearer " + kToken);
    EXPECT_EQ(g["headers"]["Content-Type"], "application/json");
  }
  // The log keeps the order of the calls, so this also shows that each call made exactly one
  // request.
  EXPECT_EQ(cf.Cagrilar(), (std::vector<std::string>{"GET /zones/z1/dns_records?name=example.test&per_page=100",
                                                       "GET /zones?per_page=50&order=name",
                                                       "DELETE /zones/z1/dns_records/r001001"}));
}

TEST(CFIstemci, TXTBicimleri) {
  EXPECT_EQ(TXTContent("v=spf1 mx ~all"), "\"v=spf1 mx ~all\"");
  // 600 bytes are written as strings of 255, 255 and 90; reading joins them without the spaces in
  // between.
  EXPECT_EQ(TXTValue(TXTContent(std::string(600, 'k'))), std::string(600, 'k'));
  // A lone quote has no closing partner and is returned as it is.
  EXPECT_EQ(TXTValue("\""), "\"");
  EXPECT_EQ(TXTValue("  plain  "), "plain");
  EXPECT_EQ(TXTValue("\"ab\" \"cd\""), "abcd");
  // Leading spaces are skipped and the opening quote decides; a quote at the end alone does not
  // count.
  EXPECT_TRUE(TXTQuoted("  \"x\""));
  EXPECT_FALSE(TXTQuoted("x\""));
  // The cut is by bytes, even inside a multi-byte letter.
  std::string tr = std::string(254, 'a') + "ş";
  EXPECT_EQ(TXTContent(tr), "\"" + tr.substr(0, 255) + "\" \"" + tr.substr(255) + "\"");
}

TEST(CFIstemci, Hatalar) {
  SahteCF cf(Fixture());
  Client c = Yeni(cf);
  // Shorter than the 3-second delay of the late answer, so that case ends as a timeout.
  c.Sure = std::chrono::milliseconds(700);
  metin::Baglam b;
  struct Durum {
    const char* ad;
    const char* hata;  // the fault as the stand-in takes it
    // Empty means that the call is expected to succeed.
    std::optional<std::string> beklenen;
  };
  // The success flag in the body decides, not the HTTP status: a 404 that reports success passes
  // and a 200 that reports failure does not. Listed errors are joined as message and code, and
  // without any the status is shown. A body that is not JSON or exceeds 4 MiB counts as
  // unreadable, and a missing answer as no connection.
  std::vector<Durum> durumlar = {
      {"iki hata",
       R"({"yol":"/zones","tur":"basarisiz","hatalar":[{"code":1001,"message":"m1"},{"code":1002,"message":"m2"}]})",
       "Cloudflare: m1 (1001); m2 (1002)"},
      {"hatasız başarısız", R"({"yol":"/zones","tur":"basarisiz","kod":403})", "Cloudflare: HTTP 403"},
      {"200 ile başarısız", R"({"yol":"/zones","tur":"basarisiz","hatalar":[{"code":7,"message":"x"}]})",
       "Cloudflare: x (7)"},
      {"404 ile başarılı", R"({"yol":"/zones","tur":"404_basarili"})", std::nullopt},
      {"429", R"({"yol":"/zones","tur":"429"})",
       "Cloudflare: Please wait and consider throttling your request speed (971)"},
      {"502 HTML", R"({"yol":"/zones","tur":"502"})", "Cloudflare cevabı okunamadı (HTTP 502)"},
      {"JSON değil", R"({"yol":"/zones","tur":"json_degil"})", "Cloudflare cevabı okunamadı (HTTP 200)"},
      {"4 MiB üstü", R"({"yol":"/zones","tur":"buyuk"})", "Cloudflare cevabı okunamadı (HTTP 200)"},
      {"geç cevap", R"({"yol":"/zones","tur":"gec","gecikme":3})", "Cloudflare'e bağlanılamadı"},
  };
  for (auto& d : durumlar) {
    // Faults and log are cleared for each case, so that the request count below belongs to this
    // case alone.
    cf.HataSil();
    cf.GunlukSil();
    cf.Hata(json::parse(d.hata));
    json r;
    auto h = c.do_(b, "GET", "/zones?per_page=1", nullptr, &r);
    EXPECT_EQ(h, d.beklenen) << d.ad;
    // Never a retry or a second page.
    EXPECT_EQ(cf.Gunluk().size(), 1u) << d.ad;
  }

  // The caller's deadline bounds the call below the client's own limit.
  cf.HataSil();
  cf.Hata({{"yol", "/zones"}, {"tur", "gec"}, {"gecikme", 3}});
  c.Sure = std::chrono::seconds(20);
  auto bas = std::chrono::steady_clock::now();
  auto h = c.do_(metin::Baglam::Sureli(std::chrono::milliseconds(300)), "GET", "/zones", nullptr, nullptr);
  EXPECT_EQ(h, "Cloudflare'e bağlanılamadı");
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(2));

  // Cancellation aborts a call in flight.
  metin::Baglam iptalli = metin::Baglam().Iptalli();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    iptalli.Iptal();
  });
  bas = std::chrono::steady_clock::now();
  h = c.do_(iptalli, "GET", "/zones", nullptr, nullptr);
  // The thread uses local variables by reference and must be joined before they go out of scope.
  t.join();
  EXPECT_EQ(h, "Cloudflare'e bağlanılamadı");
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(2));
}

TEST(CFIstemci, KapaliPortVeGuvenilmeyenSertifika) {
  metin::Baglam b;
  int bos_port;
  {
    // Started only to learn a port number; once the block ends, its server no longer answers
    // there.
    SahteCF gecici;
    bos_port = gecici.Port();
  }
  Client c = Client::New(kToken);
  c.BaseURL = "http://127.0.0.1:" + std::to_string(bos_port) + "/client/v4";
  EXPECT_EQ(c.do_(b, "GET", "/zones", nullptr, nullptr), "Cloudflare'e bağlanılamadı");

  char sablon[] = "/tmp/cf-tls-XXXXXX";
  std::string d = ::mkdtemp(sablon);
  metin::Komut k;
  k.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", d + "/k.pem", "-out", d + "/c.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1"};
  ASSERT_TRUE(metin::Calistir(k).Basarili());
  {
    // Its control paths are TLS too, so it starts without a fixture: every
    // token is unknown to it.
    SahteCF tls(json::object(), {"--tls", d + "/c.pem", d + "/k.pem"});
    Client t = Client::New(kToken);
    t.BaseURL = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/client/v4";
    // A failed certificate check gives the same text as a refused connection.
    EXPECT_EQ(t.do_(b, "GET", "/zones", nullptr, nullptr), "Cloudflare'e bağlanılamadı");
    // The same server is reached once its certificate is trusted.
    t.CAFile = d + "/c.pem";
    // An error from the API itself proves that the TLS connection now works; the token is unknown
    // to this server.
    EXPECT_EQ(t.do_(b, "GET", "/zones", nullptr, nullptr), "Cloudflare: Invalid request headers (6003)");
  }
  std::filesystem::remove_all(d);
}

TEST(CFIstemci, ListelerVeDogrulama) {
  json f = Fixture();
  // Three tokens that differ in one point each: verify refuses the first, verify reports the
  // second as disabled, and the third is refused by verify and cannot list zones either.
  f["tokens"]["verify-reddedilen-anahtar-0000"] = {{"verify", "red"}};
  f["tokens"]["etkin-olmayan-anahtar-00000000"] = {{"verify", "disabled"}};
  f["tokens"]["bolge-okuyamayan-anahtar-00000"] = {{"verify", "red"}, {"zones", false}};
  // Names run downwards from z59 to z00, so the order in the result has to come from sorting by
  // name.
  for (int i = 0; i < 60; ++i)
    f["zones"].push_back({{"id", "n" + std::to_string(i)}, {"name", fmt::format("z{:02}.test", 59 - i)},
                          {"status", "pending"}});
  SahteCF cf(f);
  metin::Baglam b;
  std::vector<Zone> zl;
  ASSERT_FALSE(Yeni(cf).Zones(b, zl));
  // The state holds 61 zones and the client asks for one page of 50.
  ASSERT_EQ(zl.size(), 50u);
  EXPECT_EQ(zl.front().Name, "example.test");
  EXPECT_EQ(zl[1].Name, "z00.test");

  EXPECT_EQ(Yeni(cf).Verify(b), std::nullopt);
  // A refusal by verify is not final: this token passes because it can still list zones, and the
  // third one fails because it cannot. A status other than active is final.
  EXPECT_EQ(Yeni(cf, "verify-reddedilen-anahtar-0000").Verify(b), std::nullopt);
  EXPECT_EQ(Yeni(cf, "etkin-olmayan-anahtar-00000000").Verify(b), "Cloudflare anahtarı etkin değil (disabled)");
  EXPECT_EQ(Yeni(cf, "bolge-okuyamayan-anahtar-00000").Verify(b), "Cloudflare: Invalid API Token (1000)");
  EXPECT_EQ(Yeni(cf, "bilinmeyen-anahtar-000000000000").Verify(b),
            "Cloudflare: Invalid request headers (6003)");
}

TEST(CFIstemci, BolgeBulmaVeOlusturma) {
  json f = Fixture();
  f["zones"].push_back({{"id", "z2"}, {"name", "b.example.test"}, {"status", "active"}});
  SahteCF cf(f);
  Client c = Yeni(cf);
  metin::Baglam b;
  std::optional<Zone> z;

  // The lambda is called at once and yields a copy of the state without zones.
  cf.Durum([&] {
    json g = f;
    g["zones"] = json::array();
    return g;
  }());
  // The search starts at the full name and drops one label at a time, ending with the registrable
  // domain; "test" itself is not asked. Finding nothing is no error, only an empty z.
  ASSERT_FALSE(c.FindZone(b, "a.b.example.test", z));
  EXPECT_FALSE(z);
  EXPECT_EQ(cf.Cagrilar(), (std::vector<std::string>{"GET /zones?name=a.b.example.test", "GET /zones?name=b.example.test",
                                                       "GET /zones?name=example.test"}));
  cf.Durum(f);
  ASSERT_FALSE(c.FindZone(b, "a.b.example.test", z));
  ASSERT_TRUE(z);
  // The closest parent wins: b.example.test is found on the second request, so example.test is
  // never asked for.
  EXPECT_EQ(z->ID, "z2");
  EXPECT_EQ(cf.Gunluk().size(), 2u);

  // Without a registrable domain nothing is asked.
  cf.GunlukSil();
  auto h = c.FindZone(b, "test", z);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->starts_with("alan adı çözümlenemedi: ")) << *h;
  EXPECT_TRUE(cf.Gunluk().empty());
  // co.uk is a public suffix of two labels, so the registrable domain has three.
  EXPECT_EQ(ApexOf("a.b.example.co.uk").alan, "example.co.uk");

  cf.GunlukSil();
  Zone yeni;
  ASSERT_FALSE(c.CreateZone(b, "www.yeni.test", yeni));
  EXPECT_EQ(yeni.Name, "yeni.test");
  EXPECT_EQ(yeni.Status, "pending");
  EXPECT_EQ(yeni.NameServers.size(), 2u);
  auto g = cf.Gunluk();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["path"], "/accounts");
  EXPECT_EQ(g[1]["body"], R"({"account":{"id":"acc1"},"name":"yeni.test","type":"full"})");

  json hesapsiz = f;
  // Without an account there is no id to send, so the call ends with an error of its own.
  hesapsiz["accounts"] = json::array();
  cf.Durum(hesapsiz);
  EXPECT_EQ(c.CreateZone(b, "x.test", yeni), "Cloudflare hesabı bulunamadı (anahtarın hesap izni yok)");
}

TEST(CFIstemci, CevaptakiYolParcasiKacar) {
  SahteCF cf(Fixture());
  Client c = Yeni(cf);
  metin::Baglam b;
  ASSERT_TRUE(c.DeleteRecord(b, "z1", "../../accounts?x=1"));
  EXPECT_EQ(cf.Cagrilar(), std::vector<std::string>{"DELETE /zones/z1/dns_records/..%2F..%2Faccounts%3Fx%3D1"});
}
