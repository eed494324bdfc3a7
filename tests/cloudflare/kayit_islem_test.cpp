// The operations made of several calls, one table of fixture zones: the
// change lines, the requests in order, and what a mid-way failure leaves.
#include <gtest/gtest.h>

#include "cloudflare/istemci.h"
#include "cloudflare/sahte_cf.h"

using namespace cloudflare;
using json = nlohmann::ordered_json;

namespace {

// The fixtures register this token and the clients are built with it, so both sides must use the
// same value.
const std::string kToken = "test-anahtari-0123456789abcdef";
const std::string kIP = "192.0.2.10";

// Builds one record in the shape the fixture stores. Leaving out proxied omits the key altogether,
// which is a separate case from false: PointA leaves a correct A record alone when the key is
// false but rewrites it when the key is true or missing.
json K(const std::string& id, const std::string& tur, const std::string& ad, const std::string& icerik,
       std::optional<bool> proxied = std::nullopt) {
  json r = {{"id", id}, {"type", tur}, {"name", ad}, {"content", icerik}, {"ttl", 1}};
  if (proxied) r["proxied"] = *proxied;
  return r;
}

using Islem = std::function<Client::Degisim(const Client&, const metin::Baglam&, const Zone&)>;

// The name is captured by value because the returned function runs later, in the test loop, after
// the argument's temporary string is gone.
Islem Point(const std::string& ad) {
  return [ad](const Client& c, const metin::Baglam& b, const Zone& z) { return c.PointA(b, z, ad, kIP); };
}
// With an empty dkim the expected requests contain no lookup of posta._domainkey at all; a
// non-empty one adds that GET and, in an empty zone, a POST.
Islem Posta(const std::string& dkim = "") {
  return [dkim](const Client& c, const metin::Baglam& b, const Zone& z) {
    return c.ApplyMail(b, z, "ex.test", "mail.ex.test", "v=spf1 mx ~all", dkim, "v=DMARC1; p=none");
  };
}

}  // namespace

TEST(CFKayitIslem, Tablo) {
  const std::string R = "/zones/z1/dns_records";
  // One row of the table. The last two fields have defaults, so rows that expect success end after
  // cagrilar.
  struct Durum {
    const char* ad;
    // A braced list of K results becomes a JSON array, since its elements are objects and not
    // key-value pairs. The empty zone needs json::array(), because empty braces would give null.
    json kayitlar;
    Islem islem;
    std::vector<std::string> satirlar;
    std::vector<std::string> cagrilar;
    std::string hata = {};  // a fault injected before the operation (JSON)
    std::optional<std::string> beklenen_hata = std::nullopt;
  };
  std::vector<Durum> durumlar = {
      {"doğru A kaydı: değişiklik yok", {K("a", "A", "ex.test", kIP, false)}, Point("ex.test"), {},
       {"GET " + R + "?name=ex.test&per_page=100"}},
      {"proxy açık A yeniden yazılır", {K("a", "A", "ex.test", kIP, true)}, Point("ex.test"),
       {"ex.test A 192.0.2.10 → 192.0.2.10"}, {"GET " + R + "?name=ex.test&per_page=100", "PUT " + R + "/a"}},
      {"proxied yoksa da yazılır", {K("a", "A", "ex.test", kIP)}, Point("ex.test"),
       {"ex.test A 192.0.2.10 → 192.0.2.10"}, {"GET " + R + "?name=ex.test&per_page=100", "PUT " + R + "/a"}},
      {"CNAME önce silinir, sonra A", {K("c", "CNAME", "www.ex.test", "ex.test"), K("t", "TXT", "www.ex.test", "\"x\"")},
       Point("www.ex.test"), {"www.ex.test CNAME → ex.test silindi", "www.ex.test A → 192.0.2.10 eklendi"},
       {"GET " + R + "?name=www.ex.test&per_page=100", "DELETE " + R + "/c", "POST " + R}},
      {"iki A: ilki yabancı",
       {K("a1", "A", "ex.test", "198.51.100.1", false), K("m", "MX", "ex.test", "mx.ex.test"),
        K("a2", "A", "ex.test", "198.51.100.2", false), K("v6", "AAAA", "ex.test", "2001:db8::1")},
       Point("ex.test"),
       {"ex.test AAAA → 2001:db8::1 silindi", "ex.test A 198.51.100.1 → 192.0.2.10",
        "ex.test A → 198.51.100.2 silindi"},
       {"GET " + R + "?name=ex.test&per_page=100", "DELETE " + R + "/v6", "PUT " + R + "/a1", "DELETE " + R + "/a2"}},
      {"yarıda hata: önceki silme kalır", {K("c", "CNAME", "www.ex.test", "ex.test")}, Point("www.ex.test"),
       {"www.ex.test CNAME → ex.test silindi"},
       {"GET " + R + "?name=www.ex.test&per_page=100", "DELETE " + R + "/c", "POST " + R},
       R"({"yol":"/zones/z1/dns_records","yontem":"POST","tur":"basarisiz","hatalar":[{"code":9,"message":"dolu"}]})",
       "Cloudflare: dolu (9)"},
      {"posta: büyük harf ve noktalı MX kalır, DKIM boş",
       {K("m1", "MX", "ex.test", "MAIL.EX.TEST."), K("m2", "MX", "ex.test", "eski.mx.test"),
        K("m3", "MX", "ex.test", "mail.ex.test"), K("s", "TXT", "ex.test", "v=spf1 mx ~all"),
        K("d1", "TXT", "_dmarc.ex.test", "\"v=DMARC1; p=reject\""), K("d2", "TXT", "_dmarc.ex.test", "\"v=DMARC1; p=none\"")},
       Posta(),
       {"MX eski.mx.test silindi", "MX mail.ex.test silindi", "ex.test TXT tırnaklandı",
        "_dmarc.ex.test fazla TXT silindi"},
       {"GET " + R + "?name=ex.test&per_page=100&type=MX", "DELETE " + R + "/m2", "DELETE " + R + "/m3",
        "GET " + R + "?name=ex.test&per_page=100&type=TXT", "PUT " + R + "/s",
        "GET " + R + "?name=_dmarc.ex.test&per_page=100&type=TXT", "DELETE " + R + "/d2"}},
      {"posta: boş bölge, DKIM ile",
       json::array(), Posta("v=DKIM1; k=rsa; p=AAA"),
       {"MX mail.ex.test eklendi", "ex.test TXT eklendi", "posta._domainkey.ex.test TXT eklendi",
        "_dmarc.ex.test TXT eklendi"},
       {"GET " + R + "?name=ex.test&per_page=100&type=MX", "POST " + R,
        "GET " + R + "?name=ex.test&per_page=100&type=TXT", "POST " + R,
        "GET " + R + "?name=posta._domainkey.ex.test&per_page=100&type=TXT", "POST " + R,
        "GET " + R + "?name=_dmarc.ex.test&per_page=100&type=TXT", "POST " + R}},
      {"SPF önekinde büyük harf: yeniden yazılır",
       {K("m", "MX", "ex.test", "mail.ex.test"), K("s", "TXT", "ex.test", "\"V=SPF1 a ~all\""),
        K("g", "TXT", "ex.test", "\"google-site-verification=x\""), K("d", "TXT", "_dmarc.ex.test", "v=DMARC1; p=none")},
       Posta(), {"ex.test TXT güncellendi", "_dmarc.ex.test TXT tırnaklandı"},
       {"GET " + R + "?name=ex.test&per_page=100&type=MX", "GET " + R + "?name=ex.test&per_page=100&type=TXT",
        "PUT " + R + "/s", "GET " + R + "?name=_dmarc.ex.test&per_page=100&type=TXT", "PUT " + R + "/d"}},
      {"içe aktarma: CNAME'li ada A yok, aynı TXT yok, ikinci kopya yok",
       {K("c", "CNAME", "www.ex.test", "ex.test"), K("t", "TXT", "ex.test", "\"V=spf1 MX ~all\"")},
       [](const Client& c, const metin::Baglam& b, const Zone& z) {
         // Six records go in and two are created. The expected calls show a fresh lookup for each
         // record, six GETs in all, with a POST only after the third and the sixth.
         std::vector<Record> l;
         auto r = [](std::string t, std::string n, std::string v) {
           Record x;
           x.Type = t;
           x.Name = n;
           x.Content = v;
           return x;
         };
         // Skipped: the name already holds a CNAME, which cannot share its name with an A record.
         l.push_back(r("A", "www.ex.test", "198.51.100.1"));
         // Skipped: the stored TXT differs only in its quotes and letter case, which the
         // comparison ignores.
         l.push_back(r("TXT", "ex.test", "v=spf1 mx ~all"));
         l.push_back(r("A", "ex.test", "198.51.100.1"));
         // The repeat is caught because its own lookup already finds the record created just
         // before.
         l.push_back(r("A", "ex.test", "198.51.100.1"));
         // Skipped: by now ex.test holds a TXT and an A record, so a CNAME cannot be added there.
         l.push_back(r("CNAME", "ex.test", "x.test"));
         l.push_back(r("CNAME", "ftp.ex.test", "ex.test"));
         return c.ImportRecords(b, z, l);
       },
       {"A ex.test", "CNAME ftp.ex.test"},
       {"GET " + R + "?name=www.ex.test&per_page=100", "GET " + R + "?name=ex.test&per_page=100",
        "GET " + R + "?name=ex.test&per_page=100", "POST " + R, "GET " + R + "?name=ex.test&per_page=100",
        "GET " + R + "?name=ex.test&per_page=100", "GET " + R + "?name=ftp.ex.test&per_page=100", "POST " + R}},
  };
  // One server process serves the whole table and each row loads its own fixture. The rows rely on
  // no log entry or fault surviving from the row before, as nothing here calls GunlukSil or
  // HataSil.
  SahteCF cf;
  for (auto& d : durumlar) {
    cf.Durum({{"tokens", {{kToken, json::object()}}},
              {"zones", json::array({{{"id", "z1"}, {"name", "ex.test"}, {"status", "active"}}})},
              {"records", {{"z1", d.kayitlar}}}});
    // The guard is needed because an empty string is not valid JSON and parse would throw.
    if (!d.hata.empty()) cf.Hata(json::parse(d.hata));
    Client c = Client::New(kToken);
    // Must be set before the first call, so that the requests reach the local server.
    c.BaseURL = cf.Taban();
    Zone z;
    z.ID = "z1";
    auto sonuc = d.islem(c, metin::Baglam(), z);
    // The lines are checked for failing rows too: changes completed before the error are still
    // reported beside it.
    EXPECT_EQ(sonuc.satirlar, d.satirlar) << d.ad;
    EXPECT_EQ(sonuc.hata, d.beklenen_hata) << d.ad;
    EXPECT_EQ(cf.Cagrilar(), d.cagrilar) << d.ad;
  }
  // After the failing case above the CNAME stays deleted.
  cf.Durum({{"tokens", {{kToken, json::object()}}},
            {"zones", json::array({{{"id", "z1"}, {"name", "ex.test"}, {"status", "active"}}})},
            {"records", {{"z1", {K("c", "CNAME", "www.ex.test", "ex.test")}}}}});
  // The method limits the fault to the create. The DELETE path also begins with R, but it goes
  // through, so the failure comes after the CNAME is gone. Unlike the fault in the table, this one
  // yields an error built from the HTTP status.
  cf.Hata({{"yol", R}, {"yontem", "POST"}, {"tur", "502"}});
  Client c = Client::New(kToken);
  c.BaseURL = cf.Taban();
  Zone z;
  z.ID = "z1";
  auto s = c.PointA(metin::Baglam(), z, "www.ex.test", kIP);
  EXPECT_EQ(s.hata, "Cloudflare cevabı okunamadı (HTTP 502)");
  // Nothing is rolled back: the CNAME is deleted, the A record was not stored, and the zone ends
  // up empty.
  EXPECT_TRUE(cf.Kayitlar("z1").empty());
}

TEST(CFKayitIslem, PointsHere) {
  SahteCF cf({{"tokens", {{kToken, json::object()}}},
              {"zones", json::array({{{"id", "z1"}, {"name", "ex.test"}}})},
              {"records",
               {{"z1",
                 {K("a", "A", "ex.test", kIP, true), K("v6", "AAAA", "ex.test", "2001:db8::1"),
                  K("w", "A", "www.ex.test", kIP), K("m", "MX", "www.ex.test", "mx")}}}}});
  Client c = Client::New(kToken);
  c.BaseURL = cf.Taban();
  Zone z;
  z.ID = "z1";
  metin::Baglam b;
  auto g = c.PointsHere(b, z, "ex.test", kIP);
  // The address matches, yet the name does not count as pointing here: its A record is proxied and
  // an AAAA sits beside it.
  EXPECT_FALSE(g.burada);
  // A values are listed bare, while the AAAA carries its type as a prefix.
  EXPECT_EQ(g.degerler, (std::vector<std::string>{kIP, "AAAA 2001:db8::1"}));
  g = c.PointsHere(b, z, "www.ex.test", kIP);
  // A missing proxied key is accepted here, although PointA would rewrite such a record. The MX
  // neither affects the answer nor appears in the values.
  EXPECT_TRUE(g.burada);
  EXPECT_EQ(g.degerler, std::vector<std::string>{kIP});
  // A name without records gives false and an empty list, not an error.
  g = c.PointsHere(b, z, "yok.ex.test", kIP);
  EXPECT_FALSE(g.burada);
  EXPECT_TRUE(g.degerler.empty());
}
