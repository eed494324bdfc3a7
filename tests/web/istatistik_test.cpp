// The statistics pages over a stand-in agent: the summary of the days, the
// overview of every site and one site's page.
#include <gtest/gtest.h>

#include "web/icgoru/istatistik.h"
#include "web/site_ortam.h"

namespace {

using namespace web;

// Builds an agent record from tuples of day, requests, visitors, bytes and errors. The four lists
// are created empty, since they are optional and callers push into them straight away.
ajanproto::Istatistik Kayit(std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>> gunler) {
  ajanproto::Istatistik st;
  st.Gunler.emplace();
  for (auto& [g, istek, ziy, bayt, hata] : gunler) st.Gunler->push_back({g, istek, ziy, bayt, hata});
  st.Sayfalar.emplace();
  st.Kaynaklar.emplace();
  st.Durumlar.emplace();
  return st;
}

// Cuts out one site's table row, so that a number found there cannot come from another site. A
// missing row gives "", in which every later search fails.
std::string Satir(const std::string& govde, const std::string& domain) {
  auto b = govde.find("<tr data-site=\"" + domain + "\"");
  if (b == std::string::npos) return "";
  return govde.substr(b, govde.find("</tr>", b) - b);
}

TEST(StatSummarize, YuzdelerVeToplamlar) {
  auto [gunler, t] = summarize(Kayit({{"2025-10-12", 10, 3, 100, 1}, {"2025-10-13", 20, 7, 200, 0},
                                      {"2025-10-14", 5, 0, 50, 2}, {"bozuk", 0, 0, 0, 0}}));
  ASSERT_EQ(gunler.size(), 4u);
  // The days come out newest first. One whose date cannot be read is kept, with a Date of 0.
  EXPECT_EQ(gunler[0].G.Gun, "bozuk");
  EXPECT_EQ(gunler[0].Date, 0);
  EXPECT_EQ(gunler[1].G.Gun, "2025-10-14");
  // The bar follows visitors, not requests: this day had 5 requests but no visitor. The busiest
  // day, with 7, is 100, and 3 of 7 is 42.86, cut down to 42.
  EXPECT_EQ(gunler[1].Pct, 0);
  EXPECT_EQ(gunler[2].Pct, 100);
  EXPECT_EQ(gunler[3].Pct, 42);
  struct tm tm{};
  // tm counts years from 1900 and months from 0, so this is 12 October 2025. The -1 lets mktime
  // find out about summer time itself. Date is therefore local midnight, not UTC.
  tm.tm_year = 125, tm.tm_mon = 9, tm.tm_mday = 12, tm.tm_isdst = -1;
  EXPECT_EQ(gunler[3].Date, int64_t(mktime(&tm)));
  EXPECT_EQ(t.Istek, 35);
  EXPECT_EQ(t.Ziyaretci, 10);
  EXPECT_EQ(t.Bayt, 350);
  EXPECT_EQ(t.Hata, 3);

  auto [bos, bt] = summarize(Kayit({{"2025-10-13", 4, 0, 0, 0}, {"2025-10-14", 0, 0, 0, 0}}));
  // With no visitors on any day the largest count is 0, and the share must stay 0 and not come
  // from a division by it. The error rate needs the same care when there are no requests.
  for (auto& g : bos) EXPECT_EQ(g.Pct, 0);
  EXPECT_EQ(hataYuzdesi(bt), 0.0);
  EXPECT_EQ(hataYuzdesi(statTotals{0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(hataYuzdesi(statTotals{1000, 0, 0, 25}), 2.5);
  EXPECT_DOUBLE_EQ(hataYuzdesi(statTotals{1000, 0, 0, 10}), 1.0);
  // A record without a list of days, as opposed to an empty one, must be accepted too.
  EXPECT_TRUE(summarize(ajanproto::Istatistik{}).first.empty());
}

TEST(StatGunu, YalnizBirYediOnDort) {
  // The text must match exactly. "14x" and " 1" would pass a lenient number parser, but here they
  // fall back to 7 like the rest.
  for (auto [q, g] : std::vector<std::pair<std::string, int64_t>>{
           {"1", 1}, {"7", 7}, {"14", 14}, {"30", 7}, {"0", 7}, {"abc", 7}, {"", 7}, {"14x", 7}, {" 1", 7}, {"-1", 7}})
    EXPECT_EQ(statGunu(q), g) << q;
}

// Chooses the answer by domain: bozuk.org is refused, bos.org has one day of zeros, and other
// sites share the same two busy days. Commands other than "istatistik" get a bare yes.
ajanproto::Response Cevap(const ajanproto::Request& q) {
  ajanproto::Response r;
  r.OK = true;
  if (q.Komut != "istatistik") return r;
  if (q.Domain == "bozuk.org") {
    r.OK = false;
    r.Hata = "site doğrulanamadı";
    return r;
  }
  if (q.Domain == "bos.org") {
    r.Istatistik = Kayit({{"2025-10-14", 0, 0, 0, 0}});
    return r;
  }
  // Together the days give 1000 requests, 10 visitors and 25 errors, a rate of 2.5 percent.
  auto st = Kayit({{"2025-10-13", 500, 3, 2048, 0}, {"2025-10-14", 500, 7, 1024, 25}});
  st.Sayfalar->push_back({"/iletisim", 9});
  st.Kaynaklar->push_back({"ornek.net", 4});
  (*st.Durumlar)["2xx"] = 900;
  (*st.Durumlar)["5xx"] = 25;
  st.Botlar = 77;
  // Ten errors in the same 1000 requests make 1.0 percent, which must still get the "ok" badge.
  if (q.Domain == "az.org") {
    (*st.Gunler)[1].Hata = 10;
    (*st.Gunler)[1].Istek = 500;
  }
  r.Istatistik = st;
  return r;
}

TEST(StatsPage, HerSiteVeHataliSiteSifir) {
  SiteOrtam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> { return Cevap(q); });
  o.Site("dolu.org");
  o.Site("bozuk.org");
  o.Site("bos.org");
  // The 2 sets this site apart from the viewer's own. It must not be listed, and the site count
  // must stay at three.
  o.Site("baska.org", 2);
  Yanit w;
  auto r = SiteOrtam::Get();
  statsPage(*o.srv, w, r, o.se, o.u);
  ASSERT_EQ(w.DurumKodu(), 200);
  EXPECT_NE(w.govde.find("<title>İstatistikler"), std::string::npos);
  // One refused site brings up the notice, but the page still comes and the others keep their
  // figures. The refused one is shown with zeros.
  EXPECT_NE(w.govde.find("İstatistikler okunamadı: site doğrulanamadı"), std::string::npos);
  EXPECT_EQ(w.govde.find("baska.org"), std::string::npos);
  std::string dolu = Satir(w.govde, "dolu.org");
  // Today's figure is the newest day's 7 visitors alone, while the next column adds both days, 3
  // and 7.
  EXPECT_NE(dolu.find("<td data-bugun>7</td>"), std::string::npos) << dolu;
  EXPECT_NE(dolu.find("<td data-ziyaretci>10</td>"), std::string::npos);
  EXPECT_NE(dolu.find("<td data-istek>1000</td>"), std::string::npos);
  EXPECT_NE(dolu.find("<span class=\"badge kritik\">25</span>"), std::string::npos);
  EXPECT_NE(dolu.find("/siteler/1/istatistik"), std::string::npos);
  for (auto d : {"bozuk.org", "bos.org"}) {
    std::string s = Satir(w.govde, d);
    EXPECT_NE(s.find("<td data-bugun>0</td>"), std::string::npos) << s;
    EXPECT_NE(s.find("<td data-istek>0</td>"), std::string::npos);
    EXPECT_NE(s.find("<td data-hata>0</td>"), std::string::npos);
  }
  EXPECT_NE(w.govde.find("<strong data-site>3</strong>"), std::string::npos);
  EXPECT_NE(w.govde.find("<strong data-istek>1000</strong>"), std::string::npos);

  SiteOrtam bos;
  Yanit w2;
  statsPage(*bos.srv, w2, r, bos.se, bos.u);
  EXPECT_NE(w2.govde.find("Henüz site yok."), std::string::npos);
  // Having no sites is not a failure, so the error notice must stay away.
  EXPECT_EQ(w2.govde.find("İstatistikler okunamadı"), std::string::npos);
}

TEST(SiteStatsPage, GunlerRakamlarVeHata) {
  SiteOrtam o([](const ajanproto::Request& q) -> std::optional<ajanproto::Response> { return Cevap(q); });
  int64_t dolu = o.Site("dolu.org");
  int64_t az = o.Site("az.org");
  int64_t bozuk = o.Site("bozuk.org");
  int64_t bos = o.Site("bos.org");
  // Opens one site's page and returns its HTML. A status of 200 is expected on each call, even for
  // the site that the agent refuses.
  auto sayfa = [&](int64_t id, const std::string& sorgu) {
    Yanit w;
    auto r = SiteOrtam::Get(std::to_string(id), sorgu);
    auto site = siteByNumber(*o.srv, id, 1);
    siteStatsPage(*o.srv, w, r, o.se, o.u, *site);
    EXPECT_EQ(w.DurumKodu(), 200);
    return w.govde;
  };
  std::string g = sayfa(dolu, "gun=14");
  // The last request the agent received shows how many days the page really asked for, whatever
  // its heading says.
  EXPECT_EQ(o.ajan.Istekler().back().Gun, 14);
  EXPECT_NE(g.find("<title>İstatistikler · dolu.org"), std::string::npos);
  EXPECT_NE(g.find("son 14 gün"), std::string::npos);
  EXPECT_NE(g.find("<a href=\"?gun=14\" class=\"btn btn-sm btn-primary\" aria-current=\"page\">"), std::string::npos);
  EXPECT_NE(g.find("<span data-bot>77</span> bot"), std::string::npos);
  EXPECT_NE(g.find("<span data-hata-pct class=\"badge kritik\">%2.5</span>"), std::string::npos);
  // The newest day must stand above the older one.
  EXPECT_LT(g.find("14.10.2025"), g.find("13.10.2025"));
  EXPECT_NE(g.find("class=\"fill w-100\""), std::string::npos);
  EXPECT_NE(g.find("class=\"fill w-40\""), std::string::npos);  // 42 % drawn at the nearest 5
  EXPECT_NE(g.find("<code>/iletisim</code>"), std::string::npos);
  EXPECT_NE(g.find("ornek.net"), std::string::npos);
  EXPECT_NE(g.find("data-sinif=\"2xx\">2xx 900</span>"), std::string::npos);
  EXPECT_LT(g.find("data-sinif=\"2xx\""), g.find("data-sinif=\"5xx\""));

  for (std::string q : {"gun=30", "gun=0", "gun=abc", ""}) {
    sayfa(dolu, q);
    // Anything but 1, 7 or 14 is replaced before the agent is asked, so no other number of days
    // reaches it.
    EXPECT_EQ(o.ajan.Istekler().back().Gun, 7) << q;
  }
  sayfa(dolu, "gun=1");
  EXPECT_EQ(o.ajan.Istekler().back().Gun, 1);

  EXPECT_NE(sayfa(az, "").find("<span data-hata-pct class=\"badge ok\">%1.0</span>"), std::string::npos);

  std::string h = sayfa(bozuk, "");
  EXPECT_NE(h.find("İstatistikler okunamadı: site doğrulanamadı"), std::string::npos);
  EXPECT_NE(h.find("<strong data-istek>0</strong>"), std::string::npos);

  std::string b = sayfa(bos, "gun=1");
  EXPECT_NE(b.find("<strong data-ziyaretci>0</strong>"), std::string::npos);
  // Zero traffic is a valid answer: the empty lists say so and the rate is 0.0, without an error
  // notice.
  EXPECT_NE(b.find("Kayıt yok."), std::string::npos);
  EXPECT_NE(b.find("%0.0"), std::string::npos);
  EXPECT_EQ(b.find("İstatistikler okunamadı"), std::string::npos);
}

}  // namespace
