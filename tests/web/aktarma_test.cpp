// Copying a domain's live records into a new zone: the records a real dnsmasq
// (the old host) holds at the probed names, finding the old host through the
// public resolver, a name that hangs, and the copy written to the Cloudflare
// stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloudflare/sahte_cf.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/dnsmasq.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using json = nlohmann::ordered_json;
using cloudflare::Record;

const std::string kToken = "iyi-anahtar-0123456789abcdefgh";

// The wire form of a name, as dnsmasq's raw records take it.
std::string AdHex(const std::string& ad) {
  std::string o;
  char b[3];
  size_t i = 0;
  while (i < ad.size()) {
    size_t k = ad.find('.', i);
    if (k == std::string::npos) k = ad.size();
    snprintf(b, sizeof b, "%02x", unsigned(k - i));
    o += b;
    for (size_t j = i; j < k; ++j) {
      snprintf(b, sizeof b, "%02x", unsigned(static_cast<unsigned char>(ad[j])));
      o += b;
    }
    i = k + 1;
  }
  return o + "00";
}
std::string NS(const std::string& ad, const std::string& sunucu) {
  return "--dns-rr=" + ad + ",2," + AdHex(sunucu);
}

// Twelve TXT records of 250 bytes at one name: about 3 KB, more than a UDP
// answer holds.
std::vector<std::string> BuyukKume() {
  std::vector<std::string> o;
  for (int i = 0; i < 12; ++i)
    o.push_back("--txt-record=autodiscover.example.test," + std::string(250, char('a' + (11 - i))));
  return o;
}

std::vector<std::string> EskiSunucu() {
  std::vector<std::string> o = {
      "--local=/test/",
      "--host-record=example.test,198.51.100.20",
      "--host-record=www.example.test,198.51.100.20",
      "--host-record=ftp.example.test,198.51.100.20",
      "--host-record=mail.example.test,198.51.100.21,2001:db8::21",
      "--host-record=shop.example.test,198.51.100.22",
      "--host-record=www.shop.example.test,198.51.100.22",
      "--host-record=ozel.example.test,198.51.100.23",  // outside the probe set
      "--host-record=baska.test,198.51.100.24",
      "--cname=smtp.example.test,mail.example.test",
      "--txt-record=smtp.example.test,smtp-icin-txt",
      "--mx-host=example.test,mail.example.test,10",
      "--mx-host=mail.example.test,mx2.example.test,20",
      "--txt-record=example.test,v=spf1 mx ~all",
      "--txt-record=example.test,google-site-verification=abc",
      "--txt-record=default._domainkey.example.test," + std::string(200, 'k') + "," + std::string(100, 'm'),
  };
  for (auto& b : BuyukKume()) o.push_back(b);
  return o;
}

const std::vector<std::string> kSiteAdlari = {"example.test", "www.example.test", "shop.example.test",
                                              "www.shop.example.test", "baska.test"};

std::string Ozet(const Record& r) {
  std::string c = r.Content.size() > 40 ? std::to_string(r.Content.size()) + " bayt " + r.Content.substr(0, 1)
                                        : r.Content;
  return r.Type + " " + r.Name + " " + c + (r.Priority ? " " + std::to_string(*r.Priority) : "");
}

TEST(ZoneAktarma, EskiSunucununKayitlari) {
  Dnsmasq d(EskiSunucu());
  ASSERT_TRUE(d.Calisiyor());
  Cozucu eski("127.0.0.1", d.Port());
  auto l = mevcutKayitlar(metin::Baglam::Sureli(std::chrono::seconds(60)), eski, "example.test", kSiteAdlari);
  std::vector<std::string> ozet;
  for (auto& r : l) ozet.push_back(Ozet(r));
  std::vector<std::string> beklenen;
  // The 3 KB set came whole over TCP, sorted by content.
  for (int i = 0; i < 12; ++i)
    beklenen.push_back("TXT autodiscover.example.test 250 bayt " + std::string(1, char('a' + i)));
  std::vector<std::string> kalan = {
      "TXT default._domainkey.example.test 300 bayt k",
      "A example.test 198.51.100.20",
      // MX only at the domain itself, with its preference.
      "MX example.test mail.example.test 10",
      // Two apex TXT, by content.
      "TXT example.test google-site-verification=abc",
      "TXT example.test v=spf1 mx ~all",
      "A ftp.example.test 198.51.100.20",
      "A mail.example.test 198.51.100.21",
      "AAAA mail.example.test 2001:db8::21",
      // A site below the domain adds its names.
      "A shop.example.test 198.51.100.22",
      // The CNAME alone, though the name holds a TXT too.
      "CNAME smtp.example.test mail.example.test",
      "A www.example.test 198.51.100.20",
      "A www.shop.example.test 198.51.100.22",
  };
  beklenen.insert(beklenen.end(), kalan.begin(), kalan.end());
  EXPECT_EQ(ozet, beklenen);
  for (auto& r : l) {
    EXPECT_FALSE(r.Proxied.has_value());
    EXPECT_EQ(r.TTL, 0);
    if (r.Name == "default._domainkey.example.test")
      EXPECT_EQ(r.Content, std::string(200, 'k') + std::string(100, 'm'));
  }
}

// A source that hangs on one name until that name's own deadline.
class AsiliKaynak : public kayitKaynagi {
 public:
  AsiliKaynak(kayitKaynagi& ic, std::string asili) : ic_(ic), asili_(std::move(asili)) {}
  std::optional<std::string> LookupCNAME(const metin::Baglam& b, const std::string& ad, std::string& out) override {
    if (ad == asili_) {
      kalan = b.Kalan();
      while (!b.Bitti()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return std::string("süre doldu");
    }
    return ic_.LookupCNAME(b, ad, out);
  }
  std::optional<std::string> LookupIPAddr(const metin::Baglam& b, const std::string& ad,
                                          std::vector<std::string>& out) override {
    return Gec(b, ad) ? std::string("süre doldu") : ic_.LookupIPAddr(b, ad, out);
  }
  std::optional<std::string> LookupMX(const metin::Baglam& b, const std::string& ad,
                                      std::vector<mxCevap>& out) override {
    return Gec(b, ad) ? std::string("süre doldu") : ic_.LookupMX(b, ad, out);
  }
  std::optional<std::string> LookupTXT(const metin::Baglam& b, const std::string& ad,
                                       std::vector<std::string>& out) override {
    return Gec(b, ad) ? std::string("süre doldu") : ic_.LookupTXT(b, ad, out);
  }
  std::chrono::milliseconds kalan{0};

 private:
  bool Gec(const metin::Baglam& b, const std::string& ad) { return ad == asili_ && b.Bitti(); }
  kayitKaynagi& ic_;
  std::string asili_;
};

TEST(ZoneAktarma, AsilanAdKendiSuresiniHarcar) {
  Dnsmasq d(EskiSunucu());
  ASSERT_TRUE(d.Calisiyor());
  Cozucu eski("127.0.0.1", d.Port());
  AsiliKaynak k(eski, "www.example.test.");
  auto bas = std::chrono::steady_clock::now();
  auto l = mevcutKayitlar(metin::Baglam::Sureli(std::chrono::seconds(60)), k, "example.test", {});
  auto gecen = std::chrono::steady_clock::now() - bas;
  // Its own 5 seconds, not the caller's 60.
  EXPECT_GT(k.kalan, std::chrono::milliseconds(4000));
  EXPECT_LE(k.kalan, std::chrono::milliseconds(5000));
  EXPECT_LT(gecen, std::chrono::seconds(30));
  bool www = false, ftp = false, mx = false;
  for (auto& r : l) {
    www = www || r.Name == "www.example.test";
    ftp = ftp || r.Name == "ftp.example.test";
    mx = mx || r.Type == "MX";
  }
  EXPECT_FALSE(www);
  EXPECT_TRUE(ftp);
  EXPECT_TRUE(mx);
}

TEST(ZoneAktarma, AdSunucusuBulma) {
  Dnsmasq genel({"--local=/test/", NS("example.test", "ns1.old.test"), "--host-record=ns1.old.test,127.0.0.2",
                 NS("bulut.test", "ada.NS.cloudflare.com"), NS("v6.test", "ns6.old.test"),
                 "--host-record=ns6.old.test,2001:db8::53", NS("adressiz.test", "ns9.old.test")});
  ASSERT_TRUE(genel.Calisiyor());
  disCozucu().Ayarla("127.0.0.1", genel.Port());
  SiteOrtam o;
  struct Durum {
    std::string alan, host, adres, hata;
    bool kaynak;
  };
  std::vector<Durum> durumlar = {
      {"example.test", "ns1.old.test", "127.0.0.2", "", true},
      {"bulut.test", "ada.NS.cloudflare.com", "", "", false},
      {"v6.test", "ns6.old.test", "2001:db8::53", "", true},
      {"adressiz.test", "ns9.old.test", "", "ns9.old.test çözülemedi", false},
      {"yok.test", "", "", "yok.test için ad sunucusu bulunamadı", false},
  };
  for (auto& d : durumlar) {
    auto a = authResolver(*o.srv, metin::Baglam::Sureli(std::chrono::seconds(10)), d.alan);
    EXPECT_EQ(a.hata.value_or(""), d.hata) << d.alan;
    EXPECT_EQ(a.host, d.host) << d.alan;
    ASSERT_EQ(a.kaynak != nullptr, d.kaynak) << d.alan;
    if (auto c = std::dynamic_pointer_cast<Cozucu>(a.kaynak)) {
      EXPECT_EQ(c->Adres(), d.adres);
      EXPECT_EQ(c->Port(), 53);
    }
  }
  disCozucu().Ayarla(kGenelCozucu, 53);
}

json Fixture() {
  return {{"tokens", {{kToken, json::object()}}},
          {"accounts", json::array({{{"id", "acc1"}}})},
          {"zones", json::array({{{"id", "z1"}, {"name", "var.test"}, {"status", "active"},
                                   {"name_servers", {"ada.ns.cloudflare.com"}}}})},
          {"records", {{"z1", json::array()}}}};
}

TEST(ZoneAktarma, BolgeyeKopyalama) {
  Dnsmasq eski(EskiSunucu());
  Dnsmasq genel({"--local=/test/", NS("bulut.test", "bob.ns.cloudflare.com")});
  ASSERT_TRUE(eski.Calisiyor() && genel.Calisiyor());
  SahteCF cf(Fixture());
  SiteOrtam o;
  o.srv->CFBaseURL = cf.Taban();
  auto c = cfIstemci(*o.srv, kToken);
  auto b = metin::Baglam::Sureli(std::chrono::seconds(60));

  // A zone already at Cloudflare: nothing is asked, nothing made.
  o.srv->AuthDNS = std::make_shared<Cozucu>("127.0.0.1", BosPort());  // never answers
  auto bas = std::chrono::steady_clock::now();
  auto v = bolgeyeAktar(*o.srv, b, c, "www.var.test", {"var.test"});
  EXPECT_LT(std::chrono::steady_clock::now() - bas, std::chrono::seconds(3));
  ASSERT_TRUE(v.zone);
  EXPECT_FALSE(v.created);
  EXPECT_TRUE(v.satirlar.empty());

  // An old host that never answers costs at most half the time left: the
  // zone is still made, with nothing copied.
  auto s = bolgeyeAktar(*o.srv, metin::Baglam::Sureli(std::chrono::seconds(6)), c, "sessiz.test", {"sessiz.test"});
  ASSERT_FALSE(s.hata) << *s.hata;
  EXPECT_TRUE(s.created);
  EXPECT_TRUE(s.satirlar.empty());

  o.srv->AuthDNS = std::make_shared<Cozucu>("127.0.0.1", eski.Port());
  cf.GunlukSil();
  auto y = bolgeyeAktar(*o.srv, b, c, "example.test", kSiteAdlari);
  ASSERT_FALSE(y.hata) << *y.hata;
  ASSERT_TRUE(y.zone && y.created);
  EXPECT_EQ(y.zone->Name, "example.test");
  EXPECT_EQ(y.satirlar.size(), 24u);
  std::vector<json> yazilan;
  for (auto& g : cf.Gunluk())
    if (g["method"] == "POST" && g["path"].get<std::string>().find("/dns_records") != std::string::npos)
      yazilan.push_back(json::parse(g["body"].get<std::string>()));
  ASSERT_EQ(yazilan.size(), 24u);
  for (auto& j : yazilan) {
    EXPECT_EQ(j["ttl"], 1);
    if (j["name"] == "default._domainkey.example.test")
      EXPECT_EQ(j["content"], "\"" + std::string(200, 'k') + std::string(55, 'm') + "\" \"" + std::string(45, 'm') + "\"");
    if (j["type"] == "A" || j["type"] == "CNAME") EXPECT_EQ(j["proxied"], false);
    EXPECT_NE(j["name"], "baska.test");
    EXPECT_NE(j["name"], "ozel.example.test");
  }

  // Served by Cloudflare already (another account): the zone is made empty.
  o.srv->AuthDNS.reset();
  disCozucu().Ayarla("127.0.0.1", genel.Port());
  cf.GunlukSil();
  auto z = bolgeyeAktar(*o.srv, b, c, "bulut.test", {"bulut.test"});
  disCozucu().Ayarla(kGenelCozucu, 53);
  ASSERT_FALSE(z.hata) << *z.hata;
  EXPECT_TRUE(z.created);
  EXPECT_TRUE(z.satirlar.empty());
  for (auto& g : cf.Gunluk()) EXPECT_EQ(g["path"].get<std::string>().find("/dns_records"), std::string::npos);
}

// A TXT record in Latin-1 at the old host: it cannot travel in the API's
// JSON, so it is named and left out while every other record is copied. A
// second import of the still pending zone copies only what the zone lacks,
// and never brings an old address back next to one pointed here.
TEST(ZoneAktarma, UTF8OlmayanKayitAtlanirIkinciAktarmaEksigiTamamlar) {
  auto kayitlar = EskiSunucu();
  // "café ünlü" in Latin-1: one character string, raw wire bytes.
  const std::string latin = "caf\xe9 \xfcnl\xfc";
  std::string hex = "09";
  char b2[3];
  for (unsigned char ch : latin) {
    snprintf(b2, sizeof b2, "%02x", unsigned(ch));
    hex += b2;
  }
  kayitlar.push_back("--dns-rr=autoconfig.example.test,16," + hex);
  Dnsmasq eski(kayitlar);
  ASSERT_TRUE(eski.Calisiyor());
  SahteCF cf(Fixture());
  SiteOrtam o;
  o.srv->CFBaseURL = cf.Taban();
  o.srv->AuthDNS = std::make_shared<Cozucu>("127.0.0.1", eski.Port());
  auto c = cfIstemci(*o.srv, kToken);
  auto b = metin::Baglam::Sureli(std::chrono::seconds(60));

  auto y = bolgeyeAktar(*o.srv, b, c, "example.test", kSiteAdlari);
  ASSERT_FALSE(y.hata) << *y.hata;
  ASSERT_TRUE(y.zone && y.created);
  EXPECT_EQ(y.satirlar.size(), 24u);
  ASSERT_EQ(y.atlanan.size(), 1u);
  EXPECT_NE(y.atlanan[0].find("TXT autoconfig.example.test"), std::string::npos) << y.atlanan[0];
  EXPECT_EQ(y.atlanan[0].find("json"), std::string::npos);

  // A copy that stopped half way: two records never made it. The site's
  // address was pointed here meanwhile.
  std::vector<Record> hepsi;
  ASSERT_FALSE(c.AllRecords(b, y.zone->ID, hepsi));
  int silinen = 0;
  for (auto& r : hepsi)
    if ((r.Type == "MX" || r.Name == "ftp.example.test") && silinen < 2) {
      ASSERT_FALSE(c.DeleteRecord(b, y.zone->ID, r.ID));
      ++silinen;
    }
  ASSERT_EQ(silinen, 2);
  ASSERT_FALSE(c.PointA(b, *y.zone, "www.example.test", "203.0.113.5").hata);

  // Pointing and the template take the zone as it is: a record the
  // administrator deleted does not come back from the old host.
  auto isaret = bolgeyeAktar(*o.srv, b, c, "example.test", kSiteAdlari, false);
  ASSERT_FALSE(isaret.hata) << *isaret.hata;
  EXPECT_TRUE(isaret.satirlar.empty()) << metin::Birlestir(isaret.satirlar, ", ");

  auto iki = bolgeyeAktar(*o.srv, b, c, "example.test", kSiteAdlari);
  ASSERT_FALSE(iki.hata) << *iki.hata;
  ASSERT_TRUE(iki.zone);
  EXPECT_FALSE(iki.created);
  EXPECT_EQ(iki.satirlar.size(), 2u) << metin::Birlestir(iki.satirlar, ", ");
  std::vector<Record> son;
  ASSERT_FALSE(c.AllRecords(b, y.zone->ID, son));
  EXPECT_EQ(son.size(), hepsi.size());
  for (auto& r : son) {
    if (r.Name == "www.example.test" && r.Type == "A") {
      EXPECT_EQ(r.Content, "203.0.113.5");
    }
  }

  // A third press finds nothing missing.
  auto uc = bolgeyeAktar(*o.srv, b, c, "example.test", kSiteAdlari);
  ASSERT_FALSE(uc.hata) << *uc.hata;
  EXPECT_TRUE(uc.satirlar.empty());
}

}  // namespace
