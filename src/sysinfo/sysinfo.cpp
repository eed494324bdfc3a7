/*
 * Gathers host facts from /proc, os-release, the file system and helper programs; a source that
 * cannot be read leaves its field at a default. Sampler keeps the previous CPU counters under mu,
 * sample() turns the growth between two reads into percentages, and Snapshot() joins these to
 * values it reads afresh. Service states come from one systemctl run whose blocks are matched by
 * position, so the argument order in Services and the walk in DurumlariOku must stay in step.
 * Version lines come from running the programs, directly or through the cache in SurumOnbellegi.
 */
#include "sysinfo/sysinfo.h"

#include <glob.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "metin/metin.h"

namespace sysinfo {

namespace {

// Replaces icerik only on success. It reads to the end of the stream and not by file size, because
// files under /proc report a size of zero.
bool DosyaOku(const std::string& yol, std::string& icerik) {
  std::ifstream f(yol, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return false;
  icerik = ss.str();
  return true;
}

// An unsigned decimal; anything malformed counts as 0.
uint64_t Sayi(std::string_view s) {
  // UINT64_MAX has 20 digits, so a longer text is refused before the loop.
  if (s.empty() || s.size() > 20) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // The same test as v * 10 + d > UINT64_MAX, rearranged so that it cannot overflow itself.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string> Alanlar(std::string_view s) {
  std::vector<std::string> v;
  std::istringstream ss{std::string(s)};
  std::string a;
  while (ss >> a) v.push_back(a);
  return v;
}

bool RealOku(const std::string& s, double& d) {
  // Locale-independent: the files always use a point.
  std::istringstream ss(s);
  ss.imbue(std::locale::classic());
  ss >> d;
  // eof means the whole text was consumed, so "0.5x" is refused. d may have changed even then;
  // callers must look at the result first.
  return !ss.fail() && ss.eof();
}

// Stops at 0, since an unsigned difference below zero would wrap to a huge number.
uint64_t Fark(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

uint64_t Usage::Percent() const {
  if (Total == 0) return 0;
  // Wide arithmetic: Used * 100 does not fit 64 bits for the largest values.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(Used) * 100 / Total);
}

Sampler::Sampler(Kaynak k) : k_(std::move(k)) {}

// is_ is the last member and so is destroyed first: the thread has ended before the mutexes and
// paths it uses go away.
Sampler::~Sampler() = default;  // the jthread asks its task to stop and joins it

void Sampler::sample() {
  std::string icerik;
  if (!DosyaOku(k_.proc + "/stat", icerik)) return;
  auto nl = icerik.find('\n');
  auto f = Alanlar(std::string_view(icerik).substr(0, nl));
  // The label plus eight counters. The exact "cpu" is the line for all processors together; single
  // ones are "cpu0" and so on.
  if (f.size() < 9 || f[0] != "cpu") return;
  uint64_t s[8];
  for (int i = 0; i < 8; ++i) s[i] = Sayi(f[static_cast<size_t>(i) + 1]);
  uint64_t total = 0;
  for (uint64_t v : s) total += v;  // wraps only after centuries of ticks
  // Idle plus I/O wait; s[7] below is steal. The guest counters that follow are left out because
  // the kernel already includes them in user time.
  uint64_t idle = s[3] + s[4];
  uint64_t st = s[7];
  std::lock_guard k(mu);
  // A prevTotal of 0 means there is no earlier sample, so the first call only stores a baseline.
  // Requiring growth also keeps d above zero for the divisions.
  if (prevTotal != 0 && total > prevTotal) {
    double d = static_cast<double>(total - prevTotal);
    double bosta = static_cast<double>(Fark(idle, prevIdle));
    // If the total grew by 1000, idle by 750 and steal by 20, cpu becomes 25 and steal 2. Stolen
    // time is thus part of cpu as well.
    cpu = (d - bosta) * 100 / d;
    steal = static_cast<double>(Fark(st, prevStealVal)) * 100 / d;
  }
  prevTotal = total;
  prevIdle = idle;
  prevStealVal = st;
}

void Sampler::Baslat(std::chrono::milliseconds aralik) {
  // A second call changes nothing; the period of the first one stays.
  if (is_.joinable()) return;
  is_ = std::jthread([this, aralik](std::stop_token dur) {
    std::unique_lock k(bekle_mu_);
    while (!dur.stop_requested()) {
      // The predicate is always false, so a stray wake-up does not cut the wait short. Only the
      // period or a stop request ends it, and a stop request ends it at once.
      bekle_.wait_for(k, dur, aralik, [] { return false; });
      if (dur.stop_requested()) return;
      k.unlock();
      sample();
      k.lock();
    }
  });
}

Snapshot Sampler::Snapshot() const {
  sysinfo::Snapshot s;
  char ad[256] = {};
  // One byte is held back in the zeroed buffer, so a truncated name is still terminated.
  if (::gethostname(ad, sizeof ad - 1) == 0) s.Hostname = ad;
  s.OS = osName(k_.etc);
  std::string icerik;
  if (DosyaOku(k_.proc + "/sys/kernel/osrelease", icerik)) s.Kernel = std::string(metin::Kirp(icerik));
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, which can be fewer than the machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0) s.CPUs = CPU_COUNT(&set);
  if (s.CPUs <= 0) s.CPUs = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (DosyaOku(k_.proc + "/uptime", icerik)) {
    auto f = Alanlar(icerik);
    double d = 0;
    // The range is tested before the cast, because converting a double that does not fit is
    // undefined. NaN fails the comparisons too.
    if (!f.empty() && RealOku(f[0], d) && d >= 0 && d < 1e15) s.Uptime = std::chrono::seconds(static_cast<int64_t>(d));
  }
  if (DosyaOku(k_.proc + "/loadavg", icerik)) {
    auto f = Alanlar(icerik);
    for (size_t i = 0; i < 3 && i < f.size(); ++i) {
      double d = 0;
      if (RealOku(f[i], d)) s.Load[i] = d;
    }
  }
  auto m = meminfo(k_.proc);
  // m is a local map, so asking for a missing key just yields 0. Without MemAvailable, all memory
  // would count as used.
  s.Memory.Total = m["MemTotal"];
  s.Memory.Used = Fark(m["MemTotal"], m["MemAvailable"]);
  s.Swap.Total = m["SwapTotal"];
  s.Swap.Used = Fark(m["SwapTotal"], m["SwapFree"]);
  struct statvfs v;
  if (::statvfs(k_.disk.c_str(), &v) == 0) {
    // f_blocks is counted in f_frsize units. f_bavail leaves out blocks reserved for root, so
    // those count as used: with 4096-byte units, 1000 blocks and 400 available, Used is 2457600.
    uint64_t bs = v.f_frsize ? v.f_frsize : v.f_bsize;
    s.Disk.Total = bs * v.f_blocks;
    s.Disk.Used = bs * Fark(v.f_blocks, v.f_bavail);
  }
  // Locked only for the copies, after all file reads, so a slow read never holds up sample(). Both
  // percentages come from the same sample.
  std::lock_guard k(mu);
  s.CPUPercent = cpu;
  s.StealPct = steal;
  return s;
}

std::unique_ptr<Sampler> NewSampler(Kaynak k) {
  auto s = std::make_unique<Sampler>(std::move(k));
  // Sets the baseline only; the percentages stay 0 until the background task takes the next
  // sample.
  s->sample();
  s->Baslat(std::chrono::seconds(5));
  return s;
}

std::string osName(const std::string& etc) {
  std::ifstream f(etc + "/os-release");
  if (!f) return "Linux";
  std::string satir;
  while (std::getline(f, satir)) {
    if (!satir.empty() && satir.back() == '\r') satir.pop_back();
    if (metin::BasliyorMu(satir, "PRETTY_NAME=")) {
      std::string_view v(satir);
      // 12 is the length of "PRETTY_NAME=".
      v.remove_prefix(12);
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      return std::string(v);
    }
  }
  return "Linux";
}

std::map<std::string, uint64_t> meminfo(const std::string& proc) {
  std::map<std::string, uint64_t> m;
  std::string icerik;
  if (!DosyaOku(proc + "/meminfo", icerik)) return m;
  for (const auto& satir : metin::Bol(icerik, '\n')) {
    auto p = satir.find(':');
    if (p == std::string::npos) continue;
    auto f = Alanlar(std::string_view(satir).substr(p + 1));
    uint64_t v = f.empty() ? 0 : Sayi(f[0]);
    // The file counts in kB: "MemTotal: 16384 kB" becomes 16777216. A value too large to multiply
    // becomes 0.
    m[satir.substr(0, p)] = v > UINT64_MAX / 1024 ? 0 : v * 1024;
  }
  return m;
}

std::vector<std::string> PHPVersions(const std::string& etc) {
  std::vector<std::string> v;
  glob_t g{};
  std::string kalip = etc + "/php/*/fpm/php-fpm.conf";
  if (::glob(kalip.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string yol = g.gl_pathv[i];
      // .../php/<v>/fpm/php-fpm.conf -> <v>
      auto a = yol.rfind('/');
      // In "/etc/php/8.3/fpm/php-fpm.conf" the slashes a, b and c are at 16, 12 and 8, so the
      // three characters from 9 on are "8.3".
      auto b = yol.rfind('/', a - 1);
      auto c = yol.rfind('/', b - 1);
      v.push_back(yol.substr(c + 1, b - c - 1));
    }
  }
  globfree(&g);
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<Service> IzlenenServisler(const std::vector<std::string>& php) {
  std::vector<Service> l;
  l.push_back({"nginx", "Nginx (web sunucusu)", false});
  for (const auto& v : php) l.push_back({"php" + v + "-fpm", "PHP " + v + " (FPM)", false});
  l.push_back({"mariadb", "MariaDB (veritabanı)", false});
  l.push_back({"redis-server", "Redis (önbellek)", false});
  l.push_back({"ssh", "SSH / SFTP", true});
  l.push_back({"postfix", "Postfix (posta alma/gönderme)", false});
  l.push_back({"dovecot", "Dovecot (posta kutuları)", false});
  l.push_back({"rspamd", "Rspamd (spam süzgeci)", false});
  l.push_back({"norvik-ajan", "Panel ajanı", false});
  l.push_back({"fail2ban", "Fail2ban (saldırı engelleme)", false});
  return l;
}

// Blocks are separated by blank lines and belong to l by position; Id is not consulted. Empty
// output yields no blocks and leaves l as it was.
void DurumlariOku(std::vector<Service>& l, const std::string& cikti) {
  std::string_view metin = metin::Kirp(cikti);
  std::vector<std::map<std::string, std::string>> bloklar;
  size_t bas = 0;
  while (bas <= metin.size() && !metin.empty()) {
    size_t son = metin.find("\n\n", bas);
    std::string_view blok = metin.substr(bas, son == std::string_view::npos ? std::string_view::npos : son - bas);
    std::map<std::string, std::string> m;
    for (const auto& satir : metin::Bol(blok, '\n')) {
      auto p = satir.find('=');
      if (p == std::string::npos) continue;
      // Cut at the first '=', so a value may contain more of them.
      m.emplace(satir.substr(0, p), satir.substr(p + 1));
    }
    bloklar.push_back(std::move(m));
    if (son == std::string_view::npos) break;
    bas = son + 2;
  }
  auto al = [](const std::map<std::string, std::string>& m, const char* k) {
    auto it = m.find(k);
    return it == m.end() ? std::string() : it->second;
  };
  for (size_t i = 0; i < l.size() && i < bloklar.size(); ++i) {
    l[i].Exists = al(bloklar[i], "LoadState") == "loaded";
    l[i].Active = al(bloklar[i], "ActiveState") == "active";
    l[i].State = al(bloklar[i], "SubState");
  }
  // Socket blocks follow the service blocks. With two PHP versions there are 11 services in blocks
  // 0 to 10, and ssh.socket is block 11.
  size_t k = l.size();
  for (auto& s : l) {
    if (!s.Socket) continue;
    // An active socket stands in for a service that is not running, as with start on demand. k
    // moves on either way, to keep later sockets aligned.
    if (k < bloklar.size() && !s.Active && al(bloklar[k], "ActiveState") == "active") {
      s.Exists = true;
      s.Active = true;
      s.State = al(bloklar[k], "SubState");
    }
    ++k;
  }
}

std::vector<Service> Services(const metin::Calistirici& calistir, const std::string& etc) {
  auto l = IzlenenServisler(PHPVersions(etc));
  metin::Komut k;
  k.argv = {"systemctl", "show", "--property=Id,LoadState,ActiveState,SubState"};
  for (const auto& s : l) k.argv.push_back(s.Name + ".service");
  for (const auto& s : l)
    if (s.Socket) k.argv.push_back(s.Name + ".socket");
  k.ciktiyi_ayir = true;
  k.sinir = std::chrono::seconds(30);
  auto r = calistir(k);
  // On failure the list is still returned, with each service marked inactive and absent.
  if (!r.Basarili()) return l;
  DurumlariOku(l, r.cikti);
  return l;
}

std::string firstLine(const metin::Calistirici& calistir, const std::vector<std::string>& argv) {
  metin::Komut k;
  k.argv = argv;
  k.sinir = std::chrono::seconds(30);
  auto r = calistir(k);
  if (!r.Basarili()) return "";
  std::string_view s = metin::Kirp(r.cikti);
  auto p = s.find('\n');
  return std::string(s.substr(0, p));
}

namespace {

// Takes the way to obtain a line as a function, so the direct and the cached path run the same
// commands.
Versions SurumleriOku(const std::function<std::string(const std::vector<std::string>&)>& satir,
                      const std::string& etc) {
  Versions v;
  v.Nginx = satir({"nginx", "-v"});
  if (metin::BasliyorMu(v.Nginx, "nginx version: ")) v.Nginx.erase(0, 15);
  v.MariaDB = satir({"mariadb", "--version"});
  v.Redis = satir({"redis-server", "--version"});
  for (const auto& p : PHPVersions(etc)) v.PHP.push_back(satir({"php" + p, "-v"}));
  return v;
}

// Which file a program name runs from right now; "" when none.
std::string ProgramKimligi(const std::string& ad) {
  std::string yol = metin::YolBul(ad);
  struct stat st {};
  if (yol.empty() || ::stat(yol.c_str(), &st) != 0) return "";
  // stat follows links, so a switched link shows as another inode. The change time also catches a
  // file replaced with its old modification time kept.
  return fmt::format("{}:{}:{}:{}:{}:{}.{}:{}.{}", yol, st.st_dev, st.st_ino, st.st_size, st.st_mode,
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

Versions GetVersions(const metin::Calistirici& calistir, const std::string& etc) {
  return SurumleriOku([&](const std::vector<std::string>& argv) { return firstLine(calistir, argv); }, etc);
}

Versions SurumOnbellegi::Al(const metin::Calistirici& calistir, const std::string& etc) {
  return SurumleriOku([&](const std::vector<std::string>& argv) { return satir(calistir, argv); }, etc);
}

std::string SurumOnbellegi::satir(const metin::Calistirici& calistir, const std::vector<std::string>& argv) {
  // Taken before the program runs: if the file is replaced meanwhile, the stored identity no
  // longer matches and the next view asks again.
  std::string kimlik = ProgramKimligi(argv.at(0));
  if (!kimlik.empty()) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = kayitlar_.find(argv);
    if (it != kayitlar_.end() && it->second.kimlik == kimlik) return it->second.satir;
  }
  // Runs without the lock, so a slow program does not block other lookups. Two threads may run the
  // same one at once; the later result stays.
  std::string s = firstLine(calistir, argv);
  std::lock_guard<std::mutex> l(mu_);
  if (kimlik.empty() || s.empty()) kayitlar_.erase(argv);
  else kayitlar_[argv] = Kayit{std::move(kimlik), s};
  return s;
}

}  // namespace sysinfo
