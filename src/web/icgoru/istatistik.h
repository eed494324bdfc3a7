#pragma once
// The traffic statistics pages: the overview of the account's sites over
// seven days and one site's page for today, 7 or 14 days. The panel keeps
// nothing; every view asks the agent, which reads the access logs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/sonuc.h"
#include "web/siteler.h"

namespace web {

// One row of the per-site table.
struct statDay {
  ajanproto::GunIstatistik G;
  int64_t Date = 0;  // local midnight of the day in Unix seconds; 0 when it does not parse
  int64_t Pct = 0;   // visitors in percent of the busiest day's
};
struct statTotals {
  int64_t Istek = 0, Ziyaretci = 0, Bayt = 0, Hata = 0;
};

// The days newest first and the sums over them.
std::pair<std::vector<statDay>, statTotals> summarize(const ajanproto::Istatistik& st);
// A day count from the query: 1, 7 or 14, anything else 7.
int64_t statGunu(const std::string& sorgu);
// Server errors in percent of requests; 0 without requests.
double hataYuzdesi(const statTotals& t);

// `istatistik` of the agent; an answer without the record is an empty record.
struct statSonuc {
  ajanproto::Istatistik st;
  std::optional<std::string> hata;
};
statSonuc siteStats(Server& s, const siteRow& site, int64_t gun);

// GET /istatistik and GET /siteler/{id}/istatistik.
void statsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void siteStatsPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

}  // namespace web
