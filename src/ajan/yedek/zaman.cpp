// The time machine's agent commands and its clean-up. There is at most one
// preview on the server: one unit, one folder, one nginx file, one port.
#include "ajan/yedek/zaman.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ajan/ajan.h"
#include "ajan/dosya/sitefs.h"
#include "ajan/isler.h"
#include "ajan/ortak.h"
#include "ajan/yedek/durum_dosyasi.h"
#include "ajan/yedek/isler.h"
#include "ajan/yedek/restic.h"
#include "ajanproto/kurallar.h"
#include "metin/gunluk.h"
#include "metin/hata.h"
#include "metin/metin.h"

namespace ajan {

namespace {

// Removes a folder and everything in it without following any link inside:
// the copy belongs to the site user, who may swap a folder for a link while
// root removes it. Returns the error text, empty when it is gone.
std::string AgacSil(const std::string& yol) {
  // Splits the path so the removal goes through a descriptor of the parent: "/srv/zaman" gives
  // "/srv" and "zaman", "/x" gives "/" and "x". The path must be absolute and carry no closing
  // slash, or the name would come out empty.
  auto bolu = yol.find_last_of('/');
  std::string ust = bolu == 0 ? "/" : yol.substr(0, bolu);
  std::string ad = yol.substr(bolu + 1);
  int h = 0;
  metin::Fd u(::open(ust.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!u) h = errno;
  else h = dosya::SilAgac(u.get(), ad.c_str());
  if (h == 0 || h == ENOENT) return "";
  // A folder that is a mount point of its own stays, emptied.
  if (h == EBUSY && u) {
    // Success needs proof that the folder is empty, and a single name disproves it. A folder that
    // cannot be opened or listed keeps the busy error.
    metin::Fd k(::openat(u.get(), ad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> ilk;
    if (k && dosya::KlasorAdlari(k.get(), &ilk, 1) == 0 && ilk.empty()) return "";
  }
  std::string neden = std::strerror(h);
  if (!neden.empty() && neden[0] >= 'A' && neden[0] <= 'Z') neden[0] = static_cast<char>(neden[0] - 'A' + 'a');
  return "remove " + yol + ": " + neden;
}

// Compares the whole text, so a missing, unreadable or differing file counts as not closed and the
// block is written again.
bool KapaliMi(const std::string& yol) {
  std::string icerik;
  return DosyaOku(yol, icerik) && icerik == zamanKapaliNginx();
}

}  // namespace

std::string zamanKapaliNginx() {
  std::string p = std::to_string(kZamanPort);
  return "# Zaman makinesi önizlemesi kapalı: bu dosya NORVIKANT Panel ajanı tarafından üretilir.\n"
         "# Önizleme portunu nginx her zaman tutar (önizleme yokken her istek 404 alır): portu bir site\n"
         "# kullanıcısı açamaz, yöneticinin tarayıcısı panel çereziyle ona gitmez.\n"
         "server {\n"
         "    listen " + p + ";\n"
         "    listen [::]:" + p + ";\n"
         "    server_name _;\n"
         "    access_log off;\n"
         "    return 404;\n"
         "}\n";
}

std::string cleanTimeMachine(Ajan& a) {
  const auto& y = zamanYollari();
  std::string nginx_hatasi;
  if (!KapaliMi(y.nginx)) {
    try {
      writeAtomic(y.nginx, zamanKapaliNginx(), 0644);
      a.run("systemctl", {"reload", "nginx"});
    } catch (const std::exception& e) {
      // Kept instead of thrown, so the databases and folders still go; it is returned only when
      // both folder removals succeed.
      nginx_hatasi = e.what();
    }
  }
  try {
    auto out = a.runSQL("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME REGEXP '^zm[0-9]+_';");
    for (const auto& ad : metin::Kelimeler(out)) {
      // The SQL pattern checks only the start of the name. This check covers all of it before it
      // is put between backticks: "zm12_blog" passes, "zm12_" does not.
      if (!onizlemeAdi(ad)) continue;
      try {
        // Each drop has its own try, so one failure does not keep the remaining databases.
        a.runSQL("DROP DATABASE IF EXISTS `" + ad + "`;");
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  try {
    auto out = a.runSQL("SELECT CONCAT(User, '@', Host) FROM mysql.user WHERE User REGEXP '^zm[0-9]+_';");
    for (const auto& k : metin::Kelimeler(out)) {
      auto at = k.find('@');
      if (at == std::string::npos) continue;
      std::string kullanici = k.substr(0, at), host = k.substr(at + 1);
      // These are the two hosts loadTimeMachineDB creates users for; an account on another host is
      // left alone.
      if (!onizlemeAdi(kullanici) || (host != "localhost" && host != "127.0.0.1")) continue;
      try {
        a.runSQL("DROP USER IF EXISTS '" + kullanici + "'@'" + host + "';");
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  // Both folders are tried before either result is looked at. An error from the runtime folder
  // wins over one from the copy.
  std::string hata = AgacSil(y.kok);
  std::string son = AgacSil(y.calisma);
  if (!son.empty()) return son;
  return hata.empty() ? nginx_hatasi : hata;
}

void CleanTimeMachineIfIdle(Ajan& a) {
  // A running job owns the copy and the nginx block, and cleans them up itself when it ends.
  if (a.unitActive(kZamanUnit)) return;
  // The closed block is written on the first start too: from then on nginx
  // holds the preview port.
  if (KapaliMi(zamanYollari().nginx) && !Var(zamanYollari().kok)) return;
  std::string h = cleanTimeMachine(a);
  if (!h.empty()) metin::Gunluk("zaman makinesi temizlenemedi: " + h);
}

ajanproto::ZamanDurum timeMachineStatus(Ajan& a) {
  ajanproto::ZamanDurum d;
  readJSON(zamanJSONYolu(), d);
  // A job that was killed leaves the file saying it is active. Only the answer is corrected; the
  // file stays as it is.
  if (d.Aktif && !a.unitActive(kZamanUnit)) {
    d.Aktif = false;
    d.Hazir = false;
  }
  return d;
}

void stopTimeMachine(Ajan& a) {
  if (a.unitActive(kZamanUnit)) {
    // No clean-up here: the stop signal makes the job leave its loop and run cleanTimeMachine
    // itself.
    a.run("systemctl", {"stop", "norvik-zaman"});
    return;
  }
  std::string h = cleanTimeMachine(a);
  if (!h.empty()) {
    metin::Gunluk("zaman makinesi temizlenemedi: " + h);
    throw metin::Hata(kTemizlenemedi);
  }
}

void startTimeMachine(Ajan& a, const ajanproto::Request& r) {
  // The checks come before the stop below, so a refused request leaves an open preview running.
  verifySite(r.SiteID, r.Domain);
  auto surumler = PHPVersions();
  if (!ajanproto::PHPRe(r.PHP) || std::find(surumler.begin(), surumler.end(), r.PHP) == surumler.end())
    throw metin::Hata("PHP " + r.PHP + " bu sunucuda kurulu değil");
  if (!ajanproto::ValidPanelURL(r.Ad)) throw metin::Hata("geçersiz panel adresi");
  std::string tam = snapshotForSiteCached(a, r.YedekID, r.Domain);
  if (a.unitActive(kZamanUnit)) {
    try {
      // A failed stop is passed over: if the unit still exists, systemd-run refuses the name and
      // that error reaches the caller.
      a.run("systemctl", {"stop", "norvik-zaman"});
    } catch (const std::exception&) {
    }
  }
  std::string exe = KendiYolu();
  // Written before the unit starts, so that a status query does not find the previous preview's
  // state. Failure is tolerated because the job writes the file again.
  ajanproto::ZamanDurum d;
  d.Aktif = true;
  d.Asama = "Başlatılıyor";
  d.SiteID = r.SiteID;
  d.Domain = r.Domain;
  d.YedekID = tam;
  try {
    mkdirAll(yedekYollari().durum, 0700);
    writeJSON(zamanJSONYolu(), d);
  } catch (const std::exception&) {
  }
  // --collect unloads the unit even after a failure, which frees its name for the next preview.
  // The 120 seconds leave the job time to end PHP-FPM, which alone may take 10, and to clean up.
  // The arguments after zaman-ac follow the parameter order of runTimeMachine.
  a.run("systemd-run", {"--unit=norvik-zaman",
                        "--collect",
                        "--quiet",
                        "--slice=norvik-" + siteUser(r.SiteID) + ".slice",
                        "-p",
                        "TimeoutStopSec=120",
                        "--description=NORVIKANT Panel zaman makinesi (" + r.Domain + ")",
                        exe,
                        "zaman-ac",
                        tam,
                        std::to_string(r.SiteID),
                        r.Domain,
                        r.PHP,
                        r.Ad});
}

}  // namespace ajan
