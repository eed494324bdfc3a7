// The time-machine page: the timeline, the time left, the live address, the
// panel address rules and the three posts, against a stand-in agent.
#include "web/yedek/zaman.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>

#include "db/db.h"
#include "web/http.h"
#include "web/sablon_fonk.h"
#include "web/site_ortam.h"
#include "web/site_sahte_ajan.h"

namespace {

using namespace web;
using Ortam = SiteOrtam;

bool Icerir(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

// Turns a local calendar time into epoch seconds, so the expected days hold in whatever time zone
// the tests run. struct tm counts years from 1900 and months from zero: March 2026 is stored as
// 126 and 2.
int64_t Yerel(int yil, int ay, int gun, int saat, int dk) {
  struct tm tm {};
  tm.tm_year = yil - 1900;
  tm.tm_mon = ay - 1;
  tm.tm_mday = gun;
  tm.tm_hour = saat;
  tm.tm_min = dk;
  // A negative value makes mktime work out whether summer time applies; a fixed 0 or 1 could shift
  // the result by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// One character repeated 64 times has the length of a full id, and its first eight characters
// match the short ids written out in the tests.
std::string Kimlik(char c) { return std::string(64, c); }

// The first two snapshots are twenty minutes apart but lie on either side of midnight, so they
// must fall into different groups. Days are split by the local calendar, not by 24-hour distance.
TEST(ZamanCizelgesi, GunlereAyrilir) {
  std::vector<snapRow> l = {{Kimlik('d'), "dddddddd", Yerel(2026, 3, 2, 0, 10), "a.example", 1},
                            {Kimlik('c'), "cccccccc", Yerel(2026, 3, 1, 23, 50), "a.example", 1},
                            {Kimlik('b'), "bbbbbbbb", Yerel(2026, 3, 1, 8, 0), "a.example", 1},
                            {Kimlik('a'), "aaaaaaaa", Yerel(2026, 2, 27, 3, 30), "a.example", 1}};
  auto g = gunlereAyir(l);
  // Four snapshots make three groups: 2 March, 1 March with two entries, and 27 February. The
  // empty 28 February gets no group.
  ASSERT_EQ(g.size(), 3u);
  // A group's day is its local midnight, not the time of one of its snapshots.
  EXPECT_EQ(g[0].Gun, Yerel(2026, 3, 2, 0, 0));
  ASSERT_EQ(g[0].Yedekler.size(), 1u);
  EXPECT_EQ(g[1].Gun, Yerel(2026, 3, 1, 0, 0));
  ASSERT_EQ(g[1].Yedekler.size(), 2u);
  // The input is newest first, and that order is kept inside a day: 23:50 comes before 08:00.
  EXPECT_EQ(g[1].Yedekler[0].ID, Kimlik('c'));
  EXPECT_EQ(g[1].Yedekler[1].ID, Kimlik('b'));
  EXPECT_EQ(g[2].Yedekler.size(), 1u);
  EXPECT_TRUE(gunlereAyir({}).empty());
}

// The expected texts follow rounding to the nearest minute. 3599 seconds round to 60 minutes and
// become 1 sa 0 dk, 3569 round to 59, 30 round up to 1, and 29 round to zero, which is shown as
// birazdan, as is a time already past.
TEST(ZamanCizelgesi, KalanSure) {
  struct {
    int64_t fark;
    const char* metin;
  } durumlar[] = {
      {90 * 60 + 20, "1 sa 30 dk"}, {40, "1 dk"}, {30, "1 dk"},      {29, "birazdan"}, {0, "birazdan"},
      {-100, "birazdan"},           {3599, "1 sa 0 dk"}, {3569, "59 dk"}, {7200, "2 sa 0 dk"},
  };
  for (auto& d : durumlar) EXPECT_EQ(kalanMetni(1000000 + d.fark, 1000000), d.metin) << d.fark;
  zamanData z;
  // Without a preview, or with one whose end time is still zero, the text stays empty and does not
  // claim that the preview is about to close.
  EXPECT_EQ(z.Kalan(5), "");
  z.Durum = ajanproto::ZamanDurum{};
  EXPECT_EQ(z.Kalan(5), "");
  // 65 - 5 leaves 60 seconds, one minute.
  z.Durum->Bitis = 65;
  EXPECT_EQ(z.Kalan(5), "1 dk");
}

// The scheme depends on the certificate's names: https is used only if the exact domain is among
// them. b.example has a certificate for its www name alone, so it stays on http.
TEST(ZamanCizelgesi, CanliAdres) {
  std::map<std::string, ajanproto::SSLBilgi> ssl;
  ssl["a.example"].Adlar = std::vector<std::string>{"a.example", "www.a.example"};
  ssl["b.example"].Adlar = std::vector<std::string>{"www.b.example"};
  // A port is written only when it is not the scheme's default: 8443 appears, 443 does not, and 0
  // is treated like the default.
  EXPECT_EQ(canliAdres("a.example", 8080, 8443, &ssl), "https://a.example:8443/");
  EXPECT_EQ(canliAdres("a.example", 80, 443, &ssl), "https://a.example/");
  EXPECT_EQ(canliAdres("a.example", 80, 0, &ssl), "https://a.example/");
  EXPECT_EQ(canliAdres("b.example", 8080, 8443, &ssl), "http://b.example:8080/");
  EXPECT_EQ(canliAdres("c.example", 0, 443, &ssl), "http://c.example/");
  // With no certificate map at all the address falls back to http.
  EXPECT_EQ(canliAdres("a.example", 80, 443, nullptr), "http://a.example/");
}

// zamanDurumu sorts the agent's single preview record for the page of site 5. Its own record is
// kept while active or when it holds an error; another site's record counts only while active. The
// page reloads itself only while its own preview is active and not yet ready.
TEST(ZamanCizelgesi, HangiOnizleme) {
  struct {
    int64_t site;
    bool aktif, hazir;
    std::string hata;
    bool durum, baska, yenile;
  } durumlar[] = {
      {5, true, false, "", true, false, true},   {5, true, true, "", true, false, false},
      {5, false, false, "x", true, false, false}, {5, false, false, "", false, false, false},
      {6, true, true, "", false, true, false},    {6, false, false, "x", false, false, false},
  };
  for (auto& d : durumlar) {
    // A fresh page object for each row, so nothing set by an earlier record can carry over.
    zamanData z;
    z.Site.ID = 5;
    ajanproto::ZamanDurum r;
    r.SiteID = d.site;
    r.Aktif = d.aktif;
    r.Hazir = d.hazir;
    r.Hata = d.hata;
    zamanDurumu(z, r);
    EXPECT_EQ(z.Durum.has_value(), d.durum) << d.site << d.aktif << d.hazir << d.hata;
    EXPECT_EQ(z.Baska.has_value(), d.baska) << d.site << d.aktif << d.hazir << d.hata;
    EXPECT_EQ(z.Yenile, d.yenile) << d.site << d.aktif << d.hazir << d.hata;
  }
}

// A stand-in agent whose preview record tests change; records every request.
struct ZamanOrtam {
  // Cevap() captures this and is handed to the agent while the object is still being built. That
  // works because the members it reads are declared, and so constructed, before o.
  ZamanOrtam() : o(Cevap()) {
    id = o.Site("example.org");
    site = *siteByNumber(*o.srv, id, 1);
  }
  SahteAjan::Cevapci Cevap() {
    // Captures the object and not a copy, so a change to zaman or hatalar shows in the next answer
    // without a call to Degistir.
    return [this](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
      std::lock_guard k(mu);
      ajanproto::Response r;
      r.OK = true;
      // Looked up before the prepared answers, so an entry in hatalar makes that command fail
      // whatever else is set. A command with neither an entry nor a branch below gets a bare OK.
      if (auto it = hatalar.find(q.Komut); it != hatalar.end()) {
        r.OK = false;
        r.Hata = it->second;
      } else if (q.Komut == "yedek_durum") {
        // One snapshot belongs to example.org and one to another site, so a page that forgets to
        // filter shows the wrong id.
        r.Yedek = ajanproto::YedekInfo{};
        r.Yedek->Kurulu = true;
        r.Yedek->Anliklar = {{Kimlik('a'), "aaaaaaaa", 1800000000, "example.org"},
                             {Kimlik('b'), "bbbbbbbb", 1799990000, "diger.example"}};
      } else if (q.Komut == "zaman_durum") {
        r.Zaman = zaman;
      } else if (q.Komut == "bilgi") {
        // Default ports, so the live site's address is expected without a port.
        r.HTTPPort = 80;
        r.HTTPSPort = 443;
      }
      return r;
    };
  }
  // panelAdresi builds the panel's address from the Host header, so tests vary it here to imitate
  // different ways of reaching the panel.
  Istek Post(const std::string& govde, const std::string& host = "panel.example:8443") {
    auto r = Ortam::Post(govde, std::to_string(id));
    r.basliklar.emplace("Host", host);
    return r;
  }
  // The order matters: mu, zaman and hatalar come before o, so they exist before the agent can
  // answer and are destroyed after it.
  std::mutex mu;
  ajanproto::ZamanDurum zaman;
  std::map<std::string, std::string> hatalar;
  Ortam o;
  int64_t id = 0;
  siteRow site;
};

// The address is the scheme plus the Host header in lower case with its port kept. https comes
// from a TLS connection, or from X-Forwarded-Proto when TrustProxy is on. The header's value must
// be exactly https; HTTPS in capitals is ignored.
TEST(ZamanSayfasi, PanelAdresi) {
  ZamanOrtam z;
  struct {
    std::string host, proto;
    bool tls, guven;
    std::string adres;
  } durumlar[] = {
      {"127.0.0.1:47380", "", false, false, "http://127.0.0.1:47380"},
      {"Panel.Example:8443", "", true, false, "https://panel.example:8443"},
      {"panel.example", "https", false, true, "https://panel.example"},
      {"panel.example", "https", false, false, "http://panel.example"},
      {"panel.example", "HTTPS", false, true, "http://panel.example"},
  };
  for (auto& d : durumlar) {
    // The server object is shared by the rows, so the flag has to be set anew for each one.
    z.o.srv->TrustProxy = d.guven;
    auto r = z.Post("", d.host);
    r.tls = d.tls;
    if (!d.proto.empty()) r.basliklar.emplace("X-Forwarded-Proto", d.proto);
    EXPECT_EQ(panelAdresi(*z.o.srv, r), d.adres) << d.host;
  }
}

// Covers what is checked before the agent is asked to open a preview: the shape of the snapshot id
// and whether the panel's own address can be used.
TEST(ZamanSayfasi, AcmaKurallari) {
  ZamanOrtam z;
  // The refused ids are not hex, in capitals, too short at 4 characters, or too long at 65. The
  // last two rows have a good id but a Host that is refused: a public IP address and a name
  // followed by a path.
  struct {
    std::string govde, host, metin;
  } durumlar[] = {
      {"yedek=zz", "panel.example", "Geçersiz yedek."},
      {"yedek=AAAAAAAA", "panel.example", "Geçersiz yedek."},
      {"yedek=aaaa", "panel.example", "Geçersiz yedek."},
      {"yedek=" + Kimlik('a') + "a", "panel.example", "Geçersiz yedek."},
      {"yedek=aaaaaaaa", "203.0.113.5", "Panel adresi anlaşılamadı (http://203.0.113.5); paneli alan adıyla açın."},
      {"yedek=aaaaaaaa", "panel.example/x", "Panel adresi anlaşılamadı"},
  };
  for (auto& d : durumlar) {
    Yanit w;
    auto r = z.Post(d.govde, d.host);
    zamanAc(*z.o.srv, w, r, z.o.se, z.o.u, z.site);
    EXPECT_EQ(w.DurumKodu(), 400) << d.govde << d.host;
    EXPECT_TRUE(Icerir(w.govde, d.metin)) << d.govde << d.host;
  }
  // Refused forms must not reach the agent as an open command or leave an audit row, so this runs
  // before the accepted form.
  for (auto& k : z.o.ajan.Komutlar()) EXPECT_NE(k, "zaman_ac");
  EXPECT_EQ(z.o.Say("SELECT COUNT(*) FROM audit_log"), 0);

  // Behind a trusted proxy the address keeps the browser's scheme.
  z.o.srv->TrustProxy = true;
  Yanit w;
  auto r = z.Post("yedek=aaaaaaaa", "panel.example:8443");
  r.basliklar.emplace("X-Forwarded-Proto", "https");
  zamanAc(*z.o.srv, w, r, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w.DurumKodu(), 303) << w.govde;
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(z.id) + "/zaman");
  auto q = z.o.ajan.Istekler().back();
  EXPECT_EQ(q.Komut, "zaman_ac");
  EXPECT_EQ(q.SiteID, z.id);
  EXPECT_EQ(q.Domain, "example.org");
  EXPECT_EQ(q.PHP, "8.2");
  // The short id is accepted and passed on as it came, unlike on the restore page, where only the
  // full id is.
  EXPECT_EQ(q.YedekID, "aaaaaaaa");
  // Ad carries the panel's address as the browser sees it, with scheme and port; the site's name
  // travels in Domain.
  EXPECT_EQ(q.Ad, "https://panel.example:8443");
  EXPECT_EQ(z.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'zaman_acildi'")->Metin(0),
            "example.org: aaaaaaaa");

  z.hatalar["zaman_ac"] = "PHP 8.2 bu sunucuda kurulu değil";
  Yanit w2;
  // The loopback address with a port is accepted although the public IP address above was not, and
  // so is a full 64-character id: the error that comes back is the agent's.
  auto r2 = z.Post("yedek=" + Kimlik('a'), "127.0.0.1:47380");
  zamanAc(*z.o.srv, w2, r2, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w2.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w2.govde, "Önizleme açılamadı: PHP 8.2 bu sunucuda kurulu değil"));
  EXPECT_EQ(z.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'zaman_hata'")->Metin(0),
            "example.org: PHP 8.2 bu sunucuda kurulu değil");
}

// One environment goes through the life of a preview: none, preparing, ready, failed, another
// site's, and a failing backup list. Each step changes only a few fields and relies on those left
// by the step before, so the order cannot be changed freely.
TEST(ZamanSayfasi, Durumlar) {
  ZamanOrtam z;
  // Renders the page from scratch and checks for 200, so each state, the failing ones included,
  // must still give a full page.
  auto Ciz = [&] {
    Yanit w;
    auto r = Ortam::Get(std::to_string(z.id));
    zamanPage(*z.o.srv, w, r, z.o.se, z.o.u, z.site);
    EXPECT_EQ(w.DurumKodu(), 200);
    return w.govde;
  };
  std::string bos = Ciz();
  EXPECT_TRUE(Icerir(bos, "Zaman çizelgesi"));
  EXPECT_TRUE(Icerir(bos, "Bu hâli aç"));
  EXPECT_TRUE(Icerir(bos, "value=\"" + Kimlik('a') + "\""));
  EXPECT_FALSE(Icerir(bos, Kimlik('b')));  // another site's snapshot
  EXPECT_FALSE(Icerir(bos, "http-equiv=\"refresh\""));

  // Active but not ready means the preview is being prepared: the page reloads after 3 seconds and
  // shows the agent's stage text.
  z.zaman.SiteID = z.id;
  z.zaman.Domain = "example.org";
  z.zaman.Aktif = true;
  z.zaman.YedekID = Kimlik('a');
  z.zaman.YedekZaman = 1800000000;
  z.zaman.Asama = "Veritabanları yükleniyor";
  std::string hazirlaniyor = Ciz();
  EXPECT_TRUE(Icerir(hazirlaniyor, "<meta http-equiv=\"refresh\" content=\"3\">"));
  EXPECT_TRUE(Icerir(hazirlaniyor, tarih(1800000000) + " hâli hazırlanıyor: Veritabanları yükleniyor…"));
  // The snapshot being opened is marked in the timeline, matched by YedekID.
  EXPECT_TRUE(Icerir(hazirlaniyor, "class=\"inline secili\""));

  z.zaman.Hazir = true;
  z.zaman.Asama = "";
  z.zaman.Adres = "http://panel.example:47389/";
  // The extra 20 seconds are slack. The remaining time is rounded to the nearest minute, so the
  // text stays at 1 sa 30 dk even if rendering comes up to 50 seconds later.
  z.zaman.Bitis = static_cast<int64_t>(::time(nullptr)) + 90 * 60 + 20;
  std::string hazir = Ciz();
  EXPECT_FALSE(Icerir(hazir, "http-equiv=\"refresh\""));
  EXPECT_TRUE(Icerir(hazir, tarih(1800000000) + " hâli açık"));
  EXPECT_TRUE(Icerir(hazir, "1 sa 30 dk sonra"));
  EXPECT_TRUE(Icerir(hazir, "href=\"http://panel.example:47389/\""));
  // The live link is plain http because the agent's answers hold no certificate for the site.
  EXPECT_TRUE(Icerir(hazir, "href=\"http://example.org/\""));
  EXPECT_TRUE(Icerir(hazir, "Geçmiş hâli aç"));
  EXPECT_TRUE(Icerir(hazir, "/zaman/don"));

  // No longer active but with an error text: the record is still this site's, so the page reports
  // why the last attempt failed.
  z.zaman.Aktif = z.zaman.Hazir = false;
  z.zaman.Hata = "bu yedekte site dosyaları yok";
  EXPECT_TRUE(Icerir(Ciz(), "Son önizleme açılamadı: bu yedekte site dosyaları yok"));

  // Hata is still set from the step before. Now that the record belongs to another site, that
  // error must not appear here; only the notice about the other preview may.
  z.zaman.SiteID = z.id + 1;
  z.zaman.Domain = "diger.example";
  z.zaman.Aktif = true;
  std::string baska = Ciz();
  EXPECT_TRUE(Icerir(baska, "Şu anda diger.example sitesinin önizlemesi açık"));
  EXPECT_FALSE(Icerir(baska, "Son önizleme açılamadı"));

  // The agent's backup status fails: the rest still renders.
  z.hatalar["yedek_durum"] = "restic bozuk";
  std::string hatali = Ciz();
  EXPECT_TRUE(Icerir(hatali, "Yedek bilgisi alınamadı."));
  EXPECT_TRUE(Icerir(hatali, "restic bozuk"));
}

TEST(ZamanSayfasi, KapatVeDon) {
  ZamanOrtam z;
  Yanit w;
  auto r = z.Post("");
  zamanKapat(*z.o.srv, w, r, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w.DurumKodu(), 303);
  EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(z.id) + "/zaman?ok=onizleme_kapandi");
  // The same request is sent again with the agent refusing, so the difference in the answer comes
  // from the agent alone.
  z.hatalar["zaman_kapat"] = "systemctl stop norvik-zaman: exit status 1";
  Yanit w1;
  zamanKapat(*z.o.srv, w1, r, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w1.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w1.govde, "Önizleme kapatılamadı: systemctl stop norvik-zaman: exit status 1"));
  // Going back also sends zaman_kapat, so a leftover error would disturb the steps below.
  z.hatalar.clear();

  // Not ready (preparing, another site's): nothing is sent.
  size_t once = z.o.ajan.Komutlar().size();
  z.zaman.SiteID = z.id;
  z.zaman.Aktif = true;
  z.zaman.YedekID = Kimlik('a');
  z.zaman.YedekZaman = 1800000000;
  // Two reasons for having nothing to restore: this site's preview is not ready yet, or the active
  // one belongs to another site. The confirmation is right in both, so the refusal comes from the
  // preview's state.
  for (int64_t site : {z.id, z.id + 1}) {
    z.zaman.SiteID = site;
    Yanit w2;
    auto r2 = z.Post("onay=example.org");
    zamanDon(*z.o.srv, w2, r2, z.o.se, z.o.u, z.site);
    EXPECT_EQ(w2.DurumKodu(), 400);
    EXPECT_TRUE(Icerir(w2.govde, "Bu site için açık bir önizleme yok."));
  }
  z.zaman.SiteID = z.id;
  // Now the preview is ready, and only the confirmation can stop the request.
  z.zaman.Hazir = true;
  Yanit w3;
  auto r3 = z.Post("onay=diger.example");
  zamanDon(*z.o.srv, w3, r3, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w3.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w3.govde, "Onay için domain adını aynen yazın."));
  auto komutlar = z.o.ajan.Komutlar();
  // Starts at the count taken earlier, because the two close requests at the top of this test sent
  // zaman_kapat rightly.
  for (size_t i = once; i < komutlar.size(); ++i)
    EXPECT_TRUE(komutlar[i] != "geri_yukle" && komutlar[i] != "zaman_kapat") << komutlar[i];

  Yanit w4;
  auto r4 = z.Post("onay=+%20WWW.Example.ORG.%20");
  zamanDon(*z.o.srv, w4, r4, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w4.DurumKodu(), 303) << w4.govde;
  EXPECT_EQ(w4.Baslik("Location"), "/siteler/" + std::to_string(z.id) + "#yedekler");
  auto istekler = z.o.ajan.Istekler();
  ASSERT_GE(istekler.size(), 2u);
  // The preview is closed first and the restore asked for last; the check fixes that order.
  EXPECT_EQ(istekler[istekler.size() - 2].Komut, "zaman_kapat");
  auto& g = istekler.back();
  EXPECT_EQ(g.Komut, "geri_yukle");
  EXPECT_EQ(g.YedekID, Kimlik('a'));
  EXPECT_EQ(g.Kapsam, "hepsi");
  // Going back from the time machine asks the agent for a backup before the restore, and the audit
  // text below says so.
  EXPECT_TRUE(g.OnceYedek);
  std::string detay = "example.org: aaaaaaaa yedeği (" + tarih(1800000000) + "), zaman makinesinden, önce yedek alınarak";
  EXPECT_EQ(z.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'geri_yukleme_baslatildi'")->Metin(0), detay);

  z.hatalar["geri_yukle"] = "başka bir geri yükleme sürüyor, bitmesini bekleyin";
  Yanit w5;
  auto r5 = z.Post("onay=example.org");
  zamanDon(*z.o.srv, w5, r5, z.o.se, z.o.u, z.site);
  EXPECT_EQ(w5.DurumKodu(), 400);
  EXPECT_TRUE(Icerir(w5.govde, "Geri yükleme başlatılamadı: başka bir geri yükleme sürüyor, bitmesini bekleyin"));
  // The failure row repeats the start's description and adds the agent's reason after a colon.
  EXPECT_EQ(z.o.db->QueryRow("SELECT detail FROM audit_log WHERE action = 'geri_yukle_hata'")->Metin(0),
            detay + ": başka bir geri yükleme sürüyor, bitmesini bekleyin");
}

}  // namespace
