// The outgoing-mail page over a stand-in agent: rows and percentages, saving
// and reopening with their audit rows, the start-up push, and the blocklist
// check against a real dnsmasq on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "web/dns/dns.h"
#include "web/dnsmasq.h"
#include "web/posta/gonderim.h"
#include "web/site_ortam.h"

namespace {

using namespace web;
using M = std::map<std::string, int64_t>;

// Runs the sending-limit page, its save and reopen handlers and the blocklist check, then reads
// back the response, settings, audit rows and agent requests. Senders are keyed "site:" plus a
// number or "kutu:" plus an address, and Durum builds the agent's status from hourly counts, daily
// counts and stop times under those keys. GonderimOrtam joins a GonderimAjan to a site
// environment, so assigning the agent's fields changes the outcome of the next call. The blocklist
// tests set a server IP themselves and take answers from a local dnsmasq or from a table.
ajanproto::GonderimDurum Durum(M saat, M gun, M dur) {
  ajanproto::GonderimDurum d;
  d.Kurulu = true;
  d.Saat = saat;
  d.Gun = gun;
  d.Durdurulan = dur;
  d.Sinir = {500, 200};
  return d;
}

TEST(GonderimSatir, Yuzde) {
  // The share is rounded to the nearest whole: 1 of 200 is 0.5 and gives 1, 1 of 300 is 0.33 and
  // gives 0. 600 of 500 is held at 100, and a zero or negative limit gives 0 instead of a
  // division.
  struct {
    int64_t saat, sinir, yuzde;
  } tablo[] = {{250, 500, 50}, {600, 500, 100}, {1, 200, 1}, {1, 300, 0}, {0, 500, 0}, {5, 0, 0}, {5, -3, 0}};
  for (auto& t : tablo) {
    gonderimSatir r;
    r.Saat = t.saat;
    r.Sinir = t.sinir;
    EXPECT_EQ(r.Yuzde(), t.yuzde) << t.saat << "/" << t.sinir;
  }
}

// The stand-in agent: answers the status it is given and records the rest.
struct GonderimAjan {
  // Held while an answer is built, so requests arriving together are answered one after the other.
  std::mutex mu;
  ajanproto::GonderimDurum durum = Durum({}, {}, {});
  // Empty means success. Any other text makes its own command fail with that text as the error.
  std::string yaz_hata, ac_hata;
  // The returned function keeps this pointer, so the agent object has to outlive whatever calls
  // it.
  SahteAjan::Cevapci Cevapci() {
    return [this](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
      std::lock_guard l(mu);
      ajanproto::Response c;
      c.OK = true;
      if (q.Komut == "gonderim_durum") c.GonderimDurum = durum;
      // The comma keeps both assignments under the one condition.
      if (q.Komut == "gonderim_yaz" && !yaz_hata.empty()) c.OK = false, c.Hata = yaz_hata;
      if (q.Komut == "gonderim_ac" && !ac_hata.empty()) c.OK = false, c.Hata = ac_hata;
      return c;
    };
  }
};

// a is declared before o because o is built from its callback. Being destroyed in reverse order, o
// is gone before the data the callback reads.
struct GonderimOrtam {
  GonderimAjan a;
  SiteOrtam o{a.Cevapci()};
  GonderimOrtam() { o.srv->SunucuIP = ""; }  // no blocklist queries here
  // Gives the latest matching request, or an empty one if there was none. Callers check its
  // Gonderim before reading through it.
  ajanproto::Request Son(const std::string& komut) {
    ajanproto::Request son;
    for (auto& q : o.ajan.Istekler())
      if (q.Komut == komut) son = q;
    return son;
  }
  // Each comparison adds 0 or 1, so the sum is the number of requests with that command.
  int Sayi(const std::string& komut) {
    int n = 0;
    for (auto& k : o.ajan.Komutlar()) n += k == komut;
    return n;
  }
};

TEST(GonderimSayfa, SatirlarAdlarVeSira) {
  GonderimOrtam t;
  int64_t a = t.o.Site("a.test");
  int64_t b = t.o.Site("b.test", 2);  // another account's site
  std::string sa = "site:" + std::to_string(a), sb = "site:" + std::to_string(b);
  auto d = Durum({{sa, 250}, {"kutu:info@a.test", 7}}, {{sa, 300}, {sb, 40}, {"kutu:info@a.test", 40}, {"kutu:z@a.test", 2}},
                 {{"kutu:info@a.test", 1000}, {"kutu:eski@a.test", 2000}});
  // The limits come from the argument, not from the status: the mailbox row below shows 100
  // although Durum set 200.
  auto r = gonderimSatirlari(*t.o.srv, 1, d, {500, 100});
  ASSERT_EQ(r.Son24.size(), 4u);
  EXPECT_EQ(r.Son24[0].Ad, "a.test");
  EXPECT_TRUE(r.Son24[0].Site);
  EXPECT_EQ(r.Son24[0].Yuzde(), 50);
  EXPECT_EQ(r.Son24[0].Sinir, 500);
  EXPECT_EQ(r.Son24[1].Ad, "info@a.test");  // equal counts by name
  EXPECT_EQ(r.Son24[1].Sinir, 100);
  EXPECT_EQ(r.Son24[1].Durduruldu, 1000);
  // A site of another account appears by its number, not by its domain.
  EXPECT_EQ(r.Son24[2].Ad, "site" + std::to_string(b));
  EXPECT_EQ(r.Son24[3].Ad, "z@a.test");
  ASSERT_EQ(r.Durdurulan.size(), 2u);
  EXPECT_EQ(r.Durdurulan[0].Ad, "eski@a.test");  // latest first, even without mail today
  EXPECT_EQ(r.Durdurulan[0].Saat, 0);
  EXPECT_EQ(r.Durdurulan[1].Ad, "info@a.test");
}

TEST(GonderimSayfa, SayfaKutularVeKacis) {
  GonderimOrtam t;
  t.a.durum = Durum({{"kutu:info@a.test", 11}}, {{"kutu:info@a.test", 11}}, {{"kutu:info@a.test", 1797490000}});
  Yanit w;
  // acildi decodes to <b>x. The notice comes from the ok code, and the value must not appear on
  // the page even in escaped form.
  Istek r = SiteOrtam::Get("", "acildi=%3Cb%3Ex&ok=gonderim_acildi");
  gonderimPage(*t.o.srv, w, r, t.o.se, t.o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Gönderim yeniden açıldı."), std::string::npos);
  EXPECT_EQ(w.govde.find("b&gt;x"), std::string::npos);
  EXPECT_NE(w.govde.find("posta kutusunun gönderimi durduruldu"), std::string::npos);
  EXPECT_NE(w.govde.find("Bu saatte 11 alıcıya posta göndermeye çalıştı (sınır 200)."), std::string::npos);
  EXPECT_NE(w.govde.find("info@a.test için gönderim açılsın mı?"), std::string::npos);
  EXPECT_NE(w.govde.find("Sunucu IP'si bilinmiyor."), std::string::npos);
  // The agent answered and reported itself installed, so neither warning may show.
  EXPECT_EQ(w.govde.find("Sunucu ajanına ulaşılamıyor"), std::string::npos);
  EXPECT_EQ(w.govde.find("henüz etkin değil"), std::string::npos);

  // The counts stay in the status, yet the page must now say there was no mail: without an active
  // limit they are not shown.
  t.a.durum.Kurulu = false;
  Yanit w2;
  Istek r2 = SiteOrtam::Get();
  gonderimPage(*t.o.srv, w2, r2, t.o.se, t.o.u);
  EXPECT_NE(w2.govde.find("Gönderim sınırı henüz etkin değil"), std::string::npos);
  EXPECT_NE(w2.govde.find("Son 24 saatte giden posta yok."), std::string::npos);
}

TEST(GonderimSayfa, KaydetmeDenetlenirSaklanirDenetlenir) {
  GonderimOrtam t;
  // A mailbox limit above the site limit, a value that is not a number and a missing field. The
  // last two share the message about the 10-20000 range.
  struct {
    std::string govde, hata;
  } kotu[] = {
      {"csrf=belirtec&site=100&kutu=200", "posta kutusu sınırı site sınırından büyük olamaz"},
      {"csrf=belirtec&site=abc&kutu=200", "gönderim sınırı saatte 10-20000 alıcı arasında olmalı"},
      {"csrf=belirtec&site=300", "gönderim sınırı saatte 10-20000 alıcı arasında olmalı"},
  };
  for (auto& k : kotu) {
    Yanit w;
    Istek r = SiteOrtam::Post(k.govde);
    gonderimSave(*t.o.srv, w, r, t.o.se, t.o.u);
    EXPECT_EQ(w.DurumKodu(), 400) << k.govde;
    EXPECT_NE(w.govde.find(k.hata), std::string::npos) << k.govde;
  }
  // Refused input must not reach the agent.
  EXPECT_EQ(t.Sayi("gonderim_yaz"), 0);

  Yanit w;
  Istek r = SiteOrtam::Post("csrf=belirtec&site=300&kutu=100");
  gonderimSave(*t.o.srv, w, r, t.o.se, t.o.u);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Gönderim sınırı uygulandı."), std::string::npos);
  EXPECT_EQ(t.o.db->Setting("gonderim_site"), "300");
  EXPECT_EQ(t.o.db->Setting("gonderim_kutu"), "100");
  EXPECT_EQ(t.o.Denetim("gonderim_sinir_degisti"), 1);
  EXPECT_EQ(t.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'gonderim_sinir_degisti'")->Metin(0),
            "site 300/saat, kutu 100/saat");
  // Checks that the request carries limits before the next line reads through them.
  ASSERT_TRUE(t.Son("gonderim_yaz").Gonderim);
  EXPECT_EQ(t.Son("gonderim_yaz").Gonderim->Site, 300);

  // From here the agent refuses to write. Settings still hold 300 afterwards, so the new pair is
  // stored only once the agent has accepted it.
  t.a.yaz_hata = "e-posta sunucusu kurulu değil (server/08-eposta.sh)";
  Yanit w2;
  Istek r2 = SiteOrtam::Post("csrf=belirtec&site=400&kutu=100");
  gonderimSave(*t.o.srv, w2, r2, t.o.se, t.o.u);
  EXPECT_EQ(w2.DurumKodu(), 400);
  EXPECT_NE(w2.govde.find("Sınır uygulanamadı: e-posta sunucusu kurulu değil (server/08-eposta.sh)"), std::string::npos);
  EXPECT_EQ(t.o.db->Setting("gonderim_site"), "300");
  EXPECT_EQ(t.o.Denetim("gonderim_sinir_hata"), 1);

  // The start-up push: silent when the mail server is missing, audited otherwise.
  syncGonderim(*t.o.srv);
  // Still the one row from the refused save: the missing mail server adds nothing at start-up.
  EXPECT_EQ(t.o.Denetim("gonderim_sinir_hata"), 1);
  ASSERT_TRUE(t.Son("gonderim_yaz").Gonderim);
  // The push sends the stored pair, 300 and 100, not the 400 that was refused.
  EXPECT_EQ(t.Son("gonderim_yaz").Gonderim->Site, 300);
  EXPECT_EQ(t.Son("gonderim_yaz").Gonderim->Kutu, 100);
  // Any other error text must be audited, which raises the count to 2.
  t.a.yaz_hata = "Rspamd ayarı hatalı: x";
  syncGonderim(*t.o.srv);
  EXPECT_EQ(t.o.Denetim("gonderim_sinir_hata"), 2);
  // No user takes part in the start-up push, so the newest row has an empty user_id.
  EXPECT_TRUE(t.o.db->QueryRow("SELECT user_id FROM audit_log WHERE action = 'gonderim_sinir_hata' ORDER BY id DESC")
                  ->Bos(0));
}

// The second of the two writes fails: neither is kept (the stored pair stays
// one the rules accept), and the page and the audit trail say why.
TEST(GonderimSayfa, IkinciYazimBozulursaCiftBirlikteKalir) {
  GonderimOrtam t;
  // Both values are stored before the trigger exists, since it would stop this write of
  // gonderim_kutu as well.
  t.o.db->SetSetting("gonderim_site", "300");
  t.o.db->SetSetting("gonderim_kutu", "100");
  // Fails only the mailbox limit's write, so the site limit's write goes through first and has to
  // be undone.
  t.o.db->Exec(
      "CREATE TRIGGER bozuk BEFORE INSERT ON settings WHEN NEW.key = 'gonderim_kutu' BEGIN SELECT RAISE(ABORT, "
      "'disk dolu'); END");
  Yanit w;
  // Keeping only the first write would leave site 50 with the old mailbox limit 100, a pair the
  // rules refuse because the mailbox limit is the larger.
  Istek r = SiteOrtam::Post("csrf=belirtec&site=50&kutu=40");
  gonderimSave(*t.o.srv, w, r, t.o.se, t.o.u);
  EXPECT_EQ(w.DurumKodu(), 500);
  // The agent had already accepted the limits, so the page reports them as applied together with
  // the failed record.
  EXPECT_NE(w.govde.find("Gönderim sınırı uygulandı."), std::string::npos);
  EXPECT_NE(w.govde.find("panel kaydı yazılamadı (disk dolu)"), std::string::npos) << w.govde;
  EXPECT_EQ(t.o.db->Setting("gonderim_site"), "300");
  EXPECT_EQ(t.o.db->Setting("gonderim_kutu"), "100");
  auto d = t.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'panel_kayit_hata'");
  ASSERT_TRUE(d);
  EXPECT_NE(d->Metin(0).find("disk dolu"), std::string::npos);
  // What stayed stored is still a pair the rules accept.
  EXPECT_FALSE(gonderimSiniri(*t.o.srv).Validate());
}

TEST(GonderimSayfa, YenidenAcma) {
  GonderimOrtam t;
  int64_t b = t.o.Site("b.test", 2);
  // A number with a leading zero, a mailbox without an address, an empty value, and a newline
  // after an otherwise valid site key.
  for (const char* k : {"site:01", "kutu:", "", "site:1%0A"}) {
    Yanit w;
    Istek r = SiteOrtam::Post(std::string("csrf=belirtec&kimlik=") + k);
    gonderimAc(*t.o.srv, w, r, t.o.se, t.o.u);
    EXPECT_EQ(w.DurumKodu(), 400) << k;
    EXPECT_EQ(w.govde, "Geçersiz gönderen\n") << k;
  }
  // None of the malformed keys may be passed on to the agent.
  EXPECT_EQ(t.Sayi("gonderim_ac"), 0);

  Yanit w;
  Istek r = SiteOrtam::Post("csrf=belirtec&kimlik=kutu%3Ainfo%40a.test");
  gonderimAc(*t.o.srv, w, r, t.o.se, t.o.u);
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/eposta/gonderim?ok=gonderim_acildi");
  // The audit row names the sender without its "kutu:" prefix.
  EXPECT_EQ(t.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'gonderim_acildi'")->Metin(0), "info@a.test");

  Yanit w2;
  // Sending may be reopened for another account's site too, and the audit row then uses its number
  // in place of the domain.
  Istek r2 = SiteOrtam::Post("csrf=belirtec&kimlik=site%3A" + std::to_string(b));
  gonderimAc(*t.o.srv, w2, r2, t.o.se, t.o.u);
  EXPECT_EQ(w2.DurumKodu(), 303);
  EXPECT_EQ(t.Son("gonderim_ac").Kimlik, "site:" + std::to_string(b));
  // Two rows with this action exist by now, so the newest is taken.
  EXPECT_EQ(t.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'gonderim_acildi' ORDER BY id DESC")->Metin(0),
            "site" + std::to_string(b));

  // A failure on the agent's side gives the page with its reason, and an audit row of a different
  // action that holds both sender and reason.
  t.a.ac_hata = "redis-cli: bağlanamadı";
  Yanit w3;
  Istek r3 = SiteOrtam::Post("csrf=belirtec&kimlik=kutu%3Ainfo%40a.test");
  gonderimAc(*t.o.srv, w3, r3, t.o.se, t.o.u);
  EXPECT_EQ(w3.DurumKodu(), 400);
  EXPECT_NE(w3.govde.find("Gönderim açılamadı: redis-cli: bağlanamadı"), std::string::npos);
  EXPECT_EQ(t.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'gonderim_ac_hata'")->Metin(0),
            "info@a.test: redis-cli: bağlanamadı");
}

// --- blocklists against a real dnsmasq ---

// Six test zones: listed, refused, outside 127/8, missing, address-less and
// one forwarded to a UDP socket that never answers.
class KaraListeSunucusu {
 public:
  // The options of dns_ use the silent server's port and the scratch folder, so both members must
  // be initialised before it. yok.test has no records, so its names do not exist. In bos.test the
  // queried name has only a TXT record, so it exists but has no address.
  KaraListeSunucusu()
      : dizin_(GeciciDizin()),
        dns_({"--log-queries", "--address=/listede.test/127.0.0.2", "--address=/ret.test/127.255.255.254",
              "--address=/dis.test/192.0.2.1", "--local=/yok.test/", "--local=/bos.test/",
              "--txt-record=4.3.2.1.bos.test,adres yok", "--server=/sessiz.test/" + sessiz_.Adres()},
             dizin_.yol + "/sorgular.log") {}
  std::string Adres() const { return "127.0.0.1:" + std::to_string(dns_.Port()); }
  // Queries asked so far for the reversed test address.
  int Sorgular() const {
    std::ifstream f(dizin_.yol + "/sorgular.log");
    std::string s;
    int n = 0;
    while (std::getline(f, s)) n += s.find("query[A] 4.3.2.1.") != std::string::npos;
    return n;
  }

 private:
  // Removed after dnsmasq has stopped (members go in reverse order).
  struct GeciciDizin {
    std::string yol;
    GeciciDizin() {
      char sablon[] = "/tmp/dnsbl-XXXXXX";
      yol = ::mkdtemp(sablon);
    }
    ~GeciciDizin() { std::filesystem::remove_all(yol); }
  };
  // Declared first and so destroyed last: the socket keeps its port until dnsmasq, which forwards
  // to it, has stopped.
  SessizSunucu sessiz_;
  GeciciDizin dizin_;
  Dnsmasq dns_;
};

TEST(KaraListe, AltiBolgeOnbellekVeYenileme) {
  KaraListeSunucusu dns;
  GonderimOrtam t;
  auto& s = *t.o.srv;
  s.SunucuIP = "1.2.3.4";
  s.DNSBLCozucu = dns.Adres();
  // The zones are matched to the known lists by position, which is why the first is still named
  // Spamhaus ZEN and the last UCEPROTECT 1 below.
  s.dnsbl->listeler = dnsblListeleri("listede.test,ret.test,dis.test,yok.test,bos.test,sessiz.test");
  int64_t saat = 1797490000;
  // The clock reads the local variable by reference, so adding to saat ages the stored result
  // without waiting.
  s.dnsbl->saat = [&] { return saat; };

  auto bas = std::chrono::steady_clock::now();
  auto r = dnsblDenetle(s, metin::Baglam(), false);
  auto sure = std::chrono::steady_clock::now() - bas;
  // The lower bound shows that the silent zone was really waited for, the upper one that it cannot
  // hold up the check for long.
  EXPECT_GE(sure, std::chrono::milliseconds(4500));
  EXPECT_LT(sure, std::chrono::milliseconds(8000));
  EXPECT_EQ(r.IP, "1.2.3.4");
  ASSERT_EQ(r.Sonuclar.size(), 6u);
  const std::pair<std::string, std::string> beklenen[] = {
      {"listede", "127.0.0.2"}, {"hata", "liste sorguyu reddetti (127.255.255.254)"},
      {"temiz", ""},            {"temiz", ""},
      {"temiz", ""},            {"hata", "sorgulanamadı"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.Sonuclar[i].Durum, beklenen[i].first) << r.Sonuclar[i].Liste.Bolge;
    EXPECT_EQ(r.Sonuclar[i].Cevap, beklenen[i].second) << r.Sonuclar[i].Liste.Bolge;
  }
  EXPECT_EQ(r.Sonuclar[0].Liste.Ad, "Spamhaus ZEN");
  EXPECT_EQ(r.Sonuclar[5].Liste.Ad, "UCEPROTECT 1");
  // Errors are not counted as listings, so only the first zone adds to the number.
  EXPECT_EQ(r.Listede(), 1);

  // Within 30 minutes nothing is asked again, unless forced.
  int sorgu = dns.Sorgular();
  // A lower bound and not an exact number, since an unanswered question may be sent again.
  EXPECT_GE(sorgu, 6);
  // 29 * 60 = 1740 seconds stays below the 1800 of the 30 minutes, so the result keeps its first
  // timestamp.
  saat += 29 * 60;
  EXPECT_EQ(dnsblDenetle(s, metin::Baglam(), false).Zaman, 1797490000);
  EXPECT_EQ(dns.Sorgular(), sorgu);

  // The page: badge, delisting link in a new tab without opener, tooltip.
  Yanit w;
  Istek q = SiteOrtam::Get();
  gonderimPage(s, w, q, t.o.se, t.o.u);
  EXPECT_NE(w.govde.find("1 listede"), std::string::npos);
  EXPECT_NE(w.govde.find("href=\"https://check.spamhaus.org/\" target=\"_blank\" rel=\"noopener noreferrer\">Listeden çık"),
            std::string::npos);
  EXPECT_NE(w.govde.find("title=\"liste sorguyu reddetti (127.255.255.254)\">sorgulanamadı"), std::string::npos);
  // Drawing the page used the stored result and asked nothing.
  EXPECT_EQ(dns.Sorgular(), sorgu);

  // The silent zone gives way to a second yok.test, so the forced check does not have to wait for
  // its timeout again.
  s.dnsbl->listeler = dnsblListeleri("listede.test,ret.test,dis.test,yok.test,bos.test,yok.test");
  Yanit w2;
  Istek q2 = SiteOrtam::Get("", "yenile=1");
  gonderimPage(s, w2, q2, t.o.se, t.o.u);
  EXPECT_GT(dns.Sorgular(), sorgu);

  // An IPv6 server address asks nothing.
  s.SunucuIP = "2001:db8::1";
  // Takes the count anew, because the forced refresh has just added queries.
  sorgu = dns.Sorgular();
  // Even a forced check returns an empty result here, with neither an address nor rows.
  auto bos = dnsblDenetle(s, metin::Baglam(), true);
  EXPECT_TRUE(bos.IP.empty());
  EXPECT_TRUE(bos.Sonuclar.empty());
  Yanit w3;
  Istek q3 = SiteOrtam::Get();
  gonderimPage(s, w3, q3, t.o.se, t.o.u);
  EXPECT_NE(w3.govde.find("Sunucu IP'si bilinmiyor."), std::string::npos);
  EXPECT_EQ(dns.Sorgular(), sorgu);
}

// The card's badge from the answers of the six lists: each list's zone is
// answered as the case says ("yok": not listed, "hata": no answer, or an
// address).
struct KaraListeTablosu : dnsLookup {
  // One entry for each zone. at() throws if a case gives fewer than the zones that are asked.
  std::vector<std::string> cevaplar;
  bool AdresSorar() const override { return true; }
  // A returned string is an error and an empty optional is success. The check needs addresses
  // only, so MX and TXT just fail.
  std::optional<std::string> LookupMX(const metin::Baglam&, const std::string&, std::vector<mxCevap>&) override {
    return std::string("yok");
  }
  std::optional<std::string> LookupTXT(const metin::Baglam&, const std::string&, std::vector<std::string>&) override {
    return std::string("yok");
  }
  std::optional<std::string> LookupHost(const metin::Baglam&, const std::string& ad,
                                        std::vector<std::string>& out) override {
    // The zones are l0.test ... l5.test.
    size_t i = ad[ad.find(".l") + 2] - '0';
    // In 4.3.2.1.l3.test the first ".l" stands right before the zone, and two characters on is the
    // digit 3, which picks entry 3.
    const std::string& c = cevaplar.at(i);
    // The "no such host" ending is what separates not listed from a failed lookup such as the
    // timeout below.
    if (c == "yok") return "lookup " + ad + ": no such host";
    if (c == "hata") return std::string("i/o timeout");
    out.push_back(c);
    return std::nullopt;
  }
};

TEST(KaraListe, KartinRozetiCevaplardan) {
  // One listing outweighs everything else, and a single clean answer among errors is enough for
  // the clean badge. Only when all six fail is the check reported as impossible.
  struct {
    std::vector<std::string> cevaplar;
    const char* rozet;
  } durumlar[] = {
      {{"hata", "hata", "hata", "hata", "hata", "hata"}, ">denetlenemedi</span>"},
      {{"hata", "hata", "yok", "hata", "hata", "hata"}, "<span class=\"badge ok\">temiz</span></h2>"},
      {{"yok", "yok", "yok", "yok", "yok", "yok"}, "<span class=\"badge ok\">temiz</span></h2>"},
      {{"hata", "127.0.0.2", "hata", "yok", "hata", "hata"}, "<span class=\"badge kritik\">1 listede</span></h2>"},
  };
  for (const auto& d : durumlar) {
    // A new environment for each case, so a result stored in the one before cannot answer for this
    // one.
    GonderimOrtam t;
    auto& s = *t.o.srv;
    s.SunucuIP = "1.2.3.4";
    auto tablo = std::make_shared<KaraListeTablosu>();
    tablo->cevaplar = d.cevaplar;
    // The table stands in for the resolver, so no query leaves the process.
    s.DNSBL = tablo;
    s.dnsbl->listeler = dnsblListeleri("l0.test,l1.test,l2.test,l3.test,l4.test,l5.test");
    Yanit w;
    Istek q = SiteOrtam::Get();
    gonderimPage(s, w, q, t.o.se, t.o.u);
    std::string kart = w.govde.substr(w.govde.find("Kara liste denetimi"));
    // Keeps the heading only, with its closing tag: 5 is the length of </h2>. The rows under it
    // carry similar words and would upset the count of verdicts.
    kart = kart.substr(0, kart.find("</h2>") + 5);
    EXPECT_NE(kart.find(d.rozet), std::string::npos) << kart;
    // Exactly one verdict.
    int hukum = (kart.find(">temiz<") != std::string::npos) + (kart.find("denetlenemedi") != std::string::npos) +
                (kart.find(" listede<") != std::string::npos);
    // The three searches add up to the number of different verdicts in the heading, so a badge
    // that showed two at once would fail.
    EXPECT_EQ(hukum, 1) << kart;
  }
}

}  // namespace
