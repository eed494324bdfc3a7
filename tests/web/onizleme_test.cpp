// Screenshots in the panel: serving the picture, the refresh button and the
// background queue, over a stand-in agent.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "web/http.h"
#include "web/site_ortam.h"
#include "web/siteler.h"

namespace {

using namespace web;

// Takes the picture handler through three states of the same path: no file, a regular file with a
// fixed time, and a FIFO.
TEST(Onizleme, ResimSunulurVeKosulluIstek) {
  SiteOrtam o;
  int64_t id = o.Site("ornek.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  // Zero stands for "no picture yet".
  EXPECT_EQ(onizlemeZamani(*o.srv, id), 0);
  {
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(id));
    onizlemeResmi(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 404);
    EXPECT_EQ(w.govde, "404 page not found\n");
  }
  EXPECT_EQ(ekranYol(*o.srv, id), o.dizin + "/site" + std::to_string(id) + ".jpg");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // utimensat sets the time; a later flush would move it again. The content is 2 marker bytes and
  // 10 letters, so bytes 2-5 are JPEG.
  std::ofstream(ekranYol(*o.srv, id), std::ios::binary) << "\xff\xd8JPEGVERISI";
  struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
  // Entry 1 of ts is the modification time; 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, the date
  // the headers below must carry.
  ASSERT_EQ(::utimensat(AT_FDCWD, ekranYol(*o.srv, id).c_str(), ts, 0), 0);
  EXPECT_EQ(onizlemeZamani(*o.srv, id), 1700000000);

  struct {
    const char* baslik;
    const char* deger;
    int kod;
    std::string govde;
  } durumlar[] = {
      {nullptr, nullptr, 200, "\xff\xd8JPEGVERISI"},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT", 304, ""},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 200, "\xff\xd8JPEGVERISI"},
      {"Range", "bytes=2-5", 206, "JPEG"},
  };
  // A date equal to the file's time gives 304, one second earlier gives the full picture. The
  // cache headers are expected on 200, 206 and 304 alike.
  for (auto& d : durumlar) {
    SCOPED_TRACE(d.kod);
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(id));
    if (d.baslik) r.basliklar.emplace(d.baslik, d.deger);
    onizlemeResmi(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), d.kod);
    EXPECT_EQ(w.govde, d.govde);
    EXPECT_EQ(w.Baslik("Cache-Control"), "private, max-age=86400");
    EXPECT_EQ(w.Baslik("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    if (d.kod != 304) {
      EXPECT_EQ(w.Baslik("Content-Type"), "image/jpeg");
    }
  }

  // A FIFO in the picture's place is not waited on.
  std::filesystem::remove(ekranYol(*o.srv, id));
  // A plain open of a FIFO for reading blocks until a writer comes, so a handler that opened it
  // that way would hang here.
  ASSERT_EQ(::mkfifo(ekranYol(*o.srv, id).c_str(), 0600), 0);
  Yanit w;
  auto r = SiteOrtam::Get(std::to_string(id));
  onizlemeResmi(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 404);
}

TEST(Onizleme, YenilemeBasariVeHata) {
  // The agent accepts every command except ekran_al for bozuk.org, so one fixture serves both
  // outcomes.
  SiteOrtam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    ajanproto::Response c;
    c.OK = true;
    if (q.Komut == "ekran_al" && q.Domain == "bozuk.org") {
      c.OK = false;
      c.Hata = "ekran görüntüsü alınamadı: tarayıcı çöktü";
    }
    return c;
  });
  int64_t iyi = o.Site("iyi.org");
  int64_t bozuk = o.Site("bozuk.org");
  {
    Yanit w;
    auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(iyi));
    auto site = *siteByNumber(*o.srv, iyi, 1);
    onizlemeYenile(*o.srv, w, r, o.se, o.u, site);
    EXPECT_EQ(w.DurumKodu(), 303);
    // Success redirects back to the site page; failure below answers 200 with the reason in the
    // page and leaves an audit row.
    EXPECT_EQ(w.Baslik("Location"), "/siteler/" + std::to_string(iyi));
    EXPECT_EQ(o.Denetim("onizleme_hata"), 0);
    EXPECT_EQ(o.ajan.Istekler().back().Komut, "ekran_al");
    EXPECT_EQ(o.ajan.Istekler().back().Domain, "iyi.org");
  }
  Yanit w;
  auto r = SiteOrtam::Post("csrf=belirtec", std::to_string(bozuk));
  auto site = *siteByNumber(*o.srv, bozuk, 1);
  onizlemeYenile(*o.srv, w, r, o.se, o.u, site);
  EXPECT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("Önizleme alınamadı: ekran görüntüsü alınamadı: tarayıcı çöktü"), std::string::npos);
  EXPECT_EQ(o.Denetim("onizleme_hata"), 1);
  EXPECT_EQ(o.Say("SELECT COUNT(*) FROM audit_log WHERE action = 'onizleme_hata' AND detail = "
                  "'bozuk.org: ekran görüntüsü alınamadı: tarayıcı çöktü' AND ip = '198.51.100.4'"),
            1);
}

TEST(Onizleme, KuyrukSekizYuva) {
  // Declared before the fixture, so it outlives the callback that refers to it; atomic because the
  // calls come from background work.
  std::atomic<int> cagri{0};
  SiteOrtam o([&](const ajanproto::Request& q) -> std::optional<ajanproto::Response> {
    if (q.Komut == "ekran_al") ++cagri;
    ajanproto::Response c;
    c.OK = true;
    return c;
  });
  int64_t id = o.Site("ornek.org");
  auto site = *siteByNumber(*o.srv, id, 1);
  // Nine requests meet eight slots. The ninth is dropped, not kept for later: the agent ends up
  // with exactly eight calls.
  for (int i = 0; i < 9; ++i) ekranYenile(*o.srv, site);
  EXPECT_EQ(o.srv->ekranKuyruk->load(), 8);
  // Polls for at most 100 × 100 ms, that is 10 s, until the slots are free.
  for (int i = 0; i < 100 && o.srv->ekranKuyruk->load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cagri.load(), 8);
  // A freed slot can be taken again, which brings the total to nine calls.
  ekranYenile(*o.srv, site);
  EXPECT_EQ(o.srv->ekranKuyruk->load(), 1);
  for (int i = 0; i < 100 && o.srv->ekranKuyruk->load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cagri.load(), 9);
}

}  // namespace
