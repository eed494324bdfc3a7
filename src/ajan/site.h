#pragma once
// Creating, configuring and deleting a site on the server: its system user,
// folder tree, PHP-FPM master and service, slices, nginx server file and
// application unit. Every operation here runs under the operation lock.
// Failures are thrown as metin::Hata carrying the panel's message.
#include <sys/types.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ajan/degisim.h"
#include "ajan/site_sablon.h"
#include "ajanproto/site.h"

namespace ajan {

class Ajan;

// Port of a site's application: 41000 + N.
inline int64_t appPort(int64_t id) { return 41000 + id; }

// The settings of a new site, equal to the panel's column defaults.
ajanproto::SiteAyar varsayilanAyar(const std::string& php);

// The siteVars of site N with the agent's ports.
siteVars makeSiteVars(const Ajan& a, int64_t id, const std::string& domain,
                      const ajanproto::SiteAyar& ayar, std::vector<std::string> sslAdlar);

// Paths of a site's configuration.
std::string poolPath(const std::string& user);        // /etc/norvik-php/<user>.conf
std::string phpServiceName(const std::string& user);  // norvik-php-<user>.service
std::string phpServicePath(const std::string& user);
std::string siteSliceName(const std::string& user);  // norvik-<user>.slice
std::string siteSlicePath(const std::string& user);
std::string nginxSitePath(const std::string& domain);  // /etc/nginx/panel/sites/<domain>.conf
inline constexpr const char* kParentSlicePath = "/etc/systemd/system/norvik.slice";
std::string appServiceName(const std::string& user);  // norvik-app-<user>.service
std::string appServicePath(const std::string& user);
std::string appWrapperPath(const std::string& user);  // /etc/norvik-app/<user>.sh
std::string appEnvPath(const std::string& user);      // /etc/norvik-app/<user>.env

// The host's memory in MB from a meminfo file; 0 when it cannot be read.
int64_t memTotalMB(const std::string& meminfo = "/proc/meminfo");
// The parent slice of all sites for a host with that much memory.
std::string parentSliceConf(int64_t memMB);
std::string parentSliceConf();

// The application's wrapper script and environment file.
std::string appWrapper(const siteVars& v);
std::string appEnv(const siteVars& v);
// Appends the application's three changes: contents with an application
// (unit 0644, wrapper 0755, environment 0600), deletions of the existing
// files without one. Creates /etc/norvik-app when needed.
void appFiles(changeSet& set, const siteVars& v);
// The wrapper 0755 and the environment file 0600 again, errors ignored: run
// after the change set and after its rollback, whatever wrote them last.
void fixAppModes(const std::string& user);
// Stops and removes everything of the site's application; errors ignored.
void removeAppUnits(Ajan& a, const std::string& user);
bool appConfigured(const std::string& user);

// Pool, PHP service, site slice, nginx file and parent slice, in the order
// they are written (no application files, no old pools).
changeSet siteChanges(const siteVars& v, int64_t memMB);

// The access and error logs of every host name of the site, under `klasor`:
// made (or put back) as regular files 0640 root:adm before nginx opens them.
// Throws metin::Hata.
void prepareSiteLogs(const siteVars& v, const std::string& klasor = "/var/log/nginx");

// site_ayarla.
void configureSite(Ajan& a, int64_t id, const std::string& domain,
                   const std::optional<ajanproto::SiteAyar>& ayar);
// Folders public/<label> with a first page for every label that lacks one.
void ensureSubdomainDirs(int64_t id, const std::string& domain, const std::vector<std::string>& labels);
// Writes the site's whole configuration when it differs, tests it, restarts
// what changed, and restores the previous state when a test or restart fails.
void applySite(Ajan& a, const std::vector<std::string>& phpVersions, const siteVars& v);
// Units, pool and slice of the site go; errors ignored. The parent slice stays.
void removeSiteUnits(Ajan& a, const std::string& user);

// site_ekle and site_sil.
// The uid of the next site user: above every uid in the account database
// and above the highest one this server ever gave (kept in `durum`, root
// only, written before the user is made). A deleted site's uid is never
// given again, so nothing it left owns anything of a later site. Throws
// metin::Hata.
inline constexpr const char* kUIDDurumu = "/var/lib/norvik-ajan/son-uid";
uid_t nextSiteUID(const std::string& durum = kUIDDurumu, const std::string& passwd = "/etc/passwd");
// Removes every entry `uid` owns in the given folders, at any depth (a
// folder of another owner is searched, links are never followed, other file
// systems are not entered). What cannot be removed is logged; returns how
// many entries were left.
inline constexpr const char* kOrtakGeciciler[] = {"/tmp", "/var/tmp", "/dev/shm"};
int removeOwnedTemp(uid_t uid, const std::vector<std::string>& klasorler = {std::begin(kOrtakGeciciler),
                                                                             std::end(kOrtakGeciciler)});

void addSite(Ajan& a, int64_t id, const std::string& domain, const std::string& php);
void deleteSite(Ajan& a, int64_t id, const std::string& domain);

}  // namespace ajan
