// The start-up sync against a stand-in agent: what is sent, in which order,
// what a failure leaves behind, and the guard against a settings change that
// races it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "web/durma.h"
#include "web/site_ortam.h"

namespace web {
namespace {

using namespace std::chrono_literals;

std::vector<ajanproto::Request> SiteAyarlari(SahteAjan& a) {
  std::vector<ajanproto::Request> v;
  for (auto& q : a.Istekler())
    if (q.Komut == "site_ayarla") v.push_back(q);
  return v;
}

TEST(SiteEsitleme, SendsActiveAndSuspendedSitesAfterTheLimits) {
  std::vector<std::string> sira;
  SiteOrtam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response r;
    r.OK = q.Domain != "yok.test";
    if (!r.OK) r.Hata = "site bulunamadı: yok.test";
    return r;
  });
  int64_t yok = o.Site("yok.test");
  int64_t aktif = o.Site("aktif.test");
  int64_t askida = o.Site("askida.test", 1, "askida");
  o.Site("kuruluyor.test", 1, "kuruluyor");
  o.Site("baska.test", 2);  // another account's sites are synced too
  o.db->Exec("UPDATE sites SET php_memory = 384 WHERE id = ?", aktif);
  Durma dur;
  int gonderim = 0;
  siteEsitle(*o.srv, dur, [&] {
    ++gonderim;
    EXPECT_TRUE(SiteAyarlari(o.ajan).empty());  // the limits go first
  }, 0ms);
  EXPECT_EQ(gonderim, 1);
  auto q = SiteAyarlari(o.ajan);
  ASSERT_EQ(q.size(), 4u);
  std::vector<std::string> adlar;
  for (auto& x : q) adlar.push_back(x.Domain);
  EXPECT_EQ(adlar, (std::vector<std::string>{"yok.test", "aktif.test", "askida.test", "baska.test"}));
  EXPECT_EQ(q[1].SiteID, aktif);
  ASSERT_TRUE(q[1].Ayar);
  EXPECT_EQ(q[1].Ayar->Bellek, 384);
  EXPECT_FALSE(q[1].Ayar->Askida);
  EXPECT_EQ(q[2].SiteID, askida);
  EXPECT_TRUE(q[2].Ayar->Askida);
  // The refused site: one audit row without a user or an address.
  auto r = o.db->Query("SELECT user_id IS NULL, detail, ip FROM audit_log WHERE action = 'site_esitleme_hata'");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Bool(0));
  EXPECT_EQ(r[0].Metin(1), "yok.test: site bulunamadı: yok.test");
  EXPECT_EQ(r[0].Metin(2), "");
  (void)yok;
}

TEST(SiteEsitleme, WithNoSitesTheLimitsAreStillSent) {
  SiteOrtam o;
  o.Site("kuruluyor.test", 1, "kuruluyor");
  Durma dur;
  int gonderim = 0;
  siteEsitle(*o.srv, dur, [&] { ++gonderim; }, 0ms);
  EXPECT_EQ(gonderim, 1);
  EXPECT_TRUE(o.ajan.Komutlar().empty());
}

TEST(SiteEsitleme, AFailedQueryOrAStopSendsNothing) {
  {
    SiteOrtam o;
    o.Site("aktif.test");
    o.db->Exec("ALTER TABLE sites RENAME TO sites_eski");
    Durma dur;
    int gonderim = 0;
    testing::internal::CaptureStderr();
    siteEsitle(*o.srv, dur, [&] { ++gonderim; }, 0ms);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gonderim, 0);
    EXPECT_TRUE(o.ajan.Komutlar().empty());
    EXPECT_NE(log.find("site eşitleme: "), std::string::npos) << log;
  }
  {
    // Stopped during the wait: nothing at all, not even an audit row.
    SiteOrtam o;
    o.Site("aktif.test");
    Durma dur;
    int gonderim = 0;
    std::thread t([&] {
      std::this_thread::sleep_for(50ms);
      dur.Durdur();
    });
    siteEsitle(*o.srv, dur, [&] { ++gonderim; }, 10s);
    t.join();
    EXPECT_EQ(gonderim, 0);
    EXPECT_TRUE(o.ajan.Komutlar().empty());
    EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log"), 0);
  }
}

TEST(SiteEsitleme, AStopBetweenSitesEndsTheLoop) {
  Durma dur;
  SiteOrtam o([&](const ajanproto::Request&) -> std::optional<ajanproto::Response> {
    dur.Durdur();  // the stop comes while the first site is being sent
    ajanproto::Response r;
    r.OK = true;
    return r;
  });
  o.Site("bir.test");
  o.Site("iki.test");
  o.Site("uc.test");
  siteEsitle(*o.srv, dur, [] {}, 0ms);
  auto q = SiteAyarlari(o.ajan);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Domain, "bir.test");
}

TEST(SiteEsitleme, ASettingsChangeRacingTheSyncLeavesTheNewerRecord) {
  // The change's agent call is slow; the sync starts while it is in flight.
  // Without the site's lock the sync would read the old stored record and
  // send it after the change.
  std::atomic<bool> degisim_geldi{false};
  SiteOrtam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    if (q.Ayar && q.Ayar->Bellek == 512) {
      degisim_geldi = true;
      std::this_thread::sleep_for(300ms);
    }
    ajanproto::Response r;
    r.OK = true;
    return r;
  });
  int64_t id = o.Site("yaris.test");
  auto eski = siteAyar(*o.srv, id).ayar;
  ASSERT_NE(eski.Bellek, 512);
  auto yeni = eski;
  yeni.Bellek = 512;
  siteRow site;
  site.ID = id;
  site.Domain = "yaris.test";
  std::thread degisim([&] { EXPECT_TRUE(applySiteAyar(*o.srv, site, yeni).Tamam()); });
  while (!degisim_geldi) std::this_thread::sleep_for(5ms);
  Durma dur;
  siteEsitle(*o.srv, dur, [] {}, 0ms);
  degisim.join();
  auto q = SiteAyarlari(o.ajan);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.back().Ayar->Bellek, 512);
  EXPECT_EQ(siteAyar(*o.srv, id).ayar.Bellek, 512);
}

}  // namespace
}  // namespace web
