#pragma once
// The update page: installed and latest version, the running or last update
// job, and its start. The agent checks and installs; the panel only asks.
#include <string>

#include "web/server.h"

namespace web {

void guncellemePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void guncellemeBaslat(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
// force: check the release server now rather than within the hour.
// izle: the page follows an update it started (the agent restarts during
// one, so an unreachable agent keeps the page reloading).
void renderGuncelleme(Server& s, Yanit& w, auth::Session& se, auth::User& u, bool force, const std::string& mesaj,
                      const std::string& hata, bool izle = false);

// "2026-11-03" as "03.11.2026"; anything else unchanged.
std::string yayinTarihi(const std::string& t);

}  // namespace web
