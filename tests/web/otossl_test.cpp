// The automatic certificate task with a stand-in agent, a stand-in lookup
// source and a settable clock: which names are due, the hourly rule, and how
// kicks and ticks turn into passes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/db.h"
#include "web/dns/dns.h"
#include "web/site_ortam.h"

namespace {

using namespace web;

const std::string kIP = "192.0.2.10";

class SahteDNS : public dnsLookup {
 public:
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string&, std::vector<mxCevap>&) override {
    return std::string("yok");
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string&, std::vector<std::string>&) override {
    return std::string("yok");
  }
  bool AdresSorar() const override { return true; }
  std::optional<std::string> LookupHost(const metin::Baglam&, const std::string& ad,
                                        std::vector<std::string>& out) override {
    std::lock_guard l(mu);
    auto it = adresler.find(ad);
    if (it == adresler.end()) return std::string("no such host");
    out = it->second;
    return std::nullopt;
  }
  void Koy(const std::string& ad, std::vector<std::string> a) {
    std::lock_guard l(mu);
    adresler[ad] = std::move(a);
  }
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> adresler;
};

struct Ortam {
  explicit Ortam(std::function<void(const ajanproto::Request&, ajanproto::Response&)> ek = {})
      : o([this, ek](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
          ajanproto::Response r;
          r.OK = true;
          if (q.Komut == "ssl_durum") {
            std::lock_guard l(mu);
            if (ssl_durum_bozuk) {
              r.OK = false;
              r.Hata = "okunamadı";
            }
            r.SSL = sertifikalar;
          }
          if (q.Komut == "ssl_al" || q.Komut == "posta_ssl") r.Mesaj = "tamam";
          if (ek) ek(q, r);
          return r;
        }) {
    dns = std::make_shared<SahteDNS>();
    o.srv->DNS = dns;
    o.srv->SunucuIP = kIP;
    task = std::make_unique<autoSSL>(*o.srv);
    task->Simdi = [this] { return saat.load(); };
  }
  // The commands of kind k the agent received, as "komut domain".
  std::vector<std::string> Istenen() {
    std::vector<std::string> out;
    for (auto& q : o.ajan.Istekler())
      if (q.Komut == "ssl_al" || q.Komut == "posta_ssl") out.push_back(q.Komut + " " + q.Domain);
    return out;
  }
  int64_t Say(const std::string& komut) {
    int64_t n = 0;
    for (auto& k : o.ajan.Komutlar()) n += k == komut;
    return n;
  }
  std::mutex mu;
  bool ssl_durum_bozuk = false;
  std::map<std::string, ajanproto::SSLBilgi> sertifikalar;
  std::atomic<int64_t> saat{1'800'000'000};
  SiteOrtam o;
  std::shared_ptr<SahteDNS> dns;
  std::unique_ptr<autoSSL> task;
};

ajanproto::SSLBilgi Cert(std::vector<std::string> adlar) {
  ajanproto::SSLBilgi b;
  b.Adlar = std::move(adlar);
  b.Bitis = 1'900'000'000;
  return b;
}

TEST(OtomatikSSL, AdaGoreKararlar) {
  Ortam t;
  int64_t site = t.o.Site("site.test");
  t.o.Site("uzak.test");
  t.o.Site("askida.test", 1, "askida");
  int64_t posta = t.o.Site("posta.test");
  t.o.db->Exec("INSERT INTO mailboxes (site_id, local_part) VALUES (?, 'ali')", posta);
  int64_t posta2 = t.o.Site("posta2.test");
  t.o.db->Exec("INSERT INTO mail_forwards (site_id, local_part, targets) VALUES (?, 'x', 'y@z.test')", posta2);
  t.dns->Koy("site.test", {"2001:db8::1", kIP});
  t.dns->Koy("www.site.test", {kIP});
  t.dns->Koy("uzak.test", {"198.51.100.1"});
  t.dns->Koy("askida.test", {kIP});
  t.dns->Koy("smtp.posta.test", {kIP});       // without mail. no mail certificate
  t.dns->Koy("mail.posta2.test", {kIP});
  t.dns->Koy("imap.posta2.test", {kIP});
  t.sertifikalar["site.test"] = Cert({"site.test", "www.site.test"});

  // Without a server address nothing is looked at.
  t.o.srv->SunucuIP = "";
  t.task->Run(metin::Baglam());
  EXPECT_TRUE(t.o.ajan.Komutlar().empty());
  t.o.srv->SunucuIP = kIP;

  t.task->Run(metin::Baglam());
  EXPECT_EQ(t.Istenen(), std::vector<std::string>{"posta_ssl posta2.test"});
  EXPECT_EQ(t.o.Denetim("ssl_otomatik"), 1);
  EXPECT_EQ(t.o.Say("SELECT COUNT(*) FROM audit_log WHERE detail = 'mail.posta2.test: tamam' AND user_id IS NULL"),
            1);

  // A new subdomain that resolves here is asked for at once.
  t.o.db->Exec("INSERT INTO site_subdomains (site_id, name) VALUES (?, 'shop')", site);
  t.dns->Koy("shop.site.test", {kIP});
  t.saat += 60;
  t.task->Run(metin::Baglam());
  EXPECT_EQ(t.Istenen(), (std::vector<std::string>{"posta_ssl posta2.test", "ssl_al site.test"}));
  auto q = t.o.ajan.Istekler().back();
  EXPECT_EQ(q.SiteID, site);
  ASSERT_TRUE(q.Ayar.has_value());
}

TEST(OtomatikSSL, SaatlikKuralVeOkunamayanDurum) {
  Ortam t([](const ajanproto::Request& q, ajanproto::Response& r) {
    if (q.Komut == "ssl_al") {
      r.OK = false;
      r.Hata = "certbot hata verdi";
    }
  });
  t.o.Site("a.test");
  t.o.Site("b.test");
  t.dns->Koy("a.test", {kIP});
  t.dns->Koy("b.test", {kIP});
  t.dns->Koy("www.b.test", {kIP});
  t.sertifikalar["a.test"] = Cert({"a.test"});
  t.sertifikalar["b.test"] = Cert({"b.test", "www.b.test"});
  // The certificates cannot be read: every resolving name counts as missing.
  t.ssl_durum_bozuk = true;
  t.task->Run(metin::Baglam());
  EXPECT_EQ(t.Istenen(), (std::vector<std::string>{"ssl_al a.test", "ssl_al b.test"}));
  EXPECT_EQ(t.o.Denetim("ssl_otomatik_hata"), 2);
  EXPECT_EQ(t.o.Say("SELECT COUNT(*) FROM audit_log WHERE detail = 'a.test: certbot hata verdi'"), 1);

  // The same failing set: not again within the hour, again after it.
  t.saat += 3599;
  t.task->Run(metin::Baglam());
  EXPECT_EQ(t.Istenen().size(), 2u);
  t.saat += 1;
  t.task->Run(metin::Baglam());
  EXPECT_EQ(t.Istenen().size(), 4u);
}

TEST(OtomatikSSL, DueAnahtarlari) {
  Ortam t;
  EXPECT_TRUE(t.task->Due(1, "", "a,b"));
  EXPECT_FALSE(t.task->Due(1, "", "a,b"));
  EXPECT_TRUE(t.task->Due(1, "", "a,b,c"));
  EXPECT_TRUE(t.task->Due(2, "", "a,b"));
  EXPECT_TRUE(t.task->Due(0, "posta:a", "a,b"));
  EXPECT_FALSE(t.task->Due(0, "posta:a", "a,b"));
  EXPECT_TRUE(t.task->Due(0, "posta:b", "a,b"));
}

// Waits until the agent saw n status reads (a pass each), at most 10 s.
bool Bekle(Ortam& t, int64_t n) {
  for (int i = 0; i < 1000 && t.Say("ssl_durum") < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return t.Say("ssl_durum") >= n;
}

TEST(OtomatikSSL, UyandirmaVeDurdurma) {
  Ortam t;
  // Not started: a kick does nothing.
  t.task->kick();

  using namespace std::chrono_literals;
  t.task->Baslat(std::chrono::hours(1), 300ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(t.Say("ssl_durum"), 0);  // no pass at start
  // Kicks that find one waiting add nothing; a kick during the pause gives
  // exactly one more pause and pass.
  t.task->kick();
  t.task->kick();
  std::this_thread::sleep_for(100ms);
  t.task->kick();
  t.task->kick();
  ASSERT_TRUE(Bekle(t, 2));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(t.Say("ssl_durum"), 2);
  EXPECT_TRUE(t.task->Durdur());
  t.task->kick();  // after the stop: nothing
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(t.Say("ssl_durum"), 2);

  // The stop does not wait for the 30-second pause to end.
  Ortam u;
  u.task->Baslat(std::chrono::hours(1));
  u.task->kick();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(u.task->Durdur(std::chrono::seconds(5)));
  EXPECT_EQ(u.Say("ssl_durum"), 0);
}

TEST(OtomatikSSL, DonemliGecis) {
  Ortam t;
  using namespace std::chrono_literals;
  t.task->Baslat(100ms, 10s);
  EXPECT_TRUE(Bekle(t, 2));
  EXPECT_TRUE(t.task->Durdur());
}

}  // namespace
