/*
 * Turns visit statistics fetched from an agent into the data of two pages: a list of an account's
 * sites, and the detail of one site over 1, 7 or 14 days. Both pages get their numbers through
 * siteStats, which makes the agent call, and summarize, which totals the days and prepares one row
 * for each. The results are packed into Veri objects and lists, which Server::render receives with
 * a template name. A failed agent call does not stop either page: it is rendered with zero figures
 * and the error text beside them. No state is kept here between requests.
 */
#include "web/icgoru/istatistik.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "metin/gunluk.h"
#include "web/sablon_fonk.h"
#include "web/server.h"

namespace web {

namespace {

Veri V(int64_t n) { return Veri(std::to_string(n)); }

// Local midnight of "yyyy-mm-dd"; 0 when the text is not such a day.
int64_t gunBasi(const std::string& g) {
  int y, m, d;
  char son;
  // The extra %c catches text after the day: exactly 3 conversions means nothing followed it. The
  // size and dash checks pin the columns, so "2024-1-002" fails because its second dash is not at
  // index 7.
  if (g.size() != 10 || std::sscanf(g.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &son) != 3 || g[4] != '-' || g[7] != '-')
    return 0;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  // A negative value lets mktime work out whether daylight saving time applies on that day; a
  // fixed 0 or 1 could shift the result off local midnight.
  t.tm_isdst = -1;
  time_t z = mktime(&t);
  // A day past the month's end would roll over into the next month.
  if (z == time_t(-1) || t.tm_mday != d || t.tm_mon != m - 1) return 0;
  return int64_t(z);
}

Veri sayacListesi(const std::optional<std::vector<ajanproto::Sayac>>& l) {
  Liste out;
  if (l)
    for (auto& s : *l) {
      Veri v{Veri::type::object};
      v.set("Ad", s.Ad);
      v.set("Sayi", V(s.Sayi));
      out.push_back(v);
    }
  return out;
}

Veri toplamVerisi(const statTotals& t) {
  Veri v{Veri::type::object};
  v.set("Istek", V(t.Istek));
  v.set("Ziyaretci", V(t.Ziyaretci));
  v.set("Bayt", boyut(t.Bayt));
  v.set("Hata", V(t.Hata));
  v.set("HataVar", t.Hata != 0);
  return v;
}

}  // namespace

// Needs two passes, since a day's share depends on the busiest day, known only after all were
// seen. The rows come out in the reverse of the agent's order; without a day list both parts stay
// empty.
std::pair<std::vector<statDay>, statTotals> summarize(const ajanproto::Istatistik& st) {
  std::pair<std::vector<statDay>, statTotals> r;
  if (!st.Gunler) return r;
  const auto& g = *st.Gunler;
  int64_t enCok = 0;
  for (auto& d : g) {
    enCok = std::max(enCok, d.Ziyaretci);
    r.second.Istek += d.Istek;
    r.second.Ziyaretci += d.Ziyaretci;
    r.second.Bayt += d.Bayt;
    r.second.Hata += d.Hata;
  }
  for (auto it = g.rbegin(); it != g.rend(); ++it) {
    statDay s;
    s.G = *it;
    s.Date = gunBasi(it->Gun);
    // Integer share of the busiest day, rounded down: with a peak of 80 visitors, a day with 30
    // gets 3000 / 80 = 37. The guard avoids dividing by zero when no day had visitors.
    s.Pct = enCok > 0 ? it->Ziyaretci * 100 / enCok : 0;
    r.first.push_back(s);
  }
  return r;
}

// The whole text must be a number, so "14" gives 14, while "14x", "30", an empty text and an
// overflowing one all fall back to 7.
int64_t statGunu(const std::string& sorgu) {
  int64_t g = 0;
  auto [son, ec] = std::from_chars(sorgu.data(), sorgu.data() + sorgu.size(), g, 10);
  if (sorgu.empty() || ec != std::errc() || son != sorgu.data() + sorgu.size()) return 7;
  return (g == 1 || g == 7 || g == 14) ? g : 7;
}

double hataYuzdesi(const statTotals& t) { return t.Istek > 0 ? double(t.Hata) * 100.0 / double(t.Istek) : 0.0; }

statSonuc siteStats(Server& s, const siteRow& site, int64_t gun) {
  ajanproto::Request q;
  q.Komut = "istatistik";
  q.SiteID = site.ID;
  q.Domain = site.Domain;
  q.Gun = gun;
  statSonuc r;
  auto c = s.Ajan.Call(q);
  if (c.hata) {
    r.hata = *c.hata;
    return r;
  }
  if (c.yanit && c.yanit->Istatistik) r.st = *c.yanit->Istatistik;
  return r;
}

void statsPage(Server& s, Yanit& w, Istek&, auth::Session& se, auth::User& u) {
  std::vector<siteRow> siteler;
  try {
    siteler = listSites(s, u.AccountID, 0);
  } catch (const std::exception& e) {
    // The exception's text goes only to the log; the browser gets a general message.
    metin::Gunluk(std::string("istatistik: ") + e.what());
    w.Metin(500, "Siteler okunamadı");
    return;
  }
  std::string ajanHata;
  statTotals hepsi;
  Liste satirlar;
  // The agent is called once per site, one after another. A failing site keeps its row with zeros,
  // and with several failures the last error text is the one shown.
  for (const auto& site : siteler) {
    statTotals t;
    int64_t bugun = 0;
    auto r = siteStats(s, site, 7);
    if (r.hata) {
      ajanHata = *r.hata;
    } else {
      t = summarize(r.st).second;
      // The last day in the agent's list counts as today; back() needs the check for an empty
      // list.
      if (r.st.Gunler && !r.st.Gunler->empty()) bugun = r.st.Gunler->back().Ziyaretci;
    }
    hepsi.Istek += t.Istek;
    hepsi.Ziyaretci += t.Ziyaretci;
    hepsi.Bayt += t.Bayt;
    Veri v{Veri::type::object};
    v.set("ID", V(site.ID));
    v.set("Domain", site.Domain);
    v.set("Total", toplamVerisi(t));
    v.set("Today", V(bugun));
    satirlar.push_back(v);
  }
  Veri d{Veri::type::object};
  d.set("Sites", satirlar);
  d.set("VarSite", !siteler.empty());
  d.set("All", toplamVerisi(hepsi));
  d.set("SiteSayisi", V(int64_t(siteler.size())));
  d.set("AjanHata", ajanHata);
  d.set("AjanHataVar", !ajanHata.empty());
  auto p = siteSayfaVerisi("İstatistikler", se, u);
  p.Nav = "istatistik";
  p.Data = std::move(d);
  s.render(w, "istatistik", std::move(p));
}

void siteStatsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site) {
  const int64_t gunSayisi = statGunu(r.SorguDegeri("gun"));
  auto sonuc = siteStats(s, site, gunSayisi);
  if (sonuc.hata) sonuc.st = {};
  auto [gunler, toplam] = summarize(sonuc.st);
  const double hataPct = hataYuzdesi(toplam);

  Liste satirlar;
  for (auto& g : gunler) {
    Veri v{Veri::type::object};
    // A day text that gunBasi could not read has Date 0 and is shown as the agent sent it.
    v.set("Gun", g.Date ? gun(g.Date) : g.G.Gun);
    v.set("Ziyaretci", V(g.G.Ziyaretci));
    v.set("Istek", V(g.G.Istek));
    v.set("Bayt", boyut(g.G.Bayt));
    v.set("Hata", V(g.G.Hata));
    v.set("HataVar", g.G.Hata != 0);
    v.set("Pct", V(g.Pct));
    v.set("W", V(pct(g.Pct)));
    satirlar.push_back(v);
  }
  Liste durumlar;
  if (sonuc.st.Durumlar)
    for (auto& [sinif, sayi] : *sonuc.st.Durumlar) {
      Veri v{Veri::type::object};
      v.set("Sinif", sinif);
      v.set("Sayi", V(sayi));
      v.set("Renk", sinif == "5xx" ? std::string("kritik") : sinif == "4xx" ? std::string("uyari") : std::string("ok"));
      durumlar.push_back(v);
    }
  char yuzde[32];
  std::snprintf(yuzde, sizeof yuzde, "%.1f", hataPct);

  Veri siteV{Veri::type::object};
  siteV.set("ID", V(site.ID));
  siteV.set("Domain", site.Domain);
  Veri d{Veri::type::object};
  d.set("Site", siteV);
  d.set("Days", V(gunSayisi));
  d.set("Gun1", gunSayisi == 1);
  d.set("Gun7", gunSayisi == 7);
  d.set("Gun14", gunSayisi == 14);
  d.set("Rows", satirlar);
  d.set("Total", toplamVerisi(toplam));
  d.set("Botlar", V(sonuc.st.Botlar));
  d.set("HataPct", std::string(yuzde));
  // Compares the unrounded rate: 26 errors in 2500 requests are 1.04 percent, shown as "1.0" but
  // still marked high.
  d.set("HataYuksek", hataPct > 1.0);
  d.set("Sayfalar", sayacListesi(sonuc.st.Sayfalar));
  d.set("VarSayfa", sonuc.st.Sayfalar && !sonuc.st.Sayfalar->empty());
  d.set("Kaynaklar", sayacListesi(sonuc.st.Kaynaklar));
  d.set("VarKaynak", sonuc.st.Kaynaklar && !sonuc.st.Kaynaklar->empty());
  d.set("Durumlar", durumlar);
  d.set("AjanHata", sonuc.hata.value_or(""));
  d.set("AjanHataVar", sonuc.hata.has_value());
  auto p = siteSayfaVerisi("İstatistikler · " + site.Domain, se, u);
  p.Nav = "istatistik";
  p.Data = std::move(d);
  s.render(w, "site-istatistik", std::move(p));
}

}  // namespace web
