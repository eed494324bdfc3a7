// The update commands of the daemon: the state with or without a fresh
// release check, and the start of the job in its transient unit.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "ajan/ajan.h"
#include "ajan/guncelleme/guncelleme.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "metin/hata.h"
#include "surum/surum.h"

namespace ajan::guncelleme {

ajanproto::GuncellemeDurum guncellemeDurum(Ajan& a, bool denetle) {
  ajanproto::GuncellemeDurum d;
  d.Kurulu = surum::ProgramSurumu();
  d.Suruyor = a.unitActive(kBirim);
  ajanproto::GuncellemeIs is;
  if (readJSON(kSonucJSON, is)) d.Is = std::move(is);
  if (denetle) {
    // A failed check is part of the answer, not a failure of the command.
    try {
      d.Son = sonYayin(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    } catch (const std::exception& e) {
      d.DenetimHata = e.what();
    }
  }
  return d;
}

void startGuncelleme(Ajan& a, const std::string& v) {
  static const std::regex desen(R"(^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$)");
  if (!std::regex_match(v, desen)) throw metin::Hata("geçersiz sürüm");
  std::string kurulu = surum::ProgramSurumu();
  if (!surum::Yeni(v, kurulu))
    throw metin::Hata("kurulu sürüm (" + kurulu + ") " + v + " sürümünden eski değil");
  if (a.unitActive(kBirim)) throw metin::Hata("bir güncelleme zaten sürüyor");
  char yol[4096];
  ssize_t n = ::readlink("/proc/self/exe", yol, sizeof yol - 1);
  if (n < 0) throw metin::Hata(std::string("ajanın yolu okunamadı: ") + std::strerror(errno));
  yol[n] = '\0';
  a.run("systemd-run", {"--unit=norvik-guncelleme", "--collect", "--quiet",
                        "--description=NORVIKANT Panel güncellemesi (" + v + ")", yol, "guncelle", v});
}

}  // namespace ajan::guncelleme
