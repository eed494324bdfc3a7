#pragma once
// The one agent object: built once by the daemon and shared by every
// connection task. It carries the operation lock, the web server's ports and
// the seams tests replace (the program runner, the clock, the sleeper).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ajanproto/kayitlar.h"
#include "metin/surec.h"

namespace ajan {

using ajanproto::Request;
using ajanproto::Response;

class Ajan;

// A command handler: reads the request fields its command uses and fills the
// response fields of its row; a failure is a thrown metin::Hata.
using Isleyici = std::function<void(Ajan&, const Request&, Response&)>;

// The restic snapshot list of the backup jobs; only that code reads and fills it.
// Reused for 60 seconds while the last backup or restore record is unchanged.
struct snapshotCache {
  int64_t at = 0;
  int64_t lastRun = 0;
  std::vector<ajanproto::Anlik> list;
  std::string err;
};

class Ajan {
 public:
  Ajan(int http_port, int https_port);

  std::mutex mu;  // the operation lock: held only around the locked commands' handlers
  int HTTPPort;
  int HTTPSPort;
  std::mutex cacheMu;
  snapshotCache snapCache;

  // Logical processors available when the agent started.
  int Cekirdek;

  // Seams. The daemon keeps the real ones.
  metin::Calistirici calistirici = metin::GercekCalistirici();
  std::function<int64_t()> saat;                            // Unix seconds
  std::function<void(std::chrono::milliseconds)> uyu;       // sleeping between samples
  using An = std::chrono::steady_clock::time_point;
  std::function<An()> an;                                   // the monotonic clock of deadlines

  // When the panel stops waiting for the running command: its arrival in
  // Handle (before the operation lock, so a wait for the lock counts) plus the
  // command's socket limit. Outside Handle the arrival is now.
  An KomutSonu(std::string_view komut) const;

  // Deadlines of programs that read a customer's data, which the customer can
  // make wait for ever (a held table lock, a FIFO in the site folder). The
  // daemon and the jobs take them from AJAN_DOKUM_SINIRI / AJAN_YEDEK_SINIRI
  // (seconds) when set.
  std::chrono::milliseconds dokumSiniri;  // one mariadb-dump
  std::chrono::milliseconds yedekSiniri;  // one site's restic backup

  // The last CPU reading of each site's slice (kaynak): usage over the time
  // since then stands in for the 500 ms sample when that reading is recent.
  struct cpuOkuma {
    int64_t usec = 0;
    std::chrono::steady_clock::time_point t;
  };
  std::mutex cpuMu;
  std::map<int64_t, cpuOkuma> cpuSon;

  // One decoded request to one response; never throws.
  Response Handle(const Request& r);

  // Tests put their own handler behind a name of the table; the name keeps
  // its place in the table and its lock flag.
  void isleyiciKoy(const std::string& komut, Isleyici h) { ozel_[komut] = std::move(h); }

  // --- common routines that run programs ---

  // Runs a program from PATH with no standard input, output and error
  // collected together; a failure throws "<ad> <args>: <reason>: <output>".
  void run(const std::string& ad, const std::vector<std::string>& args) const;
  // The runner itself, for callers that need the output or special plumbing.
  metin::KomutSonucu calistir(const metin::Komut& k) const { return calistirici(k); }
  // True for active, reloading, activating and deactivating.
  bool unitActive(const std::string& unit) const;
  // False when systemd has no such unit (LoadState not-found) or cannot be asked.
  bool unitLoaded(const std::string& unit) const;

  // --- site databases ---

  // mariadb as root with the text on standard input; returns the output.
  std::string runSQL(const std::string& sql) const;
  bool dbExists(const std::string& name) const;
  // Exclusive 0600 file with the dump tool's output; removed again on failure.
  void dumpSQL(const std::string& path, const std::vector<std::string>& args) const;
  void dropDatabase(const std::string& name) const;
  // The site's database names, only those of the form site<N>_<suffix>.
  std::vector<std::string> siteDatabases(int64_t id) const;
  // Dumps every database of the site into the folder, then drops them.
  void backupAndDropSiteDatabases(int64_t id, const std::string& folder) const;

  std::pair<std::string, std::string> addDatabase(int64_t id, const std::string& domain,
                                                  const std::string& suffix) const;
  std::string resetDatabasePassword(int64_t id, const std::string& domain,
                                    const std::string& suffix) const;
  void deleteDatabase(int64_t id, const std::string& domain, const std::string& suffix) const;

  // --- SFTP access ---

  // A new password for site<N>, which joins the SFTP group; the password is
  // returned once and kept nowhere.
  std::string enableSFTP(int64_t id, const std::string& domain) const;
  // Locks the account, leaves the group, ends open SSH sessions of the user.
  void disableSFTP(int64_t id, const std::string& domain) const;

 private:
  std::map<std::string, Isleyici> ozel_;
};

}  // namespace ajan
