#pragma once
// The agent's common ground for backups: restic's settings and environment,
// the snapshot list with its short-lived cache, the snapshot check of a site,
// the backup timer's next start and the JSON status files of the jobs.
// Failures are thrown as metin::Hata carrying the message the panel shows.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "metin/surec.h"

namespace ajan {

class Ajan;

// Where the backup system keeps its settings and status. Fixed on a server;
// tests that run outside the sandbox point them at a folder of their own.
struct YedekYollari {
  std::string env = "/etc/norvik-yedek/restic.env";
  std::string durum = "/var/lib/norvik-yedek";  // son.json, geri.json, kilit, dokum/
};
YedekYollari& yedekYollari();

inline constexpr const char* kYedekUnit = "norvik-yedek.service";
inline constexpr const char* kYedekTimer = "norvik-yedek.timer";
inline constexpr const char* kGeriUnit = "norvik-geri-yukle.service";

std::string sonJSONYolu();   // <durum>/son.json
std::string geriJSONYolu();  // <durum>/geri.json

// The accepted keys of the settings text (RESTIC_, AWS_, B2_ prefixes), a
// later line winning. Lines longer than 64 KiB end the reading there.
std::map<std::string, std::string> parseResticEnv(std::string_view metin);
// The settings file read anew; throws the not-installed or the missing
// repository message.
std::map<std::string, std::string> readResticEnv();

// restic's environment: the fixed three entries, then the settings.
std::vector<std::string> resticOrtami(const std::map<std::string, std::string>& ayar);
// A prepared restic command (not started); throws the settings error.
metin::Komut resticCmd(const std::vector<std::string>& args);
// Runs restic with exactly that environment and returns its standard output;
// a failure throws "restic <subcommand>: <status>: <last lines of stderr>",
// with any password of the repository address masked. With a deadline it is
// killed when the deadline passes and throws saying so.
std::string runRestic(const Ajan& a, const std::vector<std::string>& args,
                      std::chrono::milliseconds sinir = std::chrono::milliseconds(0));
// The last three lines of a trimmed error text joined by " / ", or the
// whole trimmed text when it has three lines or fewer.
std::string stderrOzeti(std::string_view s);

// The repository address with the password of its user part replaced by a
// fixed mask; everything else unchanged.
std::string depoMaskele(const std::string& depo);
// A text with every appearance of the repository's password masked.
std::string sifreGizle(const std::string& metin, const std::string& depo);

// One entry of `restic snapshots --json`.
struct resticSnapshot {
  std::string Time;
  std::vector<std::string> Tags;
  std::string ID;
  std::string ShortID;
  // The domain of the first "site:" tag, or empty and false.
  bool site(std::string& domain) const;
};
std::vector<resticSnapshot> parseSnapshots(std::string_view json);
std::vector<resticSnapshot> listSnapshots(const Ajan& a, const std::vector<std::string>& ek = {});
// An RFC 3339 time in Unix seconds; false when it does not read.
bool rfc3339(std::string_view s, int64_t& unix);

// The agent's snapshot list, newest first, from the cache when it is younger
// than 60 seconds and no job has finished since; a listing error is cached
// like a list (the text in hata).
std::vector<ajanproto::Anlik> snapshots(Ajan& a, std::string& hata);

// The full identifier of the site's snapshot; throws "geçersiz yedek
// kimliği", "yedek bulunamadı" or "bu yedek bu siteye ait değil".
std::string snapshotForSite(const Ajan& a, const std::string& yedek_id, const std::string& domain);
// The same, settled by the snapshot list of the last minute when it holds
// exactly one snapshot of that identifier and the site (the page the
// administrator started from has just listed them); otherwise restic is asked.
// For the starts of the jobs, which check again with restic themselves.
std::string snapshotForSiteCached(Ajan& a, const std::string& yedek_id, const std::string& domain);

// The bytes a restore of the snapshot writes: restic 0.14 writes a sparse
// file's holes as data, so a site using little disk can become a restore
// larger than the disk. The size the snapshot's own backup counted when the
// agent made it (restic starts slowly: a restore or preview would otherwise
// wait for one more start before it can begin), else `restic stats --mode
// restore-size`.
int64_t restoreSize(const Ajan& a, const std::string& tam);
// The bytes a site backup read (its summary's total), under the identifier
// the summary gives (restic's short one), kept for the newest `sinir`
// snapshots; anything but 8 to 64 lower-case hexadecimal digits is ignored.
// Throws the writing error.
inline constexpr size_t kBoyutKaydi = 4096;
void recordSnapshotSize(const std::string& id, int64_t bayt, size_t sinir = kBoyutKaydi);
// The size recorded for the snapshot of this full identifier: exactly one
// record whose identifier begins it, else -1.
int64_t recordedSnapshotSize(const std::string& tam);
// Throws "diskte yeterli boş yer yok…" unless `bayt` and the 2 GiB that stay
// free fit on the file system of `klasor`; called before anything is written.
void checkRestoreSpace(const std::string& klasor, int64_t bayt);

// "Thu 2026-12-17 03:30:00 UTC" as Unix seconds; 0 when it does not read.
int64_t parseTimerTime(std::string_view s);
// The backup timer's next start in Unix seconds, 0 when systemd gives none.
int64_t nextTimerRun(const Ajan& a);

// Modification time in nanoseconds since the epoch; 0 when the file cannot be examined.
int64_t modTime(const std::string& path);

// The backup state answered by yedek_durum; never fails.
ajanproto::YedekInfo backupInfo(Ajan& a);

}  // namespace ajan
