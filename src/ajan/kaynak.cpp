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

  int64_t u1 = readKeyed(klasor + "/cpu.stat", "usage_usec");
  auto t1 = std::chrono::steady_clock::now();
  a.uyu(std::chrono::milliseconds(500));
  int64_t u2 = readKeyed(klasor + "/cpu.stat", "usage_usec");
  auto t = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t1).count();
  if (t > 0 && u2 >= u1) k.CPU = static_cast<double>(u2 - u1) * 100.0 / static_cast<double>(t);

  k.Bellek = readInt(klasor + "/memory.current");
  k.BellekTepe = readInt(klasor + "/memory.peak");
  k.Islem = readInt(klasor + "/pids.current");
  k.OOM = readKeyed(klasor + "/memory.events", "oom_kill");
  k.Yavaslama = readKeyed(klasor + "/cpu.stat", "nr_throttled");
  return k;
}

}  // namespace ajan
