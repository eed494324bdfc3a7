// The mail records of a domain: the expected values, the verdicts against
// public DNS through a scripted lookup, the DKIM value from the agent, and the
// write at the Cloudflare stand-in.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "cloudflare/sahte_cf.h"
#include "metin/metin.h"
#include "web/dns/dns.h"
#include "web/posta/dnsmasq.h"
#include "web/posta/posta_dns.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using json = nlohmann::ordered_json;

const std::string kToken = "iyi-anahtar-0123456789abcdefgh";
const std::string kIP = "192.0.2.10";
const std::string kDKIM = "v=DKIM1; k=rsa; p=MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtest";

// Answers from tables; a name listed in `bozuk` fails.
struct TabloCozucu : dnsLookup {
  // Both tables are keyed by the full name, such as "_dmarc.a.test". A name that is absent leaves
  // `out` as it was and still returns nullopt, so to the caller it is a lookup that worked and
  // found nothing.
  std::map<std::string, std::vector<mxCevap>> mx;
  std::map<std::string, std::vector<std::string>> txt;
  std::vector<std::string> bozuk;
  bool Bozuk(const std::string& ad) { return std::find(bozuk.begin(), bozuk.end(), ad) != bozuk.end(); }
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string& ad, std::vector<mxCevap>& out) override {
    // A returned string means failure and nullopt means success. On failure `out` is left
    // untouched.
    if (Bozuk(ad)) return std::string("zaman aşımı");
    if (auto it = mx.find(ad); it != mx.end()) out = it->second;
    return std::nullopt;
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string& ad,
                                       std::vector<std::string>& out) override {
    if (Bozuk(ad)) return std::string("zaman aşımı");
    if (auto it = txt.find(ad); it != txt.end()) out = it->second;
    return std::nullopt;
  }
};

bool Icerir(const std::string& g, const std::string& p) { return g.find(p) != std::string::npos; }

TEST(PostaDNS, BeklenenKayitlar) {
  auto l = beklenenKayitlar("mail.sunucu.test", kDKIM);
  // The order MX, SPF, DKIM, DMARC matters here: the tests below pick records by index.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].Tur + " " + l[0].Ad + " " + l[0].Deger, "MX @ mail.sunucu.test");
  EXPECT_EQ(l[0].Oncelik, 10);
  EXPECT_EQ(l[1].Deger, "v=spf1 mx ~all");
  EXPECT_EQ(l[2].Ad, "posta._domainkey");
  EXPECT_EQ(l[2].Deger, kDKIM);
  EXPECT_EQ(l[3].Ad, "_dmarc");
  EXPECT_EQ(l[3].Deger, "v=DMARC1; p=none; adkim=r; aspf=r");
  // The priority belongs to the MX record alone; the TXT records carry 0.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(l[i].Oncelik, 0);
  // Tam, Durum and Mevcut are results that denetle fills in later, so a fresh list must leave them
  // empty.
  for (auto& k : l) EXPECT_TRUE(k.Tam.empty() && k.Durum.empty() && k.Mevcut.empty() && !k.Aciklama.empty());

  // An empty DKIM value drops the whole record instead of listing an empty one, which moves DMARC
  // from index 3 to index 2.
  auto uc = beklenenKayitlar("mail.sunucu.test", "");
  ASSERT_EQ(uc.size(), 3u);
  EXPECT_EQ(uc[2].Ad, "_dmarc");

  auto d = postaKayitlari("mail.sunucu.test", kDKIM);
  EXPECT_EQ(d.MX, "mail.sunucu.test");
  EXPECT_EQ(d.SPF, "v=spf1 mx ~all");
  EXPECT_EQ(d.DKIM, kDKIM);
  EXPECT_EQ(d.DMARC, "v=DMARC1; p=none; adkim=r; aspf=r");
  // Here the DKIM field stays and is empty, unlike the list above, where the record disappears.
  EXPECT_EQ(postaKayitlari("mail.sunucu.test", "").DKIM, "");
}

TEST(PostaDNS, PubKey) {
  struct D {
    std::string kayit, anahtar;
  };
  // The tag name has to match as a whole: "pp=X" is passed over and "p=Y" gives "Y". Tags may come
  // in any order and spaces inside the value are dropped, so " AB C D " becomes "ABCD". A missing
  // p= and an empty one both give "".
  std::vector<D> l = {
      {"v=DKIM1; k=rsa; p=ABC", "ABC"},
      {"p=ABC; v=DKIM1", "ABC"},
      {"v=DKIM1;k=rsa;  p= AB C D ", "ABCD"},
      {"v=DKIM1; k=rsa", ""},
      {"v=DKIM1; pp=X; p=Y", "Y"},
      {"", ""},
      {"v=DKIM1; p=", ""},
  };
  for (auto& d : l) EXPECT_EQ(pubKey(d.kayit), d.anahtar) << d.kayit;
}

TEST(PostaDNS, Denetle) {
  const std::string host = "mail.sunucu.test";
  struct D {
    std::string ad;
    int kayit;  // index in beklenenKayitlar: 0 MX, 1 SPF, 2 DKIM, 3 DMARC
    std::vector<mxCevap> mx;
    std::vector<std::string> txt;
    // The verdict is one of "ok", "farkli" (something is there but does not fit) and "eksik"
    // (nothing relevant was found).
    std::string durum;
    std::vector<std::string> mevcut;
    // The default lets rows leave out the last field; the row with the empty server name is the
    // one that overrides it.
    std::string sunucu = "mail.sunucu.test";
  };
  const std::string dk = "v=DKIM1; k=rsa; p=ANAHTAR";
  // An MX name is lowercased and loses its trailing dot, while TXT values are reported exactly as
  // received. So "." becomes "", which equals an empty server name, and the verdict must still be
  // "farkli". Two SPF or two DMARC records are "farkli" even when one of them would do alone. TXT
  // values of another kind are left out of Mevcut, which makes the verdict "eksik".
  std::vector<D> l = {
      {"MX büyük harf ve sondaki nokta", 0, {{"MAIL.Sunucu.TEST.", 10}}, {}, "ok", {"mail.sunucu.test"}},
      {"yanında başka MX", 0, {{"eski.mx.test.", 5}, {"mail.sunucu.test.", 20}}, {}, "ok",
       {"eski.mx.test", "mail.sunucu.test"}},
      {"MX var ama bu sunucu değil", 0, {{"mx1.baska.test.", 10}, {"mx2.baska.test.", 20}}, {}, "farkli",
       {"mx1.baska.test", "mx2.baska.test"}},
      {"MX yok", 0, {}, {}, "eksik", {}},
      {"sunucu adı boş, boş MX", 0, {{".", 0}}, {}, "farkli", {""}, ""},
      {"SPF a: ve -all", 1, {}, {"v=spf1 a:MAIL.sunucu.test -all"}, "ok", {"v=spf1 a:MAIL.sunucu.test -all"}},
      {"SPF +mx", 1, {}, {"v=spf1 +mx ~all"}, "ok", {"v=spf1 +mx ~all"}},
      {"SPF +all", 1, {}, {"v=spf1 mx +all"}, "farkli", {"v=spf1 mx +all"}},
      {"SPF yalnız include", 1, {}, {"v=spf1 include:_spf.baska.test ~all"}, "farkli",
       {"v=spf1 include:_spf.baska.test ~all"}},
      {"iki SPF", 1, {}, {"v=spf1 mx ~all", "v=spf1 include:x.test ~all"}, "farkli",
       {"v=spf1 mx ~all", "v=spf1 include:x.test ~all"}},
      {"SPF sekme ve çift boşluk", 1, {}, {"  V=SPF1\tmx  ~all "}, "ok", {"  V=SPF1\tmx  ~all "}},
      {"SPF olmayan TXT sayılmaz", 1, {}, {"google-site-verification=x"}, "eksik", {}},
      {"DKIM v= başta değilse sayılmaz", 2, {}, {"k=rsa;  p=ANAHTAR ; v=DKIM1"}, "eksik", {}},
      {"DKIM aynı anahtar, başka boşluk", 2, {}, {"v=DKIM1;k=rsa;p=ANAH TAR"}, "ok", {"v=DKIM1;k=rsa;p=ANAH TAR"}},
      {"DKIM başka anahtar", 2, {}, {"v=DKIM1; k=rsa; p=BASKA"}, "farkli", {"v=DKIM1; k=rsa; p=BASKA"}},
      {"DKIM p= yok", 2, {}, {"v=DKIM1; k=rsa"}, "farkli", {"v=DKIM1; k=rsa"}},
      {"DMARC her politika", 3, {}, {"v=DMARC1; p=reject"}, "ok", {"v=DMARC1; p=reject"}},
      {"DMARC küçük harf", 3, {}, {"v=dmarc1; p=none"}, "ok", {"v=dmarc1; p=none"}},
      {"DMARC adında başka metin", 3, {}, {"p=none; v=DMARC1"}, "eksik", {}},
      {"iki DMARC", 3, {}, {"v=DMARC1; p=none", "v=DMARC1; p=reject"}, "farkli",
       {"v=DMARC1; p=none", "v=DMARC1; p=reject"}},
  };
  for (auto& d : l) {
    TabloCozucu c;
    auto k = beklenenKayitlar(d.sunucu, dk)[size_t(d.kayit)];
    // "@" stands for the domain itself, so it maps to "a.test"; other names are put in front, as
    // in "_dmarc.a.test".
    std::string tam = k.Ad == "@" ? "a.test" : k.Ad + ".a.test";
    c.mx[tam] = d.mx;
    c.txt[tam] = d.txt;
    // A leftover value is planted so that rows expecting an empty Mevcut prove that denetle
    // replaces the list and does not append to it.
    k.Mevcut = {"eski"};
    denetle(metin::Baglam(), c, "a.test", d.sunucu, k);
    EXPECT_EQ(k.Tam, tam) << d.ad;
    EXPECT_EQ(k.Durum, d.durum) << d.ad;
    EXPECT_EQ(k.Mevcut, d.mevcut) << d.ad;
  }
  // The DKIM record with its tags reordered, checked at its own name.
  {
    TabloCozucu c;
    auto k = beklenenKayitlar(host, dk)[2];
    c.txt["posta._domainkey.a.test"] = {"v=DKIM1; p=ANAHTAR; k=rsa"};
    denetle(metin::Baglam(), c, "a.test", host, k);
    // The verdict rests on the p= value, not on the text of the record, so tag order makes no
    // difference.
    EXPECT_EQ(k.Durum, "ok");
  }
  // A failed lookup counts as no answers.
  for (int i = 0; i < 4; ++i) {
    TabloCozucu c;
    // Three names cover all four records, because MX and SPF both live at a.test.
    c.bozuk = {"a.test", "posta._domainkey.a.test", "_dmarc.a.test"};
    auto k = beklenenKayitlar(host, dk)[size_t(i)];
    denetle(metin::Baglam(), c, "a.test", host, k);
    EXPECT_EQ(k.Durum, "eksik") << i;
    EXPECT_TRUE(k.Mevcut.empty());
  }
}

// Builds the agent's status answer for an installed mail server; the map goes from domain to DKIM
// value.
ajanproto::PostaDurum Durum(std::map<std::string, std::string> dkim) {
  ajanproto::PostaDurum d;
  d.Kurulu = true;
  d.DKIM = std::move(dkim);
  return d;
}

TEST(PostaDNS, DkimFor) {
  // VAR answers with a key for a.test, RED refuses the command, and YOK answers OK but leaves
  // PostaDurum unset.
  enum { VAR, RED, YOK };
  // The handler captures this by reference, so assigning to it changes the next answer. It is
  // declared before the environment so that it outlives the handler.
  int mod = VAR;
  SiteOrtam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut != "posta_durum") return r;
    // The comma operator puts both assignments under the one condition.
    if (mod == RED) r.OK = false, r.Hata = "kurulu değil";
    if (mod == VAR) r.PostaDurum = Durum({{"a.test", kDKIM}});
    return r;
  });
  EXPECT_EQ(dkimFor(*o.srv, "a.test"), kDKIM);
  EXPECT_EQ(dkimFor(*o.srv, "b.test"), "");
  mod = RED;
  EXPECT_EQ(dkimFor(*o.srv, "a.test"), "");
  mod = YOK;
  EXPECT_EQ(dkimFor(*o.srv, "a.test"), "");
  // An unreachable socket must give the same empty value as a refusal or an unknown domain; the
  // caller gets no error to tell them apart.
  o.srv->Ajan.Socket = o.dizin + "/yok.sock";
  EXPECT_EQ(dkimFor(*o.srv, "a.test"), "");
  auto istekler = o.ajan.Istekler();
  ASSERT_FALSE(istekler.empty());
  ajanproto::Request bos;
  bos.Komut = "posta_durum";
  // The request equals one with nothing but Komut set: the domain is not sent, and dkimFor picks
  // it out of the returned map.
  EXPECT_EQ(istekler.front(), bos);
}

TEST(PostaDNS, PostaDomains) {
  SiteOrtam o;
  int64_t a = o.Site("a.test"), b = o.Site("b.test"), c = o.Site("c.test"), d = o.Site("d.test", 2);
  o.Site("bos.test");
  // c.test gets two mailboxes and, below, a forward as well, yet it must be listed once. a.test
  // qualifies through a forward alone, and b.test and bos.test have neither.
  o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info'), (?, 'ofis'), (?, 'x')", c, c, d);
  o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'satis', 'x@y.test')", a);
  o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'info', 'x@y.test')", c);
  (void)b;
  std::vector<std::string> l;
  EXPECT_FALSE(postaDomains(*o.srv, 1, l));
  EXPECT_EQ(l, (std::vector<std::string>{"a.test", "c.test"}));
  // The same vector is passed again without clearing, so postaDomains has to replace its contents.
  // The last call, for an account with no sites, must leave it empty.
  EXPECT_FALSE(postaDomains(*o.srv, 2, l));
  EXPECT_EQ(l, (std::vector<std::string>{"d.test"}));
  EXPECT_FALSE(postaDomains(*o.srv, 3, l));
  EXPECT_TRUE(l.empty());
}

json CFDurum(json kayitlar) {
  return {{"tokens", {{kToken, json::object()}}},
          {"accounts", json::array({{{"id", "acc1"}}})},
          {"zones", json::array({{{"id", "z1"}, {"name", "a.test"}, {"status", "active"}}})},
          {"records", {{"z1", kayitlar}}}};
}

json K(const std::string& id, const std::string& tur, const std::string& ad, const std::string& icerik) {
  return {{"id", id}, {"type", tur}, {"name", ad}, {"content", icerik}, {"ttl", 1}};
}

struct YazOrtam {
  // The handler below reads this through `this` on each request, so a test can silence the agent
  // after construction. It stands before `o` so that it is initialised first.
  bool ajan_var = true;
  SiteOrtam o{[this](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = true;
    if (q.Komut == "posta_durum") {
      // No response at all, unlike an answer with OK set to false.
      if (!ajan_var) return std::nullopt;
      r.PostaDurum = Durum({{"a.test", kDKIM}});
    }
    return r;
  }};
  SahteCF cf;
  explicit YazOrtam(json kayitlar = json::array()) : cf(CFDurum(std::move(kayitlar))) {
    o.srv->CFBaseURL = cf.Taban();
    o.srv->SunucuIP = kIP;
    o.srv->Posta.Sunucu = "mail.sunucu.test";
  }
  cloudflare::Client::Degisim Yaz() {
    auto c = cfIstemci(*o.srv, kToken);
    // The zone is built by hand to match z1 in CFDurum, so these tests reach postaDNSYaz without
    // looking the zone up first.
    cloudflare::Zone z{"z1", "a.test", "active", {}};
    return postaDNSYaz(*o.srv, metin::Baglam::Sureli(std::chrono::seconds(30)), c, z, "a.test");
  }
  // "TYPE name content" of the zone's records, in store order.
  std::vector<std::string> Kayitlar() {
    std::vector<std::string> l;
    for (auto& r : cf.Kayitlar("z1"))
      l.push_back(r["type"].get<std::string>() + " " + r["name"].get<std::string>() + " " +
                  r["content"].get<std::string>());
    return l;
  }
};

TEST(PostaDNSYaz, HepsiVeTekrar) {
  // The zone starts with two records that need correcting: an smtp address pointing elsewhere and
  // a foreign MX.
  YazOrtam y(json::array({K("s", "A", "smtp.a.test", "198.51.100.7"), K("e", "MX", "a.test", "eski.mx.test")}));
  auto d = y.Yaz();
  // The streamed part is evaluated only when the assertion fails, that is, when hata holds a
  // value, so the dereference is valid.
  ASSERT_FALSE(d.hata) << *d.hata;
  // The order is part of the expectation: the foreign MX goes first, then the new MX, SPF, DKIM
  // and DMARC, and the addresses last. The absent mail. name is created, while the existing smtp.
  // record is changed.
  EXPECT_EQ(d.satirlar, (std::vector<std::string>{
                            "MX eski.mx.test silindi",
                            "MX mail.sunucu.test eklendi",
                            "a.test TXT eklendi",
                            "posta._domainkey.a.test TXT eklendi",
                            "_dmarc.a.test TXT eklendi",
                            "mail.a.test A → 192.0.2.10 eklendi",
                            "smtp.a.test A 198.51.100.7 → 192.0.2.10",
                        }))
      << metin::Liste(d.satirlar);
  auto k = y.Kayitlar();
  // Two records at the start, minus the old MX, plus one MX, three TXT and the mail. address make
  // 2 - 1 + 1 + 3 + 1 = 6. The smtp. record is updated in place and adds nothing.
  EXPECT_EQ(k.size(), 6u) << metin::Liste(k);
  // The DKIM value goes out as two quoted strings (it is longer than 255 bytes
  // in production; here the stand-in only keeps what was sent).
  bool dkim = false;
  for (auto& r : y.cf.Kayitlar("z1"))
    if (r["name"] == "posta._domainkey.a.test") dkim = r["content"] == cloudflare::TXTContent(kDKIM);
  EXPECT_TRUE(dkim);
  // pop. and imap. hold nothing: asked, not pointed.
  int pop = 0;
  for (auto& c : y.cf.Cagrilar()) pop += c.find("name=pop.a.test") != std::string::npos;
  EXPECT_EQ(pop, 1);

  // Empties the call log so that the loop below sees the second run alone. That run must find
  // everything right and send nothing but GET requests.
  y.cf.GunlukSil();
  auto ikinci = y.Yaz();
  EXPECT_FALSE(ikinci.hata);
  EXPECT_TRUE(ikinci.satirlar.empty()) << metin::Liste(ikinci.satirlar);
  for (auto& c : y.cf.Cagrilar()) EXPECT_EQ(c.substr(0, 4), "GET ") << c;
}

TEST(PostaDNSYaz, SunucuAdiBos) {
  YazOrtam y(json::array({K("e", "MX", "a.test", "eski.mx.test")}));
  y.o.srv->Posta.Sunucu = "";
  auto d = y.Yaz();
  ASSERT_TRUE(d.hata);
  EXPECT_EQ(*d.hata, kPostaSunucusuYok);
  EXPECT_TRUE(d.satirlar.empty());
  // The empty name has to be caught before the first request. If the write began anyway, the
  // existing MX could be deleted with nothing to put in its place.
  EXPECT_TRUE(y.cf.Cagrilar().empty());
  EXPECT_EQ(y.Kayitlar(), (std::vector<std::string>{"MX a.test eski.mx.test"}));
}

TEST(PostaDNSYaz, SunucuIPBosVeAjanYok) {
  YazOrtam y;
  y.o.srv->SunucuIP = "";
  y.ajan_var = false;
  auto d = y.Yaz();
  // A silent agent and an empty server address narrow what is written but do not count as errors.
  ASSERT_FALSE(d.hata);
  // No DKIM (the agent did not answer), no address records.
  EXPECT_EQ(y.Kayitlar(), (std::vector<std::string>{"MX a.test mail.sunucu.test", "TXT a.test \"v=spf1 mx ~all\"",
                                                    "TXT _dmarc.a.test \"v=DMARC1; p=none; adkim=r; aspf=r\""}));
}

TEST(PostaDNSYaz, YazmaHatasi) {
  YazOrtam y;
  // Makes each POST to the zone's records fail. The zone is empty, so the write has to create
  // records and runs into it; message "dolu" and code 9 come back as "Cloudflare: dolu (9)".
  y.cf.Hata({{"yol", "/zones/z1/dns_records"}, {"yontem", "POST"}, {"tur", "basarisiz"},
             {"hatalar", json::array({{{"code", 9}, {"message", "dolu"}}})}});
  auto d = y.Yaz();
  ASSERT_TRUE(d.hata);
  EXPECT_EQ(*d.hata, "Cloudflare: dolu (9)");
}

}  // namespace

namespace {

struct SayfaOrtam : YazOrtam {
  // Shared with the server, so the entries added after the pointer is handed over are still seen
  // by the page.
  std::shared_ptr<TabloCozucu> dns = std::make_shared<TabloCozucu>();
  int64_t a, b;
  SayfaOrtam() {
    o.srv->DNS = dns;
    a = o.Site("a.test");
    b = o.Site("b.test");
    o.Site("bos.test");
    int64_t d = o.Site("diger.test", 2);
    o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info'), (?, 'x')", a, d);
    o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'satis', 'x@y.test')", b);
    dns->mx["a.test"] = {{"mail.sunucu.test.", 10}};
    // The second TXT value is unrelated and must not disturb the SPF verdict.
    dns->txt["a.test"] = {"v=spf1 mx ~all", "baska"};
    dns->txt["posta._domainkey.a.test"] = {kDKIM};
    dns->txt["_dmarc.a.test"] = {"v=DMARC1; p=reject"};
    // The markup in the name checks that text coming from DNS is escaped on the page.
    dns->mx["b.test"] = {{"mx.<b>baska</b>.test.", 10}};
  }
  Yanit Sayfa() {
    Yanit w;
    auto r = SiteOrtam::Get();
    mailDNSPage(*o.srv, w, r, o.se, o.u);
    return w;
  }
  // The domain goes into the form body without URL encoding, so pass names that need none.
  Yanit Uygula(const std::string& domain) {
    Yanit w;
    auto r = SiteOrtam::Post("csrf=belirtec&domain=" + domain);
    mailDNSApply(*o.srv, w, r, o.se, o.u);
    return w;
  }
  // One "action detail" line per audit row, oldest first, so tests can match a row together with
  // its line breaks.
  std::string Denetimler() {
    std::string s;
    for (auto& r : o.db->Query("SELECT action || ' ' || detail FROM audit_log ORDER BY id")) s += r.Metin(0) + "\n";
    return s;
  }
};

size_t Say(const std::string& g, const std::string& p) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t i = g.find(p); i != std::string::npos; i = g.find(p, i + 1)) ++n;
  return n;
}

TEST(PostaDNSSayfasi, Kararlar) {
  SayfaOrtam s;
  auto w = s.Sayfa();
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "data-domain=\"a.test\""));
  EXPECT_TRUE(Icerir(w.govde, "data-domain=\"b.test\""));
  EXPECT_FALSE(Icerir(w.govde, "bos.test"));
  EXPECT_FALSE(Icerir(w.govde, "diger.test"));
  EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge ok\">kayıtlar tamam</span>"));
  EXPECT_EQ(Say(w.govde, "data-durum=\"ok\""), 4u);
  // b.test: an MX elsewhere (escaped as DNS gave it), SPF and DMARC missing, no DKIM row.
  EXPECT_TRUE(Icerir(w.govde, "DNS'teki: mx.&lt;b&gt;baska&lt;/b&gt;.test"));
  EXPECT_EQ(Say(w.govde, "data-durum=\"eksik\""), 2u);
  // Four rows for a.test and three for b.test, whose key the agent does not report.
  EXPECT_EQ(Say(w.govde, "<tr data-tur="), 7u);
  // No token stored: no write button.
  EXPECT_FALSE(Icerir(w.govde, "Cloudflare'e yaz"));
  s.o.db->SetSetting("cloudflare_token", kToken);
  w = s.Sayfa();
  EXPECT_EQ(Say(w.govde, "Cloudflare'e yaz</button>"), 1u);

  // The agent cannot be reached: the red alert, three rows per domain.
  s.o.srv->Ajan.Socket = s.o.dizin + "/yok.sock";
  w = s.Sayfa();
  EXPECT_TRUE(Icerir(w.govde, "Sunucu ajanına ulaşılamıyor ("));
  EXPECT_TRUE(Icerir(w.govde, "); DKIM anahtarları gösterilemiyor."));
  EXPECT_EQ(Say(w.govde, "<tr data-tur="), 6u);
  // The badge judges the rows that are shown: without its DKIM row, a.test still has three good
  // ones and stays complete.
  EXPECT_TRUE(Icerir(w.govde, "<span class=\"badge ok\">kayıtlar tamam</span>"));
}

// The page through the program's own resolver against a real dnsmasq: the
// DKIM value in two TXT strings, an MX with a trailing dot in other letter
// case, and a mail domain whose zone never answers (the page still answers
// within the 8-second deadline).
TEST(PostaDNSSayfasi, GercekCozucu) {
  SayfaOrtam s;
  // The cut falls 12 characters into the p= value, so a resolver that kept just the first string
  // would end up with a different key.
  std::string yari = kDKIM.substr(0, 30), kalan = kDKIM.substr(30);
  PostaDNSSunucusu dns({"--mx-host=a.test,MAIL.Sunucu.Test,10", "--txt-record=a.test,v=spf1 a:mail.sunucu.test -all",
                        "--txt-record=posta._domainkey.a.test," + yari + "," + kalan,
                        "--txt-record=_dmarc.a.test,v=DMARC1; p=quarantine",
                        "--mx-host=b.test,mx.baska.test,10", "--mx-host=b.test,mail.sunucu.test,20",
                        "--txt-record=b.test,v=spf1 mx +all", "--txt-record=_dmarc.b.test,p=none"});
  ASSERT_TRUE(dns.Calisiyor());
  // Takes the place of the scripted lookup, so the tables filled by SayfaOrtam no longer play a
  // part in this test.
  s.o.srv->DNS = std::make_shared<Cozucu>("127.0.0.1", dns.Port());
  int64_t sessiz = s.o.Site("sessiz.test");
  s.o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'info')", sessiz);
  // A steady clock keeps the measurement unaffected by changes to the system time.
  auto bas = std::chrono::steady_clock::now();
  auto w = s.Sayfa();
  auto sure = std::chrono::steady_clock::now() - bas;
  EXPECT_EQ(w.DurumKodu(), 200);
  // The bound sits above the 8-second deadline to leave room for the rest of the page's work.
  EXPECT_LT(sure, std::chrono::seconds(12));
  // Cuts out one domain's card, from its data-domain attribute to the next closing section tag. A
  // domain that is not on the page gives an empty string, so the checks on it fail and do not read
  // a neighbour's card.
  auto kart = [&](const std::string& d) {
    auto i = w.govde.find("data-domain=\"" + d + "\"");
    auto j = w.govde.find("</section>", i);
    return i == std::string::npos ? std::string() : w.govde.substr(i, j - i);
  };
  std::string a = kart("a.test"), b = kart("b.test"), z = kart("sessiz.test");
  EXPECT_EQ(Say(a, "data-durum=\"ok\""), 4u) << a;
  EXPECT_TRUE(Icerir(a, "kayıtlar tamam"));
  // b.test: the right MX beside another is "ok"; "+all" spoils SPF; a DMARC
  // name without v=DMARC1 is missing.
  EXPECT_TRUE(Icerir(b, "data-tur=\"MX\" data-ad=\"@\" data-durum=\"ok\""));
  EXPECT_TRUE(Icerir(b, "data-tur=\"TXT\" data-ad=\"@\" data-durum=\"farkli\""));
  EXPECT_TRUE(Icerir(b, "data-tur=\"TXT\" data-ad=\"_dmarc\" data-durum=\"eksik\""));
  // Lookups without an answer show as missing. There are three rows and not four because the agent
  // has no key for this domain.
  EXPECT_EQ(Say(z, "data-durum=\"eksik\""), 3u) << z;
}

TEST(PostaDNSSayfasi, Yazma) {
  SayfaOrtam s;
  // Not a mail domain of the account: 404, nothing audited, nothing asked.
  for (std::string d : std::vector<std::string>{"bos.test", "diger.test", "yok.test", ""}) {
    auto w = s.Uygula(d);
    EXPECT_EQ(w.DurumKodu(), 404) << d;
  }
  EXPECT_EQ(s.Denetimler(), "");
  EXPECT_TRUE(s.cf.Cagrilar().empty());

  auto w = s.Uygula("a.test");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)"));
  s.o.db->SetSetting("cloudflare_token", kToken);
  w = s.Uygula("b.test");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "Alan adı Cloudflare&apos;de bulunamadı; önce siteyi DNS&apos;e yönlendirin."));

  s.o.srv->Posta.Sunucu = "";
  s.cf.GunlukSil();
  w = s.Uygula("a.test");
  EXPECT_EQ(w.DurumKodu(), 502);
  EXPECT_TRUE(Icerir(w.govde, "Cloudflare&apos;e yazılamadı: posta sunucusu adı ayarlanmamış (PANEL_POSTA_SUNUCU)"));
  // Other requests are allowed here, unlike in SunucuAdiBos, where postaDNSYaz is called directly;
  // what matters is that nothing gets deleted.
  for (auto& c : s.cf.Cagrilar()) EXPECT_NE(c.substr(0, 6), "DELETE") << c;
  s.o.srv->Posta.Sunucu = "mail.sunucu.test";

  w = s.Uygula("a.test");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "a.test posta kayıtları Cloudflare&apos;e yazıldı: MX mail.sunucu.test eklendi; "));
  EXPECT_TRUE(Icerir(w.govde, ". Yayılması birkaç dakika sürebilir."));
  // The repeat finds nothing to change, which is a success with its own message.
  w = s.Uygula("a.test");
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_TRUE(Icerir(w.govde, "a.test posta kayıtları zaten doğru."));
  auto d = s.Denetimler();
  EXPECT_TRUE(Icerir(d, "posta_dns_hata a.test: Cloudflare anahtarı girilmemiş (DNS Yönetimi sayfası)\n"));
  // The audit log keeps the plain apostrophe, while the page shows the same text with &apos;.
  EXPECT_TRUE(Icerir(d, "posta_dns_hata b.test: Alan adı Cloudflare'de bulunamadı"));
  EXPECT_TRUE(Icerir(d, "posta_dns_yazildi a.test: MX mail.sunucu.test eklendi; a.test TXT eklendi"));
  // The second write is audited too, with an empty list of changes. The line breaks on both sides
  // pin the match to a whole row, so the first write's longer row cannot satisfy it.
  EXPECT_TRUE(Icerir(d, "\nposta_dns_yazildi a.test: \n"));
}

}  // namespace
