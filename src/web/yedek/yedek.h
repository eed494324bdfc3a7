#pragma once
// The backup pages: the server-wide backups page with its "back up now"
// button, and the page that restores one site from one of its snapshots.
// Every figure comes from the agent; the panel keeps nothing about backups.
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "auth/auth.h"
#include "web/http.h"
#include "web/server.h"
#include "web/siteler.h"

namespace web {

// One row of the backups page's site table.
struct backupSiteRow {
  int64_t ID = 0;  // 0 for a site no longer in the panel
  std::string Domain;
  int64_t Last = 0;  // Unix seconds of the newest snapshot, 0 without one
  int64_t Count = 0;
  std::optional<ajanproto::SiteSonucu> Result;
  bool Deleted = false;
};

// What the backups page shows, built from the agent's record and the sites.
struct backupData {
  ajanproto::YedekInfo Info;
  std::string AjanHata;
  std::vector<backupSiteRow> Sites;
  std::vector<snapRow> Recent;  // newest 30 site snapshots
  std::vector<snapRow> System;  // newest 5 system snapshots
  int64_t SystemCount = 0;
  int64_t Last = 0;
  int64_t Next = 0;
  int64_t Took = 0;  // seconds
  int64_t Total = 0;
  int64_t Added = 0;
  std::optional<ajanproto::GeriYukleme> Restore;
  int64_t Count = 0;
  bool Refresh = false;
};
backupData buildBackupData(const std::optional<ajanproto::YedekInfo>& info, const std::string& ajan_hata,
                           const std::vector<siteRow>& siteler);

// The badge of the last restore: "sürüyor" only while the restore unit runs;
// a record without an end whose job is gone is a failure.
enum class geriDurum { suruyor, basarili, hata };
geriDurum restoreState(const ajanproto::GeriYukleme& g, bool geri_yukleniyor);

void backupPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void renderBackup(Server& s, Yanit& w, auth::Session& se, auth::User& u, const std::string& mesaj,
                  const std::string& hata);
void backupNow(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

// The site's snapshot whose full identifier is the path's {yedek}.
struct bulunanYedek {
  std::optional<ajanproto::YedekInfo> Info;
  std::optional<snapRow> Snap;
  std::string Hata;  // the agent call's error
};
bulunanYedek findSnapshot(Server& s, const Istek& r, const siteRow& site);

void restorePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void restoreSubmit(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

}  // namespace web
