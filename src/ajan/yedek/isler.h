#pragma once
// The backup and restore jobs and the agent commands that start them.
// Failures are thrown as metin::Hata carrying the message the panel shows.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "metin/fd.h"

namespace ajan {

class Ajan;

// ---- Backup ----

// yedek_al: checks the settings and that no run is going, then queues the
// installed backup unit.
void startBackup(Ajan& a);

// The job lock shared by backups and restores: waits while another job holds
// it; released when the descriptor closes (or the process ends).
metin::Fd lockBackup();

struct siteRef {
  int64_t ID = 0;
  std::string Domain;
};
// The sites found on disk under `kok`, in name order: a valid domain whose
// `public` is a real folder owned by a user named site<N>.
std::vector<siteRef> sitesOnDisk(const std::string& kok = "/srv/sites");

// One site's snapshot with fresh dumps of its databases.
ajanproto::SiteSonucu backupSite(Ajan& a, int64_t id, const std::string& domain);
// The snapshot of the server's own settings and the panel's database copy.
void backupSystem(Ajan& a);

struct backupSummary {
  std::string MessageType;
  int64_t DataAdded = 0;
  int64_t TotalBytes = 0;
  std::string SnapshotID;
};
// The last "summary" line of restic's JSON output (zeros when there is none).
backupSummary parseSummary(std::string_view cikti);

// The whole run of the yedek-al subcommand; throws the run's joined errors.
void runBackup(Ajan& a);

// The agent's own executable, which the transient job units run.
std::string KendiYolu();
// Gives every entry of the tree, the top included, the owner and group,
// changing links themselves; the tree is walked without following links.
void SahipVer(const std::string& kok, uid_t uid, gid_t gid);

// ---- Restore ----

bool gecerliKapsam(const std::string& kapsam);

// geri_yukle: checks the request and starts the restore job's transient unit.
void startRestore(Ajan& a, const ajanproto::Request& r);

struct restoreSonucu {
  std::string mesaj;
  std::string hata;  // empty on success
};
// The restore step itself: files, databases or both from the snapshot.
restoreSonucu restore(Ajan& a, const std::string& yedek_id, int64_t id, const std::string& domain,
                      const std::string& kapsam);
std::string restoreFiles(Ajan& a, int64_t id, const std::string& domain, const std::string& staging,
                         const std::string& stamp);
std::string restoreDatabases(Ajan& a, int64_t id, const std::string& domain, const std::string& staging,
                             const std::string& stamp);

// The whole geri-yukle subcommand; throws the restore's error.
void runRestore(Ajan& a, const std::string& yedek_id, int64_t id, const std::string& domain,
                const std::string& kapsam, bool once_yedek);

}  // namespace ajan
