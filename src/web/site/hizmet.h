#pragma once
// The services of a site in the panel: databases, SFTP, subdomains and
// suspension, PHP settings, resource limits and cron jobs. Each handler is a
// plain function of the application object; the route table binds them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ajanproto/site.h"
#include "web/siteler.h"

namespace web {

// A decimal integer as the forms send it; anything else reads as 0.
int64_t formSayi(const std::string& s);

// The page data of one site's form: the signed-in user, the notice or error
// above the form, and the site's id and name under "Site".
pageData siteFormVerisi(const std::string& baslik, const std::string& nav, auth::Session& se, auth::User& u,
                        const siteRow& site, const std::string& mesaj, const std::string& hata);

// ---- Databases ----
// The row of the path's {dbid} when it belongs to the site (CreatedAt empty).
std::optional<dbRow> databaseByID(Server& s, const Istek& r, int64_t site);
void addDatabase(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void resetDatabasePassword(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void deleteDatabasePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void deleteDatabase(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- SFTP ----
void enableSFTP(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void disableSFTP(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- Subdomains and suspension ----
// The long name of a subdomain type.
std::string turAdi(const std::string& tur);
void addSubdomain(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void deleteSubdomain(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void setSubdomainType(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void setSuspended(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- PHP settings ----
const std::map<std::string, int64_t>& phpLimits();
void phpPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void phpSitePage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void phpSiteSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- Resource limits ----
const std::map<std::string, int64_t>& kaynakLimits();
// The data of the shared partial kaynak-meters.
Veri KaynakVerisi(const kaynakView& k);
// The defaults of the reset button: 1024 MB or twice the PHP memory limit.
ajanproto::KaynakSinir varsayilanKaynak(int64_t php_bellek);
void kaynakPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);
void kaynakSave(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u, siteRow& site);

// ---- Cron jobs ----
struct cronRow {
  int64_t ID = 0;
  int64_t SiteID = 0;
  std::string Domain;
  bool Askida = false;
  ajanproto::Cron Cron;
};
struct cronForm {
  int64_t SiteID = 0;
  std::string Zaman;
  std::string Komut;
};
inline constexpr int64_t kSiteCronSiniri = 50;
// The account's jobs (every site for site 0), by domain then id. Throws.
std::vector<cronRow> listCrons(Server& s, int64_t hesap, int64_t site);
// Writes the site's jobs (none while suspended) with cron_yaz; the error text.
std::optional<std::string> syncCrons(Server& s, const siteRow& site, int64_t hesap);
void cronPage(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void addCron(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);
void deleteCron(Server& s, Yanit& w, Istek& r, auth::Session& se, auth::User& u);

}  // namespace web
