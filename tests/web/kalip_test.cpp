// The DNS template planner over a table of zones: what the template wants and
// in what state, what it proposes to delete (ticked or not) and why, and what
// it leaves alone.
#include <gtest/gtest.h>

#include "web/dns/kalip.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using cloudflare::Record;

// The zone most cases plan for. The names and addresses in this table come from ranges reserved
// for tests and documentation, so nothing here points at a live host.
const std::string kAlan = "example.test";
const std::string kIP = "192.0.2.10";
// Lies outside example.test, so the MX target is never one of the zone's own names.
const std::string kPosta = "posta.sunucu.test";
// Held without quotes, while the records in the table wrap it in them. The "[var]" DKIM row
// therefore also proves that the planner compares the text inside the quotes.
const std::string kDKIM = "v=DKIM1; k=rsa; p=ABC";
// The reason expected on every mail record when the site has no mail here. Those candidates stay
// unticked, because the mail may be served elsewhere.
const std::string P =
    "Posta bu sunucuda değil (panelde posta kutusu yok). Posta başka yerdeyse (Gmail, Yandex, eski sunucu) silmeyin.";
const std::string kBaska = "Başka bir hizmeti gösteriyor olabilir (";
const std::string kEminDegil = "); emin değilseniz silmeyin.";

// Fields not set here keep Record's defaults, so the MX records in the table carry no priority
// chosen by the test.
Record R(const std::string& id, const std::string& tur, const std::string& ad, const std::string& icerik) {
  Record r;
  r.ID = id;
  r.Type = tur;
  r.Name = ad;
  r.Content = icerik;
  return r;
}

// "TUR ad = deger [durum] | mevcut..."
std::vector<std::string> Satirlar(const kalipPlan& p) {
  std::vector<std::string> o;
  for (auto& k : p.Kalip) {
    // The priority in kMX has to come from Deger, since nothing is added here except the type,
    // name and state.
    std::string s = k.Tur + " " + k.Ad + " = " + k.Deger + " [" + k.Durum + "]";
    for (auto& m : k.Mevcut) s += " | " + m;
    o.push_back(s);
  }
  return o;
}
std::vector<std::string> Adaylar(const kalipPlan& p) {
  std::vector<std::string> o;
  for (auto& a : p.Sil) o.push_back(a.Kayit.ID + (a.Secili ? " [x] " : " [ ] ") + a.Neden);
  return o;
}
std::vector<std::string> Korunanlar(const kalipPlan& p) {
  std::vector<std::string> o;
  for (auto& k : p.Korunan) o.push_back(k.Kayit.ID + ": " + k.Neden);
  return o;
}

// Gives the row without existing records. A case that expects some appends them in the form
// Satirlar uses, as in A(...) + " | AAAA 2001:db8::1".
std::string A(const std::string& ad, const std::string& durum = "yazilacak") {
  return "A " + ad + " = " + kIP + " [" + durum + "]";
}
const std::string kMX = "MX example.test = posta.sunucu.test (öncelik 10) [yazilacak]";
const std::string kSPF = "TXT example.test = v=spf1 mx ~all [yazilacak]";
const std::string kDKIMSatir = "TXT posta._domainkey.example.test = " + kDKIM + " [yazilacak]";
// Expected only when the zone has no DMARC record, or several. A single existing policy is kept
// with its own value: p=quarantine comes back as "[var]", while two policies bring this value back
// as "[duzeltilecek]" with both listed behind it.
const std::string kDMARC = "TXT _dmarc.example.test = v=DMARC1; p=none; adkim=r; aspf=r [yazilacak]";

// The cases fill this by position, so the field order is part of the table and a new field belongs
// at the end with a default. A case that sets a late field must spell out the ones before it, as
// the last case does with three empty lists ahead of its alan.
struct Durum {
  std::string ad;
  std::vector<Record> kayitlar;
  bool posta = false;
  // Empty means no DKIM row is expected, even when posta is true.
  std::string dkim;
  std::vector<std::string> kalip, sil, korunan;
  // Bare labels, unlike the two lists below, which hold full names: "blog" yields the row
  // blog.example.test.
  std::vector<std::string> altlar = {};
  std::vector<std::string> digerSiteler = {};
  std::vector<std::string> panelAdlari = {};
  std::string alan = kAlan;
};

TEST(KalipPlani, Kenarlar) {
  std::vector<Durum> durumlar = {
      {"boş bölge, posta ve DKIM ile: her satır yazılacak",
       {},
       true,
       kDKIM,
       {A("example.test"), A("www.example.test"), A("mail.example.test"), kMX, kSPF, kDKIMSatir, kDMARC},
       {},
       {}},
      {"postasız: MX, SPF, DMARC ve posta DKIM'i işaretsiz aday, P nedeniyle",
       {R("mx", "MX", "example.test", "mx.eski.test"), R("spf", "TXT", "example.test", "\"v=spf1 a ~all\""),
        R("dmarc", "TXT", "_dmarc.example.test", "\"v=DMARC1; p=reject\""),
        R("dkim", "TXT", "posta._domainkey.example.test", "\"v=DKIM1; p=ESKI\""),
        R("eskidkim", "TXT", "default._domainkey.example.test", "\"v=DKIM1; p=X\""),
        R("srv", "SRV", "_autodiscover._tcp.example.test", "0 0 443 eski.test"),
        R("posta-a", "A", "mail.example.test", "198.51.100.5"),
        R("burada", "A", "mail2.example.test", kIP)},
       false,
       "",
       {A("example.test"), A("www.example.test")},
       {"mx [ ] " + P, "spf [ ] " + P, "dmarc [ ] " + P, "dkim [ ] " + P, "eskidkim [ ] " + P, "srv [ ] " + P,
        "posta-a [ ] " + P},
       {"burada: Bu sunucuyu gösteriyor"}},
      {"posta: eski sunucuya CNAME olan smtp satırı düzeltilecek, CNAME hiçbir listede değil; pop'un satırı yok",
       {R("smtp", "CNAME", "smtp.example.test", "eski.host.test")},
       true,
       "",
       {A("example.test"), A("www.example.test"), A("mail.example.test"),
        A("smtp.example.test", "duzeltilecek") + " | CNAME eski.host.test", kMX, kSPF, kDMARC},
       {},
       {}},
      {"eski adresler: yabancı ftp ve www'nin eski adresi işaretli, dış hizmet CNAME'i işaretsiz",
       {R("www", "A", "www.example.test", "198.51.100.7"), R("ftp", "A", "FTP.example.test", "198.51.100.5"),
        R("blog", "CNAME", "blog.example.test", "ghs.hizmet.test"),
        R("eski", "A", "eski.example.test", "198.51.100.7"), R("dis", "A", "dis.example.test", "203.0.113.9"),
        R("bu", "A", "diger.example.test", kIP), R("mailbu", "A", "mail.example.test", kIP),
        R("yabanci", "A", "baska.test", "203.0.113.1")},
       false,
       "",
       {A("example.test"), A("www.example.test", "duzeltilecek") + " | A 198.51.100.7"},
       {"ftp [x] Eski sunucudan kalma (198.51.100.5)", "blog [ ] " + kBaska + "ghs.hizmet.test" + kEminDegil,
        "eski [x] Eski sunucudan kalma (198.51.100.7)", "dis [ ] " + kBaska + "203.0.113.9" + kEminDegil},
       {"bu: Bu sunucuyu gösteriyor", "mailbu: Bu sunucuyu gösteriyor"}},
      {"iki eşit A www'de bir kez, apex'te yabancı AAAA; alt alan adının satırı",
       {R("a1", "A", "www.example.test", kIP), R("a2", "A", "www.example.test", kIP),
        R("apex", "A", "example.test", kIP), R("v6", "AAAA", "example.test", "2001:db8::1"),
        R("blog", "A", "blog.example.test", kIP)},
       false,
       "",
       {A("example.test", "duzeltilecek") + " | AAAA 2001:db8::1",
        A("www.example.test", "duzeltilecek") + " | A " + kIP, A("blog.example.test", "var")},
       {},
       {},
       {"blog"}},
      {"posta kayıtları: tırnaksız doğru SPF, tek DMARC var, eski DKIM işaretli, otomatik ayar SRV'si işaretli",
       {R("spf", "TXT", "example.test", "v=spf1 mx ~all"),
        R("dmarc", "TXT", "_dmarc.example.test", "\"v=DMARC1; p=quarantine\""),
        R("dkim", "TXT", "posta._domainkey.example.test", "\"" + kDKIM + "\""),
        R("mx", "MX", "example.test", "POSTA.sunucu.test."),
        R("eskidkim", "TXT", "x._domainkey.example.test", "\"v=DKIM1; p=X\""),
        R("srv", "SRV", "_imaps._tcp.example.test", "0 0 993 eski.test"),
        R("dogrulama", "TXT", "example.test", "\"google-site-verification=abc\"")},
       true,
       kDKIM,
       {A("example.test"), A("www.example.test"), A("mail.example.test"),
        "MX example.test = posta.sunucu.test (öncelik 10) [var]",
        "TXT example.test = v=spf1 mx ~all [duzeltilecek] | tırnaksız (Cloudflare uyarı gösteriyor; değer aynı "
        "kalır)",
        "TXT posta._domainkey.example.test = " + kDKIM + " [var]",
        "TXT _dmarc.example.test = v=DMARC1; p=quarantine [var]"},
       {"eskidkim [x] Eski DKIM anahtarı; bu sunucu posta._domainkey anahtarıyla imzalar.",
        "srv [x] Eski posta sunucusunun otomatik ayar kaydı.",
        "dogrulama [ ] Doğrulama kaydı olabilir (Google, Facebook vb.); emin değilseniz silmeyin."},
       {}},
      {"posta kayıtları yanlış: başka SPF, iki DMARC, başka MX; hiçbiri aday değil",
       {R("spf", "TXT", "example.test", "\"v=spf1 include:eski.test -all\""),
        R("d1", "TXT", "_dmarc.example.test", "\"v=DMARC1; p=none\""),
        R("d2", "TXT", "_dmarc.example.test", "\"v=DMARC1; p=reject\""),
        R("mx1", "MX", "example.test", "mx.eski.test"), R("mx2", "MX", "example.test", "posta.sunucu.test"),
        R("mailv6", "AAAA", "mail.example.test", "2001:db8::5")},
       true,
       "",
       {A("example.test"), A("www.example.test"), A("mail.example.test", "duzeltilecek") + " | AAAA 2001:db8::5",
        "MX example.test = posta.sunucu.test (öncelik 10) [duzeltilecek] | mx.eski.test",
        "TXT example.test = v=spf1 mx ~all [duzeltilecek] | v=spf1 include:eski.test -all",
        "TXT _dmarc.example.test = v=DMARC1; p=none; adkim=r; aspf=r [duzeltilecek] | v=DMARC1; p=none | "
        "v=DMARC1; p=reject"},
       {},
       {}},
      {"CAA: Let's Encrypt'e izin veren korunur, başkası işaretli; içerideki NS tanınmayan",
       {R("caa-le", "CAA", "example.test", "0 issue \"LetsEncrypt.org\""),
        R("caa-baska", "CAA", "example.test", "0 issue \"digicert.com\""),
        R("ns", "NS", "alt.example.test", "ns1.baska.test")},
       false,
       "",
       {A("example.test"), A("www.example.test")},
       {"caa-baska [x] Let's Encrypt'e izin vermiyor; bu sunucu SSL sertifikası alamaz.",
        "ns [ ] Tanınmayan kayıt; emin değilseniz silmeyin."},
       {"caa-le: Let's Encrypt'e izin veriyor"}},
      {"başka siteler ve sunucunun kendi adları korunur",
       {R("shop", "A", "shop.example.test", "198.51.100.9"), R("wshop", "CNAME", "www.shop.example.test", "x.test"),
        R("sftp", "A", "sftp.example.test", "198.51.100.3"), R("sftptxt", "TXT", "SFTP.example.test", "\"x\"")},
       false,
       "",
       {A("example.test"), A("www.example.test")},
       {},
       {"shop: Ayrı bir site: shop.example.test", "wshop: Ayrı bir site: shop.example.test",
        "sftp: Sunucunun kendi adı", "sftptxt: Sunucunun kendi adı"},
       {},
       {"shop.example.test"},
       {"sftp.example.test"}},
      {"başka bir sitenin altındaki site: üst alanın kayıtları yok sayılır",
       {R("ust", "A", "example.test", "198.51.100.1"), R("ustwww", "A", "www.example.test", "198.51.100.1"),
        R("blog", "A", "blog.example.test", "198.51.100.1"), R("eski", "A", "eski.blog.example.test", "198.51.100.1")},
       false,
       "",
       {"A blog.example.test = 192.0.2.10 [duzeltilecek] | A 198.51.100.1", A("www.blog.example.test")},
       {"eski [x] Eski sunucudan kalma (198.51.100.1)"},
       {},
       {},
       {},
       {},
       "blog.example.test"},
  };
  for (auto& d : durumlar) {
    // dkim comes before posta here, the reverse of the struct. The three name lists share one
    // type, so swapping them would still compile.
    auto p = kalipPlanla(d.kayitlar, d.alan, d.altlar, kIP, kPosta, d.dkim, d.posta, d.digerSiteler, d.panelAdlari);
    EXPECT_EQ(p.Posta, d.posta) << d.ad;
    // Whole vectors are compared, so order counts and an extra or missing line fails. That is also
    // how a case proves a record was left out of a list. EXPECT lets the remaining lists and cases
    // run after a failure, with d.ad naming the case.
    EXPECT_EQ(Satirlar(p), d.kalip) << d.ad;
    EXPECT_EQ(Adaylar(p), d.sil) << d.ad;
    EXPECT_EQ(Korunanlar(p), d.korunan) << d.ad;
  }
}

TEST(KalipPlani, AyniAd) {
  EXPECT_TRUE(ayniAd("Posta.Sunucu.test.", "posta.sunucu.test"));
  EXPECT_TRUE(ayniAd("a.test", "A.TEST."));
  // Just one trailing dot is dropped: "a.test.." becomes "a.test.", which still differs.
  EXPECT_FALSE(ayniAd("a.test..", "a.test"));
  EXPECT_FALSE(ayniAd("a.test", "b.test"));
}

TEST(KalipPlani, SitePostaVar) {
  SiteOrtam o;
  // bos gets no mail rows at all, kutu only a mailbox and yon only a forward, so each source is
  // shown to be enough alone.
  int64_t bos = o.Site("bos.test"), kutu = o.Site("kutu.test"), yon = o.Site("yon.test");
  o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'a')", kutu);
  o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'a', 'b@c.test')", yon);
  EXPECT_FALSE(sitePostaVar(*o.srv, bos));
  EXPECT_TRUE(sitePostaVar(*o.srv, kutu));
  EXPECT_TRUE(sitePostaVar(*o.srv, yon));
  // A failed read counts as no mail.
  o.db->Exec("DROP TABLE mail_forwards");
  // kutu still has its mailbox row and was true above, so the change comes from the failed read
  // and not from lost data. This must stay last, as the dropped table would spoil the checks
  // before it.
  EXPECT_FALSE(sitePostaVar(*o.srv, kutu));
}

}  // namespace
