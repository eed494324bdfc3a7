#pragma once
// Facts about the host the panel runs on, read directly (no agent): /proc,
// /etc/os-release, the root file system, systemctl and program versions.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <condition_variable>
#include <thread>
#include <vector>

#include "metin/surec.h"

namespace sysinfo {

struct Usage {
  uint64_t Total = 0;
  uint64_t Used = 0;
  // Used * 100 / Total as a whole number; 0 when Total is 0.
  uint64_t Percent() const;
};

struct Snapshot {
  std::string Hostname;
  std::string OS;
  std::string Kernel;
  int CPUs = 0;
  std::chrono::seconds Uptime{0};
  double Load[3] = {0, 0, 0};
  Usage Memory;
  Usage Swap;
  Usage Disk;
  double CPUPercent = 0;
  double StealPct = 0;
};

// Where the facts are read from; tests point these into a temporary folder.
struct Kaynak {
  std::string proc = "/proc";
  std::string etc = "/etc";
  std::string disk = "/";
};

class Sampler {
 public:
  explicit Sampler(Kaynak k = {});
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // One step: reads /proc/stat and updates the percentages.
  void sample();
  // Starts the background task that samples every period (never stopped
  // for the panel; the destructor ends it for tests).
  void Baslat(std::chrono::milliseconds aralik);
  sysinfo::Snapshot Snapshot() const;

  const Kaynak& Kaynaklar() const { return k_; }

 private:
  Kaynak k_;
  mutable std::mutex mu;
  double cpu = 0;
  double steal = 0;
  uint64_t prevTotal = 0;
  uint64_t prevIdle = 0;
  uint64_t prevStealVal = 0;

  std::mutex bekle_mu_;
  std::condition_variable_any bekle_;
  std::jthread is_;
};

// One sample at once, then one every 5 seconds for the life of the process.
std::unique_ptr<Sampler> NewSampler(Kaynak k = {});

struct Service {
  std::string Name;
  std::string Label;
  bool Socket = false;
  bool Active = false;
  bool Exists = false;
  std::string State;
};

// The installed PHP versions: /etc/php/*/fpm/php-fpm.conf, ascending.
std::vector<std::string> PHPVersions(const std::string& etc = "/etc");
// The watched services (built anew), before any state is read.
std::vector<Service> IzlenenServisler(const std::vector<std::string>& php);
// The watched services with their states from one systemctl run.
std::vector<Service> Services(const metin::Calistirici& calistir = metin::GercekCalistirici(),
                              const std::string& etc = "/etc");
// Fills the states from systemctl show's output (exposed for tests).
void DurumlariOku(std::vector<Service>& l, const std::string& cikti);

struct Versions {
  std::string Nginx;
  std::string MariaDB;
  std::string Redis;
  std::vector<std::string> PHP;
};
Versions GetVersions(const metin::Calistirici& calistir = metin::GercekCalistirici(),
                     const std::string& etc = "/etc");

// GetVersions for a page viewed again and again: each program's line is kept
// while the file the program runs from stays the same one (device, inode,
// size, change times), so a package upgrade or a switched alternative shows
// at the next view, and the programs (tens of milliseconds each) run once.
// An empty line (a failed or missing program) is asked again every time.
class SurumOnbellegi {
 public:
  Versions Al(const metin::Calistirici& calistir, const std::string& etc = "/etc");

 private:
  std::string satir(const metin::Calistirici& calistir, const std::vector<std::string>& argv);
  struct Kayit {
    std::string kimlik;
    std::string satir;
  };
  std::mutex mu_;
  std::map<std::vector<std::string>, Kayit> kayitlar_;
};

// PRETTY_NAME of os-release, or "Linux".
std::string osName(const std::string& etc = "/etc");
// /proc/meminfo in bytes.
std::map<std::string, uint64_t> meminfo(const std::string& proc = "/proc");
// The first line of a program's combined output; "" when it fails.
std::string firstLine(const metin::Calistirici& calistir, const std::vector<std::string>& argv);

}  // namespace sysinfo
