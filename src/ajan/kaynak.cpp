#include "ajan/kaynak.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>

#include "ajan/ajan.h"
#include "ajan/ortak.h"
#include "metin/metin.h"

namespace ajan {

int64_t readInt(const std::string& path) {
  std::string icerik;
  if (!DosyaOku(path, icerik)) return 0;
  return sayiOku(metin::Kirp(icerik));
}

int64_t readKeyed(const std::string& path, const std::string& key) {
  std::string icerik;
  if (!DosyaOku(path, icerik)) return 0;
  for (auto& satir : metin::Bol(icerik, '\n')) {
    auto bosluk = satir.find(' ');
    if (bosluk == std::string::npos) continue;
    if (std::string_view(satir).substr(0, bosluk) == key) return sayiOku(std::string_view(satir).substr(bosluk + 1));
  }
  return 0;
}

namespace {

// A reading this recent gives the figure without sampling; an older one
// says little about now, a younger one too little at all.
constexpr auto kEnYeni = std::chrono::milliseconds(500);
constexpr auto kEnEski = std::chrono::seconds(60);

double Yuzde(int64_t u1, int64_t u2, std::chrono::steady_clock::duration d) {
  auto t = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (t <= 0 || u2 < u1) return 0;
  return static_cast<double>(u2 - u1) * 100.0 / static_cast<double>(t);
}

}  // namespace

// The site page asks for the figure on every view: waiting 500 ms for a
// sample there held the whole page. With the site's own reading from the
// last minute (left by the previous view) the figure is the usage since
// then; without one, two readings 500 ms apart as before. A slice started
// anew counts from zero, so a smaller reading also means sampling.
double cpuKullanimi(Ajan& a, int64_t id, const std::string& stat) {
  int64_t u = readKeyed(stat, "usage_usec");
  auto t = a.an();
  {
    std::lock_guard l(a.cpuMu);
    auto it = a.cpuSon.find(id);
    if (it != a.cpuSon.end()) {
      auto yas = t - it->second.t;
      if (yas >= kEnYeni && yas <= kEnEski && u >= it->second.usec) {
        double y = Yuzde(it->second.usec, u, yas);
        it->second = {u, t};
        return y;
      }
    }
  }
  a.uyu(std::chrono::milliseconds(500));
  int64_t u2 = readKeyed(stat, "usage_usec");
  auto t2 = a.an();
  std::lock_guard l(a.cpuMu);
  // Readings of sites no longer asked about (deleted ones among them) go.
  std::erase_if(a.cpuSon, [&](const auto& e) { return t2 - e.second.t > kEnEski; });
  a.cpuSon[id] = {u2, t2};
  return Yuzde(u, u2, t2 - t);
}

ajanproto::KaynakDurum siteUsage(Ajan& a, int64_t id, const std::string& cgroup_koku) {
  ajanproto::KaynakDurum k;
  k.Cekirdek = a.Cekirdek;
  try {
    a.run("systemctl", {"is-active", "--quiet", "norvik-php-" + siteUser(id) + ".service"});
    k.PHPAktif = true;
  } catch (const std::exception&) {
    k.PHPAktif = false;
  }
  std::string klasor = cgroup_koku + "/norvik.slice/norvik-" + siteUser(id) + ".slice";
  struct stat st{};
  if (::stat(klasor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return k;
  k.Etkin = true;

  k.CPU = cpuKullanimi(a, id, klasor + "/cpu.stat");

  k.Bellek = readInt(klasor + "/memory.current");
  k.BellekTepe = readInt(klasor + "/memory.peak");
  k.Islem = readInt(klasor + "/pids.current");
  k.OOM = readKeyed(klasor + "/memory.events", "oom_kill");
  k.Yavaslama = readKeyed(klasor + "/cpu.stat", "nr_throttled");
  return k;
}

}  // namespace ajan
